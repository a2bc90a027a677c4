// The per-server refresh lock: serialises token refreshes, and the marks that
// force one, across the threads and processes serving the same server.
//
// Authorization servers rotate the refresh tokens of public clients and take
// the replay of a spent one as theft, revoking the whole grant. Two refreshes
// of the same record that overlap would therefore end the user's session, so
// whoever refreshes holds this lock from reading the record to saving the new
// one.
//
// The lock is an exclusive flock(2) on the server's refresh lock file
// (ServerRecord::refresh_lock_file). The file is opened anew for every
// acquisition, so threads of one process exclude each other as separate
// processes do (flock belongs to the open file, not to the process), and its
// descriptor is never inherited by a child. The file itself holds nothing; it
// stays in place between refreshes, except that logout removes it while
// holding it (see remove_file).
//
// When the file cannot serve as a lock (a directory or a dangling link in its
// place, an unwritable directory), the same flock is taken on a stand-in file
// of the user's, mode 0600, named after the lock file's name and path, in
// "$XDG_RUNTIME_DIR/quorvel-bridge", else in "<temporary directory>/
// quorvel-bridge-<uid>" (each made 0700, and used only when it is a directory
// this user owns that nobody else may enter, the file only when it is a
// regular file of this user's), so that every process serving the record
// still takes turns. Only when neither will do are refreshes serialised just
// among the threads of this process, by one process-wide mutex, and the
// problem is reported once per process on standard error: "cannot use the
// refresh lock <path>: <system text>; refreshes are serialised within this
// process only".
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/descriptor.h"
#include "core/base/result.h"

namespace quorvel::auth {

class RefreshLock {
 public:
  // Takes the lock at `file`, creating the file (and its directory) when
  // missing, and waits at most `limit` for another holder to let it go.
  // None when the wait ran out. When the file cannot be created or locked at
  // all, the process-wide fallback lock is taken instead (see above). Like
  // any mutex, it is let go by the thread that took it.
  static Result<std::optional<RefreshLock>> acquire(const std::filesystem::path& file,
                                                    std::chrono::milliseconds limit);

  RefreshLock(RefreshLock&& other) noexcept = default;
  RefreshLock& operator=(RefreshLock&&) = delete;
  RefreshLock(const RefreshLock&) = delete;
  RefreshLock& operator=(const RefreshLock&) = delete;
  // Releases the lock.
  ~RefreshLock() = default;

  // Removes the lock file while the lock is held. Anyone already waiting on
  // the removed file notices, once they get it, that it is no longer the lock
  // and starts over on a new one, so the exclusion holds. A failed removal is
  // ignored.
  void remove_file();

 private:
  // The flock on `file`, created when missing (a stand-in only when it is a
  // regular file this user owns), waiting until `deadline`; the error when
  // it cannot serve.
  static Result<std::optional<RefreshLock>> acquire_file(
      const std::filesystem::path& file, std::chrono::steady_clock::time_point deadline,
      bool stand_in);
  static Result<std::optional<RefreshLock>> acquire_fallback(
      const std::filesystem::path& file, const std::string& problem,
      std::chrono::steady_clock::time_point deadline);

  RefreshLock(std::filesystem::path file, UniqueFd fd)
      : file_(std::move(file)), fd_(std::move(fd)) {}
  explicit RefreshLock(std::unique_lock<std::mutex> fallback) : fallback_(std::move(fallback)) {}

  // Empty for the fallback lock, which has no file to remove.
  std::filesystem::path file_;
  std::unique_lock<std::mutex> fallback_;
  // Closing the only descriptor of the open file releases the flock.
  UniqueFd fd_;
};

}  // namespace quorvel::auth
