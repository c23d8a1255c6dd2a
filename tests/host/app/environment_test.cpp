/*
 * Checks that prepare_gdk_backend() sets GDK_BACKEND to x11 when the variable is unset and leaves
 * a value that is already there alone, even an empty one.
 */
#include "app/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace lumaro {
namespace {

TEST(GdkBackend, SetToX11OnlyWhenUnset) {
  struct {
    const char* name;
    std::optional<std::string> before;
    std::string after;
  } cases[] = {
      {"unset", std::nullopt, "x11"},
      {"wayland is kept", "wayland", "wayland"},
      {"empty is kept", "", ""},
      {"x11 is kept", "x11", "x11"},
  };
  for (const auto& c : cases) {
    // An empty optional means unset, which getenv() tells apart from an empty string.
    if (c.before) {
      setenv("GDK_BACKEND", c.before->c_str(), 1);
    } else {
      unsetenv("GDK_BACKEND");
    }
    ASSERT_TRUE(prepare_gdk_backend().ok()) << c.name;
    const char* value = std::getenv("GDK_BACKEND");
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(value, c.after) << c.name;
  }
  unsetenv("GDK_BACKEND");
}

}  // namespace
}  // namespace lumaro
