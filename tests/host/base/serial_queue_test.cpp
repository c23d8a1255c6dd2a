#include "base/serial_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/worker.h"

namespace lumaro {
namespace {

// Runs the main context until `done` holds (10 s at most).
template <typename Pred>
bool run_until(Pred done) {
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(SerialQueue, JobsRunOneAtATimeInTheOrderTheyWereAdded) {
  SerialQueue queue;
  std::vector<std::string> log;
  int running = 0;
  int most_at_once = 0;
  // The first job's work takes longest: side by side, the others would end before it.
  const int work_ms[] = {60, 20, 0};
  for (int i = 0; i < 3; ++i) {
    queue.add([&, i](SerialQueue::Finished finished) {
      log.push_back("start " + std::to_string(i));
      most_at_once = std::max(most_at_once, ++running);
      run_in_background<int>(
          [ms = work_ms[i], i]() -> Result<int> {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return i;
          },
          [&, finished](Result<int> result) {
            log.push_back("end " + std::to_string(*result));
            --running;
            finished();
          });
    });
  }
  ASSERT_EQ(log, std::vector<std::string>{"start 0"}) << "the first job starts at once";
  ASSERT_TRUE(run_until([&] { return log.size() == 6; }));
  EXPECT_EQ(log, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2",
                                           "end 2"}));
  EXPECT_EQ(most_at_once, 1);

  // Idle again: a new job starts at once, and one that finishes at once hands over at once.
  queue.add([&](SerialQueue::Finished finished) {
    log.push_back("at once");
    finished();
  });
  queue.add([&](SerialQueue::Finished) { log.push_back("after it"); });
  EXPECT_EQ(log.back(), "after it");
}

TEST(SerialQueue, OnlyTheFirstFinishedCounts) {
  SerialQueue queue;
  SerialQueue::Finished first_finished;
  std::vector<std::string> started;
  queue.add([&](SerialQueue::Finished finished) {
    started.push_back("a");
    first_finished = finished;
  });
  queue.add([&](SerialQueue::Finished) { started.push_back("b"); });  // never finishes
  queue.add([&](SerialQueue::Finished) { started.push_back("c"); });
  first_finished();
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
  first_finished();  // a job's answer given twice must not start c beside b
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));
}

TEST(SerialQueue, AFinishedCalledAfterTheQueueIsGoneDoesNothing) {
  SerialQueue::Finished finished_later;
  bool second_started = false;
  {
    SerialQueue queue;
    queue.add([&](SerialQueue::Finished finished) { finished_later = finished; });
    queue.add([&](SerialQueue::Finished) { second_started = true; });
  }
  finished_later();
  EXPECT_FALSE(second_started) << "jobs not started when the queue went are dropped";
}

}  // namespace
}  // namespace lumaro
