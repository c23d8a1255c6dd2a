// Blocking work (database statements, file writes) runs on worker threads; results come back
// to the main loop.
#pragma once

#include <functional>

#include "bridge.h"
#include "result.h"

namespace lumaro {

// Runs `work` on a worker thread, then `done` with its result on the main context (the
// default GLib main context). Several jobs run side by side.
void run_in_background(std::function<Result<Json>()> work,
                       std::function<void(Result<Json>)> done);

// The same, answering `reply` with the result.
void answer_in_background(std::function<Result<Json>()> work, Reply reply);

// Lets queued jobs finish and joins the workers; later jobs are answered with an error.
// Call once the main loop has ended. REQUIRES: main thread
void stop_workers();

}  // namespace lumaro
