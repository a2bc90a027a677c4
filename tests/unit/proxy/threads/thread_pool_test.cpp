#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "src/proxy/thread_pool.h"

namespace quorvel::proxy {
namespace {

using namespace std::chrono_literals;

// Generous: the machine may be busy, and nothing here is about speed.
constexpr auto kPatience = 60s;

// Counts arrivals and lets everybody wait for a number of them.
class Gate {
 public:
  void arrive(std::thread::id who = std::this_thread::get_id()) {
    std::lock_guard<std::mutex> held(lock_);
    ++arrived_;
    threads_.insert(who);
    changed_.notify_all();
  }
  bool wait_for(int count) {
    std::unique_lock<std::mutex> held(lock_);
    return changed_.wait_for(held, kPatience, [&] { return arrived_ >= count; });
  }
  std::size_t distinct_threads() {
    std::lock_guard<std::mutex> held(lock_);
    return threads_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int arrived_ = 0;
  std::set<std::thread::id> threads_;
};

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Every job runs at once, even when all of them wait for each other: none is
// queued behind another, and in-flight jobs have no limit.
TEST(ThreadPool, NoJobWaitsForAnother) {
  ThreadPool threads;
  constexpr int kJobs = 40;
  Gate started;
  Gate released;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(threads.run([&] {
      started.arrive();
      ASSERT_TRUE(started.wait_for(kJobs));  // all of them in flight together
      released.arrive();
    }));
  }
  ASSERT_TRUE(released.wait_for(kJobs));
  EXPECT_EQ(started.distinct_threads(), static_cast<std::size_t>(kJobs));
  // Once the burst is over, a few threads stay for the next jobs; the rest end.
  EXPECT_TRUE(eventually([&] { return threads.idle() == ThreadPool::kMaxIdle; }));

  // A second burst of the same size: again every job runs at once, some on
  // the threads left idle, the others on new ones.
  Gate again;
  Gate done;  // the gates outlive every job that touches them
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(threads.run([&] {
      again.arrive();
      ASSERT_TRUE(again.wait_for(kJobs));
      done.arrive();
    }));
  }
  EXPECT_TRUE(done.wait_for(kJobs));
}

// Jobs that come one after another run on the thread that became idle.
TEST(ThreadPool, SequentialJobsReuseOneThread) {
  ThreadPool threads;
  Gate ran;
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(threads.run([&] { ran.arrive(); }));
    ASSERT_TRUE(ran.wait_for(i));
    ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
  }
  EXPECT_EQ(ran.distinct_threads(), 1u);
}

// A job that throws ends itself only: its thread takes the next job.
TEST(ThreadPool, ThrowingJobLeavesItsThreadUsable) {
  ThreadPool threads;
  ASSERT_TRUE(threads.run([] { throw std::runtime_error("job failed"); }));
  ASSERT_TRUE(eventually([&] { return threads.idle() == 1; }));
  Gate ran;
  ASSERT_TRUE(threads.run([&] { ran.arrive(); }));
  EXPECT_TRUE(ran.wait_for(1));
}

}  // namespace
}  // namespace quorvel::proxy
