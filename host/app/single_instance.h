// Keeps the host to one running instance per user session, through a well-known name on the
// session bus. A later start hands its arguments to the running instance and ends.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application_bus.h"
#include "base/identity.h"
#include "base/session_bus.h"

namespace lumaro {

inline constexpr std::string_view kSingleInstanceInterface = "org.SingleInstance.DBus";
inline constexpr std::string_view kSingleInstanceMethod = "ExecuteCallback";

using SecondInstanceHandler =
    std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

class SingleInstance {
 public:
  enum class Outcome {
    kPrimary,     // this process owns the name; later starts reach `on_second_instance`
    kHandedOver,  // another instance runs; it was told, and this process must end with 0
    kWithoutRule, // no usable bus: carry on as an independent instance
  };

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // REQUIRES: main thread, before the main loop runs. `args` is this process's argument list,
  // program path first. Calls arrive on the main context. When `application` is given, the
  // org.freedesktop.Application object is exported before any name is asked for, and the
  // primary instance also owns the application id as a bus name, so that an activating call
  // never reaches a name without the object. REQUIRES: `application` outlives this object
  Outcome init(const std::vector<std::string>& args, SecondInstanceHandler on_second_instance,
               const CommandHandler* application = nullptr);

  // The connection that owns the name (kPrimary), else null.
  GDBusConnection* connection() const { return connection_; }

 private:
  // Unregisters the objects and closes a connection that did not get the name.
  void release(GDBusConnection* connection);
  // Asks for the application id as a second name, without waiting.
  void request_application_name();

  static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                             const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);

  GDBusConnection* connection_ = nullptr;  // owns the name for the life of the process
  guint registration_ = 0;
  guint application_registration_ = 0;
  SecondInstanceHandler handler_;
};

}  // namespace lumaro
