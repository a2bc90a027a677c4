#include "src/auth/tokens/refresh_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// The user's own directory for locks that stand in for a server's refresh
// lock: "quorvel-bridge" in the runtime directory ($XDG_RUNTIME_DIR, the
// user's alone), else "quorvel-bridge-<uid>" in the temporary directory
// (shared with every user, so what is found there is checked first). Made
// 0700 when missing; taken only when it is a directory (not a link) that this
// user owns and nobody else may enter. The error is the reason it is not.
Result<std::filesystem::path> private_lock_dir(const std::filesystem::path& base,
                                               const std::string& name) {
  if (base.empty() || !base.is_absolute()) return fail("no such directory");
  const std::filesystem::path dir = base / name;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  struct stat facts {};
  if (::lstat(dir.c_str(), &facts) != 0) return fail(system_error_text(errno));
  if (!S_ISDIR(facts.st_mode)) return fail(dir.string() + " is not a directory");
  if (facts.st_uid != ::geteuid() || (facts.st_mode & 077) != 0) {
    return fail(dir.string() + " is not this user's alone");
  }
  return dir;
}

// The name of the lock that stands in for `file` when `file` cannot be a
// lock: its name and a digest of its whole path, so that every process
// serving that record finds the same one.
std::string stand_in_name(const std::filesystem::path& file) {
  // FNV-1a: no secret is at stake, only a stable, distinct name.
  std::uint64_t digest = 14695981039346656037ULL;
  for (const char c : file.native()) {
    digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  char hex[17];
  (void)std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  return file.filename().string() + "-" + hex;
}

// Where the stand-in is looked for, in order: the runtime directory, then
// the temporary directory, each with the name of the user's directory there.
std::vector<std::pair<std::filesystem::path, std::string>> stand_in_places() {
  std::vector<std::pair<std::filesystem::path, std::string>> places;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    places.emplace_back(runtime, "quorvel-bridge");
  }
  std::error_code error;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (!error) {
    places.emplace_back(std::move(temporary), "quorvel-bridge-" + std::to_string(::geteuid()));
  }
  return places;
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
  // Made as the store makes it.
  make_private_directories(file.parent_path(), error);
  std::string problem;
  if (error) {
    problem = system_error_text(error.value());
  } else {
    auto lock = acquire_file(file, deadline, /*stand_in=*/false);
    if (lock) return lock;
    problem = lock.error();
  }
  // Processes that cannot use the lock file still exclude each other through
  // a lock of their user's elsewhere; only without one too are refreshes
  // serialised within this process alone.
  for (const auto& [base, name] : stand_in_places()) {
    auto dir = private_lock_dir(base, name);
    if (!dir) continue;
    if (auto lock = acquire_file(*dir / stand_in_name(file), deadline, /*stand_in=*/true)) {
      return lock;
    }
  }
  return acquire_fallback(file, problem, deadline);
}

Result<std::optional<RefreshLock>> RefreshLock::acquire_file(
    const std::filesystem::path& file, std::chrono::steady_clock::time_point deadline,
    bool stand_in) {
  auto pause = kFirstPoll;
  for (;;) {
    UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                           kLockFileMode));
    if (!opened.valid()) return fail(system_error_text(errno));
    const int fd = opened.get();
    if (stand_in) {
      // In a directory of the user's alone, but taken only as what it must be.
      struct stat facts {};
      if (::fstat(fd, &facts) != 0) return fail(system_error_text(errno));
      if (!S_ISREG(facts.st_mode) || facts.st_uid != ::geteuid()) {
        return fail(file.string() + " is not this user's regular file");
      }
    }
    RefreshLock candidate(file, std::move(opened));
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno != EWOULDBLOCK && errno != EINTR) return fail(system_error_text(errno));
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
