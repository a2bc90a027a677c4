#include "src/proxy/thread_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "src/report.h"

namespace quorvel::proxy {
namespace {

// Runs one job; an exception ends the job, not the thread that ran it.
void run_guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    report_error(std::string("internal error: ") + error.what());
  } catch (...) {
    report_error("internal error");
  }
}

void* run(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  run_guarded(*body);
  return nullptr;
}

// Owns the attribute object for the duration of one thread creation.
class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attributes_) == 0; }
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  bool configure(std::size_t stack_bytes) {
    return ok_ && pthread_attr_setstacksize(&attributes_, stack_bytes) == 0 &&
           pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_DETACHED) == 0;
  }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
  bool ok_ = false;
};

}  // namespace

bool spawn_detached(std::function<void()> body, std::size_t stack_bytes) {
  ThreadAttributes attributes;
  if (!attributes.configure(stack_bytes)) return false;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (pthread_create(&thread, attributes.get(), run, owned.get()) != 0) return false;
  static_cast<void>(owned.release());  // the thread owns it now
  return true;
}

// Jobs handed over and the threads waiting for them. Every queued job has an
// idle thread of its own waiting to take it (jobs.size() <= idle), so no job
// waits behind another.
struct ThreadPool::State {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::size_t idle = 0;

  // The loop of every thread: its first job, then the jobs handed to it while
  // idle, until enough other threads are idle already.
  static void serve(const std::shared_ptr<State>& state, std::function<void()> job) {
    for (;;) {
      run_guarded(job);
      job = nullptr;  // the job's captures go now, not when the next one comes
      std::unique_lock<std::mutex> held(state->lock);
      if (state->idle >= kMaxIdle) return;
      ++state->idle;
      state->wake.wait(held, [&] { return !state->jobs.empty(); });
      --state->idle;
      job = std::move(state->jobs.front());
      state->jobs.pop_front();
    }
  }
};

ThreadPool::ThreadPool(std::size_t stack_bytes)
    : state_(std::make_shared<State>()), stack_bytes_(stack_bytes) {}

bool ThreadPool::run(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> held(state_->lock);
    if (state_->jobs.size() < state_->idle) {
      state_->jobs.push_back(std::move(job));
      // Woken once the lock is let go: a thread woken while it is held
      // would only wake to wait for it, and be woken again.
      held.unlock();
      state_->wake.notify_one();
      return true;
    }
  }
  return spawn_detached(
      [state = state_, first = std::move(job)]() mutable { State::serve(state, std::move(first)); },
      stack_bytes_);
}

std::size_t ThreadPool::idle() const {
  std::lock_guard<std::mutex> held(state_->lock);
  return state_->idle - state_->jobs.size();
}

}  // namespace quorvel::proxy
