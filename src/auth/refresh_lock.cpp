#include "src/auth/refresh_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/file_io.h"
#include "src/report.h"

namespace quorvel::auth {
namespace {

using Clock = std::chrono::steady_clock;

// Polling for a busy lock starts fast, so that a waiter gets the lock soon
// after a quick refresh ends, and slows down to this interval.
constexpr std::chrono::milliseconds kFirstPoll{2};
constexpr std::chrono::milliseconds kLongestPoll{20};

constexpr mode_t kLockFileMode = 0600;

// True when `fd` is still the file at `file`: logout may have removed it (and
// someone may have made a new one) while we waited.
bool still_in_place(int fd, const std::filesystem::path& file) {
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0 || ::stat(file.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The in-process lock that serialises refreshes when the lock file cannot.
// A plain mutex polled with try_lock, like the file lock: a timed wait on a
// std::timed_mutex goes through pthread_mutex_clocklock, which
// ThreadSanitizer does not see, so it would take every later unlock for the
// unlock of a mutex nobody holds.
std::mutex& fallback_mutex() {
  static std::mutex mutex;
  return mutex;
}

void report_lock_problem_once(const std::filesystem::path& file, const std::string& problem) {
  static std::once_flag reported;
  std::call_once(reported, [&] {
    report_error("cannot use the refresh lock " + file.string() + ": " + problem +
                 "; refreshes are serialised within this process only");
  });
}

}  // namespace

Result<std::optional<RefreshLock>> RefreshLock::acquire_fallback(
    const std::filesystem::path& file, const std::string& problem,
    std::chrono::steady_clock::time_point deadline) {
  report_lock_problem_once(file, problem);
  std::unique_lock<std::mutex> held(fallback_mutex(), std::try_to_lock);
  auto pause = kFirstPoll;
  while (!held.owns_lock()) {
    if (Clock::now() >= deadline) return std::optional<RefreshLock>();
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPoll);
    held.try_lock();
  }
  return std::optional<RefreshLock>(RefreshLock(std::move(held)));
}

Result<std::optional<RefreshLock>> RefreshLock::acquire(const std::filesystem::path& file,
                                                        std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::error_code error;
  // Created with mode 0777 before the process's file-creation mask, as the
  // store creates it.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return acquire_fallback(file, system_error_text(error.value()), deadline);

  auto pause = kFirstPoll;
  for (;;) {
    UniqueFd opened(
        ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    if (!opened.valid()) return acquire_fallback(file, system_error_text(errno), deadline);
    const int fd = opened.get();
    RefreshLock candidate(file, std::move(opened));
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) {
        return acquire_fallback(file, system_error_text(errno), deadline);
      }
      if (Clock::now() >= deadline) return std::optional<RefreshLock>();
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, kLongestPoll);
    }
    if (still_in_place(fd, file)) return std::optional<RefreshLock>(std::move(candidate));
    // The file we locked was removed meanwhile: the lock is now whatever file
    // has that name. The candidate is released as it goes.
    if (Clock::now() >= deadline) return std::optional<RefreshLock>();
  }
}

void RefreshLock::remove_file() {
  if (!file_.empty()) (void)::unlink(file_.c_str());
}

}  // namespace quorvel::auth
