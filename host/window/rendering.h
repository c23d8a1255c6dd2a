// How the web view paints: with the engine's GL compositing, or without it where the only GL
// is a software rasterizer (slow, and costly in memory). Without compositing the engine blends
// each repaint over the old pixels instead of replacing them, so a translucent panel darkens
// as it repaints; there the page paints the panel opaque and the window carries its
// translucency instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/bridge.h"

namespace lumaro {

enum class Acceleration {
  kDefault,  // the engine's own policy: GL compositing where it can
  kNever,    // no GL: the page is painted on the processor
};

// The window's opacity when the page paints the panel opaque: the panel's own alpha.
inline constexpr double kPanelOpacity = 0.88;

struct RenderingChoice {
  Acceleration acceleration = Acceleration::kDefault;
  // The GL renderer the probe found; empty when it found none or was not asked.
  std::string renderer;
  // Why this choice, in a few words (for the page's diagnostics and the benchmarks).
  std::string reason;

  bool opaque_panel() const { return acceleration == Acceleration::kNever; }
};

// A software rasterizer's renderer string (llvmpipe, softpipe and the like).
bool is_software_renderer(std::string_view renderer);

// LUMARO_ACCELERATION forces a policy: "never" or "default"; unset, empty or "auto" leaves it
// to the probe. Any other value is an error.
Result<std::optional<Acceleration>> forced_acceleration(const char* value);

// The choice: a forced policy wins; the engine's own switch WEBKIT_DISABLE_COMPOSITING_MODE
// (set, and not "0") means no compositing whatever is asked; otherwise a hardware renderer
// keeps the default, and a software one, or no GL at all (`probed` failed), means never.
RenderingChoice choose_rendering(std::optional<Acceleration> forced,
                                 const char* compositing_disabled,
                                 const Result<std::string>& probed);

// Tells the page the choice: get_rendering_cmd answers
// {"acceleration": "default"|"never", "opaquePanel": bool, "renderer": …, "reason": …}.
class Rendering : public Facility {
 public:
  void set(RenderingChoice choice) { choice_ = std::move(choice); }
  const RenderingChoice& choice() const { return choice_; }

  void register_operations(Bridge& bridge) override;

 private:
  RenderingChoice choice_;
};

}  // namespace lumaro
