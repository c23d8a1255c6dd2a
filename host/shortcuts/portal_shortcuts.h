// Global shortcuts through the desktop portal's GlobalShortcuts interface, for Wayland
// sessions, where a key grab of an X11 client only fires while an X11 window has the focus.
// The app id is registered with the host registry where the portal offers one; the portal
// then binds the chords, asking the user, and sends Activated when one is pressed.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "shortcuts/shortcuts.h"

namespace lumaro {

class PortalShortcuts : public ShortcutBackend {
 public:
  // `bus` is the session bus (null: no portal to ask). `activated` gets every activation.
  PortalShortcuts(GDBusConnection* bus, Report report, std::function<void(ShortcutId)> activated);
  ~PortalShortcuts() override;
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  std::string_view way() const override { return "portal"; }
  // REQUIRES: main thread
  void bind(const ShortcutPreset* preset) override;

 private:
  struct Step;
  using Results = GVariant*;  // a{sv}, borrowed

  void report_all(BindState state);
  void end_session();
  // Calls a portal method that answers through a Request object: subscribes to the request's
  // Response first, then calls; `done` gets the response code and results.
  void request(const char* interface, const char* method, GVariant* parameters,
               const std::string& token, std::function<void(guint32, Results)> done);
  void create_session();
  void bind_shortcuts();
  void forget_subscriptions();

  GDBusConnection* bus_;
  Report report_;
  std::function<void(ShortcutId)> activated_;
  GCancellable* cancellable_;
  // Each bind() starts a generation; answers that belong to an older one are dropped.
  unsigned generation_ = 0;
  unsigned tokens_ = 0;
  const ShortcutPreset* preset_ = nullptr;
  std::string session_;
  guint activated_subscription_ = 0;
  std::vector<guint> response_subscriptions_;
};

}  // namespace lumaro
