/*
 * Runs the startup hook with steps that only record their names, so the tests can compare which
 * steps ran, in what order, and what a failing one leads to.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumaro {
namespace {

TEST(StartupHook, RunsItsStepsInOrder) {
  std::vector<std::string> ran;
  StartupSteps steps;
  steps.start_theme_store = [&] { ran.push_back("theme"); };
  steps.create_tray = [&]() -> Status {
    ran.push_back("tray");
    return ok_status();
  };
  steps.setup_main_window = [&] { ran.push_back("window"); };
  EXPECT_TRUE(run_startup_hook(steps).ok());
  EXPECT_EQ(ran, (std::vector<std::string>{"theme", "tray", "window"}));
}

TEST(StartupHook, ATrayFailureEndsTheHookAtOnce) {
  std::vector<std::string> ran;
  StartupSteps steps;
  steps.start_theme_store = [&] { ran.push_back("theme"); };
  // This step records nothing, so a list holding just "theme" proves that the window step was not
  // reached.
  steps.create_tray = []() -> Status { return Error{"no tray library"}; };
  steps.setup_main_window = [&] { ran.push_back("window"); };
  auto status = run_startup_hook(steps);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "no tray library");
  EXPECT_EQ(ran, (std::vector<std::string>{"theme"}));
}

}  // namespace
}  // namespace lumaro
