/*
 * Binds the shortcuts as key grabs on the X root window and recognises their key presses in a GDK
 * event filter. bind() drops the old grabs, tries the new chords one by one and reports each
 * result before it returns. Chords that were grabbed completely go into grabs_, which the filter
 * searches on each key press and ungrab_all() uses to release them.
 */
#include "shortcuts/x11_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib's macros that clash with the host's names.
#undef Status
#undef None

namespace lumaro {
namespace {

// The lock modifiers a chord must fire under too: Caps Lock, Num Lock (Mod2 on every common
// keymap) and both.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Leaves out the lock bits when a key press is compared. Ctrl+Alt with Num Lock on arrives as 4 +
// 8 + 16 = 28; masked with 77 it is 12, the value stored for Ctrl+Alt.
constexpr unsigned kChordModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Null when GDK runs on something other than X11, such as Wayland; bind() then reports both
// shortcuts unavailable.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display)
                                                           : nullptr;
}

unsigned modifiers_of(const ParsedChord& chord) {
  return (chord.ctrl ? ControlMask : 0u) | (chord.alt ? Mod1Mask : 0u) |
         (chord.shift ? ShiftMask : 0u) | (chord.super ? Mod4Mask : 0u);
}

}  // namespace

X11Shortcuts::X11Shortcuts(Report report, std::function<void(ShortcutId)> activated)
    : report_(std::move(report)), activated_(std::move(activated)) {}

X11Shortcuts::~X11Shortcuts() {
  ungrab_all();
  if (filtering_) {
    // The filter was given `this`, so it must go before the object does.
    gdk_window_remove_filter(nullptr, &X11Shortcuts::on_event, this);
  }
}

void X11Shortcuts::bind(const ShortcutPreset* preset) {
  ungrab_all();
  Display* display = x_display();
  if (preset == nullptr) {
    for (ShortcutId id : kShortcutIds) report_(id, BindState::kOff, {});
    return;
  }
  if (display == nullptr) {
    for (ShortcutId id : kShortcutIds) report_(id, BindState::kUnavailable, {});
    return;
  }
  if (!filtering_) {
    // A filter on every window with no window of its own given: it sees the root's key events.
    gdk_window_add_filter(nullptr, &X11Shortcuts::on_event, this);
    // The filter stays in place across later binds; adding it again would need a second removal.
    filtering_ = true;
  }
  GdkDisplay* gdk_display = gdk_display_get_default();
  const Window root = DefaultRootWindow(display);
  for (ShortcutId id : kShortcutIds) {
    const std::string chord(preset->chord(id));
    auto parsed = parse_chord(chord);
    const KeySym keysym = parsed ? XStringToKeysym(std::string(1, parsed->key).c_str()) : NoSymbol;
    // Gives 0 when no key of the current keymap produces the symbol, which ends in the unavailable
    // report below.
    const int keycode = keysym != NoSymbol ? XKeysymToKeycode(display, keysym) : 0;
    if (keycode == 0) {
      report_(id, BindState::kUnavailable, {});
      continue;
    }
    const unsigned modifiers = modifiers_of(*parsed);
    // Another client's grab answers BadAccess; the trap turns it into a value.
    gdk_x11_display_error_trap_push(gdk_display);
    for (unsigned lock : kLockVariants) {
      XGrabKey(display, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey only queues a request, so its error arrives later; popping the trap waits for the
    // server and returns it.
    const int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error != 0) {
      // Ignoring errors on purpose: some variants may have been grabbed; they are let go.
      gdk_x11_display_error_trap_push(gdk_display);
      // Releases only this client's own grabs; the other program keeps its chord.
      for (unsigned lock : kLockVariants) XUngrabKey(display, keycode, modifiers | lock, root);
      gdk_x11_display_error_trap_pop_ignored(gdk_display);
      report_(id, BindState::kTaken, chord);
      continue;
    }
    // Recorked only when all four lock variants were grabbed, so a chord never works under some
    // lock states alone.
    grabs_.push_back({id, keycode, modifiers});
    report_(id, BindState::kBound, chord);
  }
}

void X11Shortcuts::ungrab_all() {
  Display* display = x_display();
  if (display == nullptr || grabs_.empty()) {
    grabs_.clear();
    return;
  }
  GdkDisplay* gdk_display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk_display);
  for (const Grab& grab : grabs_) {
    for (unsigned lock : kLockVariants) {
      XUngrabKey(display, grab.keycode, grab.modifiers | lock, DefaultRootWindow(display));
    }
  }
  // Waits until the server has handled the releases, while the trap is still in place for their
  // errors.
  XSync(display, False);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  grabs_.clear();
}

bool X11Shortcuts::matches(int keycode, unsigned state, ShortcutId& shortcut) const {
  for (const Grab& grab : grabs_) {
    // The modifiers must be equal, not merely included: Ctrl+Shift+Alt+P does not fire a grab for
    // Ctrl+Alt+P.
    if (grab.keycode == keycode && (state & kChordModifiers) == grab.modifiers) {
      shortcut = grab.shortcut;
      return true;
    }
  }
  return false;
}

GdkFilterReturn X11Shortcuts::on_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<X11Shortcuts*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  ShortcutId shortcut{};
  // XEvent is a union, so the type is tested before xkey is read. A matching press is removed from
  // GDK's handling; everything else, key releases included, passes on.
  if (event->type == KeyPress &&
      self->matches(static_cast<int>(event->xkey.keycode), event->xkey.state, shortcut)) {
    self->activated_(shortcut);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace lumaro
