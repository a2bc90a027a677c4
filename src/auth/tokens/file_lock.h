// The login lock: an exclusively created file per server, holding the
// creator's process id from the moment it appears (it is written under a
// temporary name and linked into place), so that only one process or thread
// at a time runs a server's browser login. It works across threads exactly as across
// processes, because it is only the file: a thread that finds its own
// process's id in the lock sees a live holder.
//
// A lock is stale, and is removed and taken over, when its text is not a
// decimal process id (optionally "+"-signed, white space around it ignored, at
// most 4294967295), when that process is gone, when its age cannot be read, or
// when it is more than 300 s old. The text is read the way the token record
// is: without waiting, from a regular file of at most kMaxLockFileBytes, the
// lock path itself never followed as a link; anything else there (a FIFO, a
// device, a directory, a link, a larger file) is stale.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::auth {

// A lock older than this is taken over even when its holder is alive: a
// browser login waits at most this long.
inline constexpr std::chrono::seconds kLockMaxAge{300};

// How many times acquire() removes a stale lock and tries again before it
// gives up: a file that can neither be created nor removed (an unwritable
// directory, a directory in its place) would otherwise be "stale" forever.
inline constexpr int kLockAttempts = 8;

// The largest lock file whose text is read: a process id with room for white
// space around it.
inline constexpr std::size_t kMaxLockFileBytes = 64;

class FileLock {
 public:
  // Takes the lock at `path` (whose directory must exist): a FileLock when
  // this process now holds it, none when a live, recent holder has it. After
  // kLockAttempts stale locks that could not be replaced, fails with
  // "cannot create the login lock <path>: <os text>". Does not wait.
  static Result<std::optional<FileLock>> acquire(const std::filesystem::path& path);

  // Releasing removes the file; a failed removal is ignored.
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit FileLock(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
  bool owns_ = true;
};

// The process id in a lock file's text, or none when it is not one (see
// above).
std::optional<std::uint32_t> parse_lock_pid(std::string_view text);

// Whether the lock file at `path` may be taken over, judged at `now`.
bool lock_is_stale(
    const std::filesystem::path& path,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

}  // namespace quorvel::auth
