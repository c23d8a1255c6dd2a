// Blocking work (database statements, file writes) runs on worker threads, and work that waits
// on the network on threads of its own; results come back to the main loop.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"

namespace lumaro {

// Runs `task` on the main context (the default GLib main context), from any thread. Tasks
// posted from one thread run in the order they were posted.
void post_to_main(std::function<void()> task);

// Runs `job` on a worker thread; several jobs run side by side, in no fixed order. False, and
// `job` dropped, once the workers have stopped.
bool post_to_workers(std::function<void()> job);

// Runs `job` on a network thread: a server that takes a connection and never answers holds
// its thread until the request times out or is cancelled, so network work never runs on the
// workers that read the plan. False, and `job` dropped, once the threads have stopped.
bool post_to_network(std::function<void()> job);

namespace detail {

// Runs `work` through `post`, then `done` with its result on the main context.
template <typename T>
void run_posted(bool (*post)(std::function<void()>), std::function<Result<T>()> work,
                std::function<void(Result<T>)> done) {
  auto shared_done = std::make_shared<std::function<void(Result<T>)>>(std::move(done));
  const bool posted = post([work = std::move(work), shared_done] {
    auto result = std::make_shared<Result<T>>(Error{"internal error"});
    try {
      *result = work();
    } catch (const std::exception& e) {
      *result = Error{e.what()};
    }
    post_to_main([shared_done, result] { (*shared_done)(std::move(*result)); });
  });
  if (!posted) {
    post_to_main([shared_done] { (*shared_done)(Error{"the host is shutting down"}); });
  }
}

}  // namespace detail

// Runs `work` on a worker thread, then `done` with its result on the main context. An
// exception that `work` throws becomes an error result.
template <typename T>
void run_in_background(std::function<Result<T>()> work, std::function<void(Result<T>)> done) {
  detail::run_posted<T>(post_to_workers, std::move(work), std::move(done));
}

// The same on a network thread (post_to_network), for work that waits on a server.
template <typename T>
void run_on_network(std::function<Result<T>()> work, std::function<void(Result<T>)> done) {
  detail::run_posted<T>(post_to_network, std::move(work), std::move(done));
}

// Lets queued jobs finish and joins the workers and the network threads; later jobs are
// answered with an error. Call once the main loop has ended (and network work is cancelled).
// REQUIRES: main thread
void stop_workers();

}  // namespace lumaro
