/*
 * Tests the names the single-instance rule uses on the session bus, how the bus address is chosen,
 * and what init() reports when no usable bus answers. An explicit address wins, then a socket
 * named bus in the runtime directory, and otherwise there is no address. The two variables behind
 * that choice belong to the whole process, so the tests that change them share a fixture that puts
 * them back.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

namespace lumaro {
namespace {

TEST(SingleInstanceNames, BusNameAndObjectPath) {
  EXPECT_EQ(single_instance_bus_name(), "app.lumaro.desktop.SingleInstance");
  struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"app.lumaro.desktop.SingleInstance", "/app/lumaro/desktop/SingleInstance"},
      {"com.my-app.desktop.SingleInstance", "/com/my_app/desktop/SingleInstance"},
      {"/already.rooted", "/already/rooted"},  // no second "/"
      {"plain", "/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(object_path_for(c.name), c.path) << c.name;
}

// Restores the two variables the bus choice reads.
class SessionBusAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      // nullopt records that the variable was not set, so TearDown() unsets it again instead of
      // leaving an empty string behind.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SessionBusAddress, ComesFromTheEnvironmentAndNeverAutolaunches) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/some-bus", 1);
  EXPECT_EQ(session_bus_address(), "unix:path=/tmp/some-bus");

  // Unset or empty, and no runtime directory with a bus socket: no bus at all.
  unsetenv("XDG_RUNTIME_DIR");
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) setenv("DBUS_SESSION_BUS_ADDRESS", value, 1); else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(session_bus_address(), std::nullopt);
  }

  // A runtime directory whose "bus" is a socket.
  char dir_template[] = "/tmp/lumaro-bus-XXXXXX";
  // mkdtemp() fills in the X's in place, so the template must be a writable array and may be
  // copied only after this call.
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template, socket_path = dir + "/bus";
  // DBUS_SESSION_BUS_ADDRESS is still the empty string from the loop's last pass, so the runtime
  // directory decides from here on.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(session_bus_address(), std::nullopt) << "no socket yet";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // bind() creates the socket file and nobody listens on it: the address is expected from the file
  // alone.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(session_bus_address(), "unix:path=" + socket_path);
  close(fd);
  // Closing the descriptor leaves the socket file in place, and rmdir() removes only an empty
  // directory.
  unlink(socket_path.c_str());
  rmdir(dir.c_str());
}

TEST_F(SessionBusAddress, NoBusMeansCarryingOnWithoutTheRule) {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("XDG_RUNTIME_DIR");
  SingleInstance rule;
  EXPECT_EQ(rule.init({"lumaro"}, nullptr), SingleInstance::Outcome::kWithoutRule);
}

TEST_F(SessionBusAddress, ABusThatDoesNotExistMeansCarryingOnWithoutTheRule) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lumaro-test-bus", 1);
  SingleInstance rule;
  EXPECT_EQ(rule.init({"lumaro"}, nullptr), SingleInstance::Outcome::kWithoutRule);
}

}  // namespace
}  // namespace lumaro

namespace lumaro {
namespace {

// A bus that accepts the connection but never says a word must not stall the start.
TEST_F(SessionBusAddress, ASilentBusIsGivenUpOn) {
  char dir_template[] = "/tmp/lumaro-bus-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string socket_path = std::string(dir_template) + "/bus";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A listening socket lets the client's connect succeed from the backlog. Nothing here accepts or
  // writes, so init() has to stop waiting by itself or this test hangs.
  ASSERT_EQ(listen(fd, 4), 0);

  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1);
  SingleInstance rule;
  EXPECT_EQ(rule.init({"lumaro"}, nullptr), SingleInstance::Outcome::kWithoutRule);

  close(fd);
  unlink(socket_path.c_str());
  rmdir(dir_template);
}

}  // namespace
}  // namespace lumaro
