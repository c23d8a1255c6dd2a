#include "base/serial_queue.h"

#include <deque>
#include <utility>

namespace lumaro {

struct SerialQueue::State {
  std::deque<Job> waiting;
  bool running = false;

  // Starts the next waiting job, if any.
  static void start_next(const std::shared_ptr<State>& state) {
    if (state->waiting.empty()) {
      state->running = false;
      return;
    }
    state->running = true;
    Job job = std::move(state->waiting.front());
    state->waiting.pop_front();
    // A second call of `finished` must not start a job beside the one it started.
    auto called = std::make_shared<bool>(false);
    job([weak = std::weak_ptr<State>(state), called] {
      if (std::exchange(*called, true)) return;
      if (auto alive = weak.lock()) start_next(alive);
    });
  }
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::add(Job job) {
  state_->waiting.push_back(std::move(job));
  if (!state_->running) State::start_next(state_);
}

}  // namespace lumaro
