/*
 * Runs jobs on a few threads started on first use and hands each result to the default main
 * context. run_in_background wraps `work` and `done` in one job, the pool queues it, a worker runs
 * it outside the lock, and an idle source then calls `done` from the main loop. Once the pool is
 * stopped it takes no more jobs, and `done` gets its error on the caller's own thread before
 * run_in_background returns.
 */
#include "worker.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace lumaro {
namespace {

constexpr unsigned kWorkers = 4;

class WorkerPool {
 public:
  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      if (threads_.empty()) {
        for (unsigned i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { loop(); });
      }
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
    // Joined without holding mutex_: the workers need it to take the remaining jobs, so joining
    // under the lock would deadlock.
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopped and drained
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Lives for the whole process; its threads are joined by stop_workers().
WorkerPool& pool() {
  static auto* p = new WorkerPool();
  return *p;
}

struct Finished {
  std::function<void(Result<Json>)> done;
  Result<Json> result;
};

}  // namespace

void run_in_background(std::function<Result<Json>()> work,
                       std::function<void(Result<Json>)> done) {
  // Shared because two places may need `done`: the job, and the refusal below, by which time
  // post() has destroyed the job it was given.
  auto shared_done = std::make_shared<std::function<void(Result<Json>)>>(std::move(done));
  const bool posted = pool().post([work = std::move(work), shared_done] {
    Result<Json> result = Error{"internal error"};
    try {
      result = work();
    } catch (const std::exception& e) {
      result = Error{e.what()};
    }
    // An idle source, not g_main_context_invoke: that would run `done` right here when no
    // thread happens to own the main context at this moment.
    auto* finished = new Finished{std::move(*shared_done), std::move(result)};
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    // The destroy notify owns the deletion, so `finished` is freed even if the source is destroyed
    // before it is dispatched.
    g_source_set_callback(
        source,
        [](gpointer data) {
          auto* f = static_cast<Finished*>(data);
          f->done(std::move(f->result));
          return G_SOURCE_REMOVE;
        },
        finished, [](gpointer data) { delete static_cast<Finished*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  });
  if (!posted) (*shared_done)(Error{"the host is shutting down"});
}

void answer_in_background(std::function<Result<Json>()> work, Reply reply) {
  // std::function needs a copyable callable; the shared_ptr provides one whether or not Reply can
  // be copied.
  auto shared = std::make_shared<Reply>(std::move(reply));
  run_in_background(std::move(work), [shared](Result<Json> result) {
    shared->answer(std::move(result));
  });
}

void stop_workers() { pool().stop(); }

}  // namespace lumaro
