/*
 * Checks the event hub through its bridge operation: event_listen gives out an id per
 * subscription, emit sends one message to each subscription of that name, and clear drops them.
 */
#include "events.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support.h"

namespace lumaro {
namespace {

TEST(EventHub, EmitsToEverySubscriptionOfTheNameInOrder) {
  EventHub hub;
  std::vector<Json> delivered;
  hub.set_delivery([&](const Json& m) { delivered.push_back(m); });
  Bridge bridge;
  hub.register_operations(bridge);

  const Answer a = testing::call(bridge, "event_listen", {{"event", "theme-changed"}});
  const Answer b = testing::call(bridge, "event_listen", {{"event", "theme-changed"}});
  const Answer c = testing::call(bridge, "event_listen", {{"event", "window-moved"}});
  ASSERT_TRUE(a.ok && b.ok && c.ok);
  EXPECT_NE(a.value, b.value);

  hub.emit("theme-changed", "WarmSand");
  hub.emit("export-requested", nullptr);  // nobody listens: lost
  // Three subscriptions but two messages: the one for window-moved hears nothing of theme-changed.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], (Json{{"event", "theme-changed"}, {"id", a.value}, {"payload", "WarmSand"}}));
  EXPECT_EQ(delivered[1]["id"], b.value);

  hub.clear();
  hub.emit("theme-changed", "DeepGray");
  EXPECT_EQ(delivered.size(), 2u) << "a reloaded page's old subscriptions are gone";

  const Answer bad = testing::call(bridge, "event_listen", Json::object());
  // A position of 0 means that the error must begin with this text; what follows it is left open.
  EXPECT_EQ(bad.error.find("invalid argument `event` for event_listen"), 0u);
}

}  // namespace
}  // namespace lumaro
