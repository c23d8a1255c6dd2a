/*
 * Binds the global shortcuts through a chain of asynchronous D-Bus calls to the desktop portal,
 * each started from the answer to the one before: read the interface version, register the app id,
 * create a session, bind the chords. The last two go through request(), which listens for a
 * Response signal; after that, Activated signals of the current session lead to the activated
 * callback. Answers carry the generation of the bind() that asked, so a later bind() can abandon a
 * chain midway. The shared fields have no lock, so calls and callbacks must stay on one thread.
 */
#include "shortcuts/portal_shortcuts.h"

#include <memory>

#include "base/identity.h"

namespace lumaro {
namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRegistryInterface[] = "org.freedesktop.host.portal.Registry";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
// A portal may take its time (a dialog asks the user); the calls themselves answer at once.
constexpr int kCallTimeoutMs = 30000;

// Indexed by the numeric value of ShortcutId, so the order must follow the enum: 0 is kToggle, 1
// is kNewTask.
constexpr const char* kDescriptions[] = {"显示或隐藏 Lumaro 面板", "在 Lumaro 里新建今天的任务"};

// The object path a request gets: the caller's unique name without ":" and with "." as "_".
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  // With the unique name ":1.42" and the token "lumaro1" the result is
  // "/org/freedesktop/portal/desktop/request/1_42/lumaro1".
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// A call's answer, taken on the main context, for the generation that made the call.
struct Pending {
  // A bare pointer that does not keep the backend alive, so a callback must rule out cancellation
  // before it reads through it.
  PortalShortcuts* self;
  unsigned generation;
  std::function<void(GVariant* reply, GError* error)> done;
};

}  // namespace

// Being nested gives this helper, and the callback inside it, access to the private bus_,
// generation_ and cancellable_. `done` only borrows reply and error: one of them is set, and both
// are released when the callback returns.
struct PortalShortcuts::Step {
  static void call(PortalShortcuts* self, const char* interface, const char* method,
                   GVariant* parameters, std::function<void(GVariant* reply, GError* error)> done) {
    auto* pending = new Pending{self, self->generation_, std::move(done)};
    g_dbus_connection_call(
        self->bus_, kPortal, kPortalPath, interface, method, parameters, nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, self->cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // GIO runs this callback once for each call, also after a timeout or a cancel, so taking
          // ownership here frees the Pending on every path.
          std::unique_ptr<Pending> p(static_cast<Pending*>(data));
          g_autoptr(GError) error = nullptr;
          g_autoptr(GVariant) reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          // Cancelled: the backend is gone. An older generation: another bind() came since.
          if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
          // This test must stay after the one for cancellation: it reads through `self`, which is
          // gone once the destructor has cancelled the calls.
          if (p->generation != p->self->generation_) return;
          p->done(reply, error);
        },
        pending);
  }
};

PortalShortcuts::PortalShortcuts(GDBusConnection* bus, Report report,
                                 std::function<void(ShortcutId)> activated)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      report_(std::move(report)),
      activated_(std::move(activated)),
      cancellable_(g_cancellable_new()) {}

// Cancelling comes first, so that answers still on their way return without touching this object.
// Closing the session and unsubscribing need bus_, so its reference is dropped last.
PortalShortcuts::~PortalShortcuts() {
  g_cancellable_cancel(cancellable_);
  end_session();
  forget_subscriptions();
  g_object_unref(cancellable_);
  if (bus_ != nullptr) g_object_unref(bus_);
}

void PortalShortcuts::report_all(BindState state) {
  for (ShortcutId id : kShortcutIds) report_(id, state, {});
}

void PortalShortcuts::forget_subscriptions() {
  if (bus_ == nullptr) return;
  // Unsubscribing also frees the Pending that the subscription owns, through its destroy function.
  for (guint id : response_subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  response_subscriptions_.clear();
  if (activated_subscription_ != 0) {
    // This subscription holds a bare `this`, so it must not outlive the object.
    g_dbus_connection_signal_unsubscribe(bus_, activated_subscription_);
    activated_subscription_ = 0;
  }
}

// Close is sent without cancellable_, so the destructor's cancel does not stop it. Clearing
// session_ turns a second call into a no-op.
void PortalShortcuts::end_session() {
  if (bus_ == nullptr || session_.empty()) return;
  // Ignoring the outcome on purpose: a session the portal has already dropped is as good.
  g_dbus_connection_call(bus_, kPortal, session_.c_str(), kSessionInterface, "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr,
                         nullptr);
  session_.clear();
}

// Raising the generation first makes every answer still on its way stale. Both shortcuts then get
// a state at once: off without a preset, unavailable without a bus, otherwise pending until the
// chain started here reports an outcome.
void PortalShortcuts::bind(const ShortcutPreset* preset) {
  ++generation_;
  end_session();
  forget_subscriptions();
  // Read again in bind_shortcuts(), several answers later, so the preset must live that long;
  // those in kShortcutPresets do.
  preset_ = preset;
  if (preset == nullptr) return report_all(BindState::kOff);
  if (bus_ == nullptr) return report_all(BindState::kUnavailable);
  report_all(BindState::kPending);

  // The interface and its version first: a portal without it leaves the shortcuts to the user.
  Step::call(this, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kShortcutsInterface, "version"),
             [this](GVariant* reply, GError* error) {
               // Stays 0 when the property is not a uint32, which the test for version < 1 then
               // treats like a portal without the interface.
               guint32 version = 0;
               if (reply != nullptr) {
                 g_autoptr(GVariant) value = nullptr;
                 g_variant_get(reply, "(v)", &value);
                 if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
                   version = g_variant_get_uint32(value);
                 }
               }
               // Only this answer can end the chain here: the one to Register is ignored, and the
               // session is created whether or not it worked.
               if (error != nullptr || version < 1) return report_all(BindState::kUnavailable);
               // Where the portal has a host registry, it learns the app id from it; one that
               // has none takes it from the desktop entry of the process, as before.
               Step::call(this, kRegistryInterface, "Register",
                          g_variant_new("(sa{sv})", std::string(kAppId).c_str(), nullptr),
                          [this](GVariant*, GError*) { create_session(); });
             });
}

// `token` must be the handle_token the caller put into `parameters`, or the subscription waits on
// a path where no Response arrives. The method's own reply serves only to notice a failure.
void PortalShortcuts::request(const char* interface, const char* method, GVariant* parameters,
                              const std::string& token,
                              std::function<void(guint32, Results)> done) {
  // Subscribed before the call, so that an answer given at once is not missed.
  const std::string path = request_path(bus_, token);
  auto* pending = new Pending{this, generation_, nullptr};
  pending->done = [done = std::move(done)](GVariant* response, GError*) {
    guint32 code = 2;
    g_autoptr(GVariant) results = nullptr;
    // The signal handler below has checked the type, which g_variant_get relies on. `results` is
    // released on return, so `done` must copy what it keeps.
    g_variant_get(response, "(u@a{sv})", &code, &results);
    done(code, results);
  };
  // The id stays in the list after the Response has come, until the next bind() or the destructor;
  // a full bind leaves two.
  response_subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      bus_, kPortal, kRequestInterface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* signal,
         gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (p->generation != p->self->generation_) return;
        if (!g_variant_is_of_type(signal, G_VARIANT_TYPE("(ua{sv})"))) return;
        p->done(signal, nullptr);
      },
      pending, [](gpointer data) { delete static_cast<Pending*>(data); }));
  Step::call(this, interface, method, parameters, [this](GVariant*, GError* error) {
    // The answer comes as Response; a call that fails outright gets none.
    if (error != nullptr) report_all(BindState::kUnavailable);
  });
}

void PortalShortcuts::create_session() {
  // The counter is not reset between binds, so a new request does not share a path with an old
  // one. The first bind() uses lumaro1 and lumaro_session1 here, then lumaro2 in bind_shortcuts().
  const std::string token = "lumaro" + std::to_string(++tokens_);
  const std::string session_token = "lumaro_session" + std::to_string(tokens_);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token.c_str()));
  request(kShortcutsInterface, "CreateSession", g_variant_new("(a{sv})", &options), token,
          [this](guint32 code, Results results) {
            const char* session = nullptr;
            if (code != 0) return report_all(BindState::kRefused);
            // g_variant_lookup fails when the type differs, so the handle is tried as a string and
            // then as an object path.
            if (!g_variant_lookup(results, "session_handle", "&s", &session) &&
                !g_variant_lookup(results, "session_handle", "&o", &session)) {
              return report_all(BindState::kUnavailable);
            }
            // Copied, because `session` points into results. It must be set before
            // bind_shortcuts(), which sends it and compares signals with it.
            session_ = session;
            bind_shortcuts();
          });
}

// Relies on bind() having cleared activated_subscription_: a second run without that would
// overwrite the id of a live subscription, which could then no longer be removed.
void PortalShortcuts::bind_shortcuts() {
  // The session is the signal's first argument, an object path, which a match rule's arg0 (for
  // strings) does not cover: it is compared here.
  activated_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kShortcutsInterface, "Activated", kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         gpointer data) {
        auto* self = static_cast<PortalShortcuts*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
        const char* session = nullptr;
        const char* id = nullptr;
        g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
        if (self->session_ != session) return;
        if (const auto shortcut = shortcut_from_name(id)) self->activated_(*shortcut);
      },
      this, nullptr);

  const std::string token = "lumaro" + std::to_string(++tokens_);
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  for (ShortcutId id : kShortcutIds) {
    // Adding a builder to another one uses it up, so each shortcut starts a new one.
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(kDescriptions[static_cast<size_t>(id)]));
    // Only a preference: the portal may settle on other keys, which is why the report takes its
    // text from trigger_description in the answer.
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(preset_->chord(id)).c_str()));
    g_variant_builder_add(&shortcuts, "(sa{sv})", std::string(shortcut_name(id)).c_str(),
                          &properties);
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  request(kShortcutsInterface, "BindShortcuts",
          g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &shortcuts, "", &options), token,
          [this](guint32 code, Results results) {
            if (code != 0) return report_all(BindState::kRefused);
            // A shortcut the portal left out of its answer was not bound (a partial binding).
            std::vector<bool> bound(kShortcutIds.size(), false);
            // Null when the entry is missing or has another type; the last loop then reports both
            // shortcuts unavailable.
            g_autoptr(GVariant) list =
                g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
            GVariantIter iter;
            const char* name = nullptr;
            GVariant* properties = nullptr;
            if (list != nullptr) {
              g_variant_iter_init(&iter, list);
              while (g_variant_iter_next(&iter, "(&s@a{sv})", &name, &properties)) {
                const auto id = shortcut_from_name(name);
                const char* trigger = nullptr;
                // Unknown names are skipped, and of two entries with the same name the first
                // counts.
                if (id && !bound[static_cast<size_t>(*id)]) {
                  bound[static_cast<size_t>(*id)] = true;
                  if (!g_variant_lookup(properties, "trigger_description", "&s", &trigger)) {
                    trigger = "";
                  }
                  report_(*id, BindState::kBound, trigger);
                }
                // The iterator hands out a new reference each time round. `trigger` points into
                // properties, so the report has to come before this.
                g_variant_unref(properties);
              }
            }
            // Without this pass, shortcuts missing from the answer would stay pending.
            for (ShortcutId id : kShortcutIds) {
              if (!bound[static_cast<size_t>(id)]) report_(id, BindState::kUnavailable, {});
            }
          });
}

}  // namespace lumaro
