/*
 * Checks how a size or position tagged with its unit is decoded from the page's arguments, and how
 * it becomes logical pixels.
 */
#include "window/window_values.h"

#include <gtest/gtest.h>

namespace lumaro {
namespace {

TEST(UnitPairs, DecodeLogicalAndPhysicalValues) {
  auto logical = decode_unit_pair({{"value", {{"Logical", {{"width", 480}, {"height", 720.5}}}}}},
                                  "window_set_size", "width", "height");
  ASSERT_TRUE(logical.ok());
  EXPECT_TRUE(logical->logical);
  EXPECT_EQ(logical->second, 720.5);
  auto physical = decode_unit_pair({{"value", {{"Physical", {{"x", -20}, {"y", 40}}}}}},
                                   "window_set_position", "x", "y");
  ASSERT_TRUE(physical.ok());
  EXPECT_FALSE(physical->logical);
  // Physical values are divided by the scale, -20 / 2 = -10; a value that is already logical
  // passes through whatever the scale.
  EXPECT_EQ(to_logical(physical->first, physical->logical, 2), -10);
  EXPECT_EQ(to_logical(501, true, 2), 501);

  // Exactly one known unit with both numbers is required: a numeric string is not converted, and
  // two units together are refused.
  const Json bad[] = {
      Json::object(),
      {{"value", nullptr}},
      {{"value", {{"Inches", {{"x", 1}, {"y", 2}}}}}},
      {{"value", {{"Logical", {{"x", 1}}}}}},
      {{"value", {{"Logical", {{"x", "1"}, {"y", 2}}}}}},
      {{"value", {{"Logical", {{"x", 1}, {"y", 2}}}, {"Physical", {{"x", 1}, {"y", 2}}}}}},
  };
  for (const auto& args : bad) {
    auto r = decode_unit_pair(args, "window_set_position", "x", "y");
    ASSERT_FALSE(r.ok()) << args;
    EXPECT_EQ(r.error().find("invalid argument `value` for window_set_position"), 0u) << r.error();
  }
}

}  // namespace
}  // namespace lumaro
