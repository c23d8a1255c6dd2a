// Host events to the page: subscriptions made with event_listen, and emission to them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.h"

namespace lumaro {

class EventHub : public Facility {
 public:
  // Sends one {event, id, payload} message to the page.
  using Delivery = std::function<void(const Json& message)>;

  void set_delivery(Delivery delivery) { delivery_ = std::move(delivery); }

  // Records a subscription and returns its number (from 1, never reused).
  int64_t subscribe(std::string event);

  // Delivers `payload` to every subscription of `event`, in subscription order. Without a
  // subscription, or before the page can receive, the emission is lost.
  void emit(std::string_view event, const Json& payload) const;

  // Delivers like emit; when nothing subscribes to `event` yet, keeps the emission until a
  // subscription to it is made (the page asks for it later in its start-up), then delivers it.
  // For commands meant for the page, which must not be lost.
  void emit_or_keep(std::string_view event, const Json& payload);

  // The page went away (it reloads): its subscriptions go with it. Kept emissions stay.
  void clear() { subscriptions_.clear(); }

  // Adds event_listen to the bridge. REQUIRES: `this` outlives `bridge`
  void register_operations(Bridge& bridge) override;

 private:
  struct Subscription {
    int64_t id;
    std::string event;
  };
  struct Kept {
    std::string event;
    Json payload;
  };
  std::vector<Subscription> subscriptions_;
  std::vector<Kept> kept_;
  int64_t next_id_ = 1;
  Delivery delivery_;
};

}  // namespace lumaro
