// Blocking work (database statements, file writes) runs on worker threads; results come back
// to the main loop.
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

// Runs `work` on a worker thread, then `done` with its result on the main context. An
// exception that `work` throws becomes an error result.
template <typename T>
void run_in_background(std::function<Result<T>()> work, std::function<void(Result<T>)> done) {
  auto shared_done = std::make_shared<std::function<void(Result<T>)>>(std::move(done));
  const bool posted = post_to_workers([work = std::move(work), shared_done] {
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

// Lets queued jobs finish and joins the workers; later jobs are answered with an error.
// Call once the main loop has ended. REQUIRES: main thread
void stop_workers();

}  // namespace lumaro
