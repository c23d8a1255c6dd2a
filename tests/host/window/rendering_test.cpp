/*
 * Covers the choice between default and no hardware acceleration, from its inputs to what the page
 * is told. The renderer's name and the forcing variable are first tested alone, then combined with
 * the engine's switch in one table. The last test stores a choice and reads it back through the
 * bridge.
 */
#include "window/rendering.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace lumaro {
namespace {

using testing::call;

TEST(SoftwareRenderer, KnowsTheRasterizersAndNothingElse) {
  // The rasterizer's name may have a version after it or a vendor before it, so comparing for
  // equality with a bare name would not do.
  for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa swrast",
                           "Software Rasterizer", "LAVAPIPE", "Google SwiftShader"}) {
    EXPECT_TRUE(is_software_renderer(name)) << name;
  }
  for (const char* name :
       {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (navi23)",
        "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl", ""}) {
    EXPECT_FALSE(is_software_renderer(name)) << name;
  }
}

TEST(ForcedAcceleration, ReadsTheVariable) {
  // The result has two layers: an error for an unknown word, or an optional that is empty when
  // nothing is forced. The * removes only the outer one, so nullopt here is a successful read.
  EXPECT_EQ(*forced_acceleration(nullptr), std::nullopt);
  EXPECT_EQ(*forced_acceleration(""), std::nullopt);
  EXPECT_EQ(*forced_acceleration("auto"), std::nullopt);
  EXPECT_EQ(*forced_acceleration("never"), Acceleration::kNever);
  EXPECT_EQ(*forced_acceleration("default"), Acceleration::kDefault);
  const auto bad = forced_acceleration("NEVER ");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("\"NEVER \""), std::string::npos) << bad.error();
}

TEST(ChooseRendering, ForcedThenEngineSwitchThenRenderer) {
  const Result<std::string> gpu = std::string("AMD Radeon RX 6600");
  const Result<std::string> soft = std::string("llvmpipe (LLVM 15.0.6, 256 bits)");
  const Result<std::string> none = Error{"no EGL display"};
  // A forced value wins even over a software renderer or a switch set to "1". Without one, "1"
  // turns acceleration off on a real GPU, while "0" counts as unset. The probe decides last, and a
  // failed probe is treated like a software renderer.
  struct Case {
    std::optional<Acceleration> forced;
    const char* disabled;
    const Result<std::string>* probed;
    Acceleration expected;
  } cases[] = {
      {std::nullopt, nullptr, &gpu, Acceleration::kDefault},
      {std::nullopt, nullptr, &soft, Acceleration::kNever},
      {std::nullopt, nullptr, &none, Acceleration::kNever},
      {std::nullopt, "1", &gpu, Acceleration::kNever},
      {std::nullopt, "0", &gpu, Acceleration::kDefault},
      {Acceleration::kDefault, nullptr, &soft, Acceleration::kDefault},
      {Acceleration::kNever, nullptr, &gpu, Acceleration::kNever},
      {Acceleration::kDefault, "1", &gpu, Acceleration::kDefault},
  };
  for (const auto& c : cases) {
    const auto choice = choose_rendering(c.forced, c.disabled, *c.probed);
    EXPECT_EQ(choice.acceleration, c.expected) << choice.reason;
    EXPECT_EQ(choice.opaque_panel(), c.expected == Acceleration::kNever);
    EXPECT_FALSE(choice.reason.empty());
  }
  EXPECT_EQ(choose_rendering(std::nullopt, nullptr, none).reason, "no GL: no EGL display");
}

TEST(Rendering, TellsThePageTheChoice) {
  Bridge bridge;
  Rendering rendering;
  rendering.register_operations(bridge);
  EXPECT_EQ(call(bridge, "get_rendering_cmd", Json::object()).value["opaquePanel"], false);
  // The operation was registered before this call yet must answer with the new choice, so it has
  // to read the state when asked.
  rendering.set(choose_rendering(std::nullopt, nullptr, std::string("llvmpipe")));
  const Json answer = call(bridge, "get_rendering_cmd", Json::object()).value;
  EXPECT_EQ(answer["acceleration"], "never");
  EXPECT_EQ(answer["opaquePanel"], true);
  EXPECT_EQ(answer["renderer"], "llvmpipe");
  EXPECT_EQ(answer["reason"], "software GL");
}

}  // namespace
}  // namespace lumaro
