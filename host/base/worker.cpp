#include "base/worker.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumaro {
namespace {

constexpr unsigned kWorkers = 4;
// Discoveries from the dialog may run side by side with a pass; a few threads are enough.
constexpr unsigned kNetworkThreads = 4;

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) : size_(threads) {}

  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      if (threads_.empty()) {
        for (unsigned i = 0; i < size_; ++i) threads_.emplace_back([this] { loop(); });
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

  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// Live for the whole process; their threads are joined by stop_workers().
WorkerPool& pool() {
  static auto* p = new WorkerPool(kWorkers);
  return *p;
}

WorkerPool& network_pool() {
  static auto* p = new WorkerPool(kNetworkThreads);
  return *p;
}

}  // namespace

void post_to_main(std::function<void()> task) {
  // An idle source, not g_main_context_invoke: that would run the task right here when no
  // thread happens to own the main context at this moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

bool post_to_workers(std::function<void()> job) { return pool().post(std::move(job)); }

bool post_to_network(std::function<void()> job) { return network_pool().post(std::move(job)); }

void stop_workers() {
  network_pool().stop();
  pool().stop();
}

}  // namespace lumaro
