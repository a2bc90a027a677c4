// Starting unjoined threads with a stack of a chosen size, and running each
// message on a thread of its own without creating one per message.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quorvel::proxy {

// Message threads run JSON parsing, HTTP and TLS; 2 MiB is ample and keeps
// thousands of concurrent messages affordable.
inline constexpr std::size_t kMessageThreadStackBytes = 2 * 1024 * 1024;

// Runs `body` on a new detached thread with a stack of `stack_bytes`. False
// when the thread could not be started. An exception escaping `body` is
// reported and ends only that thread.
[[nodiscard]] bool spawn_detached(std::function<void()> body,
                                  std::size_t stack_bytes = kMessageThreadStackBytes);

// Runs every job at once on a detached thread of its own, as spawn_detached
// does, but hands it to a thread that finished its previous job and is idle
// when there is one: creating and ending a thread costs more than a small
// exchange with a local server, and each new thread starts with cold caches.
// A job never waits for another one, and the number of jobs in flight has no
// limit: when no thread is idle a new one is started.
//
// At most kMaxIdle threads stay waiting after a burst; the others end, so
// their stacks go back to the system. Idle threads live until the process
// ends, which never waits for them.
//
// Threads: run() may be called from any thread.
class ThreadPool {
 public:
  static constexpr std::size_t kMaxIdle = 8;

  explicit ThreadPool(std::size_t stack_bytes = kMessageThreadStackBytes);

  // False when no idle thread was free and a new one could not be started.
  [[nodiscard]] bool run(std::function<void()> job);

  // Threads now waiting for a job (for tests).
  std::size_t idle() const;

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with every thread it started
  std::size_t stack_bytes_;
};

}  // namespace quorvel::proxy
