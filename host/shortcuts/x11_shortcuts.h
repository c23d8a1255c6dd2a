// Global shortcuts on X11: the chords are grabbed on the root window, so they fire whichever
// window has the focus. A chord another client holds is reported as taken.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <vector>

#include "shortcuts/shortcuts.h"

namespace lumaro {

class X11Shortcuts : public ShortcutBackend {
 public:
  // `activated` gets every press of a bound chord, key repeats included.
  X11Shortcuts(Report report, std::function<void(ShortcutId)> activated);
  ~X11Shortcuts() override;
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  std::string_view way() const override { return "x11"; }
  // REQUIRES: main thread, an X11 display
  void bind(const ShortcutPreset* preset) override;

 private:
  struct Grab {
    ShortcutId shortcut;
    int keycode;
    unsigned modifiers;
  };
  void ungrab_all();
  bool matches(int keycode, unsigned state, ShortcutId& shortcut) const;
  static GdkFilterReturn on_event(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  Report report_;
  std::function<void(ShortcutId)> activated_;
  std::vector<Grab> grabs_;
  bool filtering_ = false;
};

}  // namespace lumaro
