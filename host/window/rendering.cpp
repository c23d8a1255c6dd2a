/*
 * Ranks a forced policy, the engine's own switch and the probe's result to decide whether the web
 * view uses GL compositing, and keeps the outcome for the page. The bridge handler reads choice_
 * at each request, so a later set shows in the next answer.
 */
#include "window/rendering.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace lumaro {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // Matching is on a lowercase copy and by substring, so "LLVMpipe (details)" counts as software.
  // The lambda takes unsigned char because std::tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe", "swiftshader"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

Result<std::optional<Acceleration>> forced_acceleration(const char* value) {
  if (value == nullptr || *value == '\0' || std::strcmp(value, "auto") == 0) {
    // An empty optional is a success that forces nothing, distinct from the Error for an unknown
    // word.
    return std::optional<Acceleration>();
  }
  if (std::strcmp(value, "never") == 0) return std::optional(Acceleration::kNever);
  if (std::strcmp(value, "default") == 0) return std::optional(Acceleration::kDefault);
  return Error{std::string("LUMARO_ACCELERATION must be never, default or auto, not \"") + value +
               "\""};
}

RenderingChoice choose_rendering(std::optional<Acceleration> forced,
                                 const char* compositing_disabled,
                                 const Result<std::string>& probed) {
  RenderingChoice choice;
  // Recorded before the ranking, so the page learns the renderer even when the probe did not
  // decide the choice.
  if (probed) choice.renderer = *probed;
  if (forced) {
    choice.acceleration = *forced;
    choice.reason = "LUMARO_ACCELERATION";
  } else if (compositing_disabled != nullptr && std::strcmp(compositing_disabled, "0") != 0) {
    choice.acceleration = Acceleration::kNever;
    choice.reason = "WEBKIT_DISABLE_COMPOSITING_MODE";
  } else if (!probed) {
    choice.acceleration = Acceleration::kNever;
    choice.reason = "no GL: " + probed.error();
  } else if (is_software_renderer(*probed)) {
    choice.acceleration = Acceleration::kNever;
    choice.reason = "software GL";
  } else {
    // The acceleration stays at the struct's initial kDefault.
    choice.reason = "hardware GL";
  }
  return choice;
}

void Rendering::register_operations(Bridge& bridge) {
  bridge.add("get_rendering_cmd", [this](const Json&, Reply& reply) {
    reply.resolve(Json{
        {"acceleration", choice_.acceleration == Acceleration::kNever ? "never" : "default"},
        {"opaquePanel", choice_.opaque_panel()},
        {"renderer", choice_.renderer},
        {"reason", choice_.reason},
    });
  });
}

}  // namespace lumaro
