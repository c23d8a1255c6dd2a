/*
 * Tests EventHub, which sends events to the page. The page subscribes through the event_listen
 * operation registered on a Bridge, and its answer is a subscription id. Each emission then
 * reaches the delivery callback once per subscription to that name, while emit_or_keep() holds an
 * event back until the first subscription arrives.
 */
#include "bridge/events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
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
  // Two subscriptions to the same name get different ids, which tell their messages apart.
  EXPECT_NE(a.value, b.value);

  hub.emit("theme-changed", "WarmSand");
  hub.emit("export-requested", nullptr);  // nobody listens: lost
  // Two messages, for `a` and `b`: `c` listens to another name.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], (Json{{"event", "theme-changed"}, {"id", a.value}, {"payload", "WarmSand"}}));
  EXPECT_EQ(delivered[1]["id"], b.value);

  hub.clear();
  hub.emit("theme-changed", "DeepGray");
  EXPECT_EQ(delivered.size(), 2u) << "a reloaded page's old subscriptions are gone";

  const Answer bad = testing::call(bridge, "event_listen", Json::object());
  EXPECT_EQ(bad.error.find("invalid argument `event` for event_listen"), 0u);
}

// Commands meant for the page are kept until it subscribes, then delivered once, after the
// subscription's answer.
TEST(EventHub, KeepsAnEmissionForItsFirstSubscription) {
  EventHub hub;
  std::vector<std::string> log;
  // dump() writes JSON, so text appears in the log with its quotes and nullptr as null.
  hub.set_delivery([&](const Json& m) { log.push_back("deliver " + m["payload"].dump()); });
  Bridge bridge;
  hub.register_operations(bridge);

  hub.emit_or_keep("add-task-requested", "买牛奶");
  hub.emit_or_keep("new-task-requested", nullptr);
  hub.clear();  // the page reloads: what was kept stays
  EXPECT_TRUE(log.empty());

  std::optional<Answer> answer;
  // Sent directly, so that the answer and the delivery land in the same log and their order shows.
  // The page learns the subscription id from the answer, and a message delivered earlier would
  // carry an id it does not know yet.
  bridge.handle_message(R"({"cmd":"event_listen","args":{"event":"add-task-requested"}})",
                        Reply([&](Answer a) {
                          log.push_back("answer");
                          answer = std::move(a);
                        }));
  EXPECT_EQ(log, (std::vector<std::string>{"answer", "deliver \"买牛奶\""}));
  hub.emit_or_keep("add-task-requested", "寄快递");  // subscribed now: delivered at once
  testing::call(bridge, "event_listen", {{"event", "add-task-requested"}});
  EXPECT_EQ(log, (std::vector<std::string>{"answer", "deliver \"买牛奶\"", "deliver \"寄快递\""}))
      << "delivered once, not again to a later subscription";
  // Events are kept by name: subscribing to add-task-requested did not release this one, and it
  // also survived clear().
  testing::call(bridge, "event_listen", {{"event", "new-task-requested"}});
  EXPECT_EQ(log.back(), "deliver null");
}

}  // namespace
}  // namespace lumaro
