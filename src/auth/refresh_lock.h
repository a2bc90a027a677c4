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
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/base/descriptor.h"
#include "core/base/result.h"

namespace quorvel::auth {

class RefreshLock {
 public:
  // Takes the lock at `file`, creating the file (and its directory) when
  // missing, and waits at most `limit` for another holder to let it go.
  // None when the wait ran out; an error (the system's text) when the file
  // cannot be created or locked at all.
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
  RefreshLock(std::filesystem::path file, UniqueFd fd)
      : file_(std::move(file)), fd_(std::move(fd)) {}

  std::filesystem::path file_;
  // Closing the only descriptor of the open file releases the flock.
  UniqueFd fd_;
};

}  // namespace quorvel::auth
