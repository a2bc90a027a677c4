// A bound on a call that must never wait, such as reading what a path names
// when a FIFO is there: if the code under test lost its bound, the test fails
// at once saying what waited, instead of hanging until CTest's time-out.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace quorvel::testing {

// Lets a reader waiting on the FIFO at `fifo` go: opens its writing end and
// closes it again, which ends a blocked open and then reads as the end of
// the data.
inline void release_fifo_reader(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Runs `call` on a thread of its own and returns its result. When it has not
// returned within `limit`, the test fails with `what`, and `release` is run
// until the call returns (it must make it return, e.g. release_fifo_reader).
template <typename Call>
auto returns_within(std::chrono::milliseconds limit, const std::string& what, Call call,
                    const std::function<void()>& release) -> decltype(call()) {
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto result = task.get_future();
  std::thread worker(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << what << " did not return within " << limit.count()
                  << " ms: it waits where it must not";
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) release();
  }
  worker.join();
  return result.get();
}

}  // namespace quorvel::testing
