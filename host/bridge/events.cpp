#include "bridge/events.h"

namespace lumaro {

int64_t EventHub::subscribe(std::string event) {
  subscriptions_.push_back({next_id_, std::move(event)});
  return next_id_++;
}

void EventHub::emit(std::string_view event, const Json& payload) const {
  if (!delivery_) return;  // nothing can receive it: lost, as any early event
  for (const auto& s : subscriptions_) {
    if (s.event == event) delivery_(Json{{"event", s.event}, {"id", s.id}, {"payload", payload}});
  }
}

void EventHub::emit_or_keep(std::string_view event, const Json& payload) {
  for (const auto& s : subscriptions_) {
    if (s.event == event && delivery_) return emit(event, payload);
  }
  kept_.push_back({std::string(event), payload});
}

void EventHub::register_operations(Bridge& bridge) {
  bridge.add("event_listen", [this](const Json& args, Reply& reply) {
    auto event = text_arg(args, "event", "event_listen");
    if (!event) return reply.reject(event.error());
    // Recorded before the answer, so every emission after the call resolves reaches it.
    const int64_t id = subscribe(*event);
    reply.resolve(id);
    // Kept emissions follow the answer, which the page has by then: its handler is in place.
    std::vector<Kept> still_kept;
    for (auto& k : kept_) {
      if (k.event == *event && delivery_) {
        delivery_(Json{{"event", k.event}, {"id", id}, {"payload", k.payload}});
      } else {
        still_kept.push_back(std::move(k));
      }
    }
    kept_ = std::move(still_kept);
  });
}

}  // namespace lumaro
