// Jobs that run one at a time, in the order they were added, each started on the main context.
#pragma once

#include <functional>
#include <memory>

namespace lumaro {

// A job is started on the main context once every job added before it has finished. Its work
// may run anywhere (the worker pool, a database file's writer); the job calls `finished` on the
// main context once that work is done and its answer given, which starts the next job. Main
// context only.
class SerialQueue {
 public:
  // Starts the next job. Only the first call does anything, and none after the queue is gone.
  using Finished = std::function<void()>;
  using Job = std::function<void(Finished finished)>;

  SerialQueue();
  // Jobs not started yet are dropped.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  // Starts `job` now when no job is running, else once the jobs added before it have finished.
  void add(Job job);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumaro
