#include "src/auth/tokens/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/platform/process.h"

namespace quorvel::auth {
namespace {

constexpr mode_t kLockMode = 0666;  // before the file-creation mask

// Creates the lock file exclusively with our process id in it, in one step:
// the id is written to a temporary file beside it, which is then linked to
// the lock's name (link fails when the name exists). Created empty and
// written afterwards, a new lock would be seen empty for an instant, taken
// for stale by a process starting its own login at that moment, and removed
// under its holder: two logins at once. The temporary name is the lock's
// name followed by '.' and six letters or digits, which ends in none of the
// suffixes of a server's files. Where the file system has no hard links, the
// lock is created and written as two steps. The errno of the failed creation
// otherwise.
std::optional<int> create_lock_file(const std::filesystem::path& path) {
  const std::string pid = std::to_string(::getpid());
  std::string temporary = path.native() + ".XXXXXX";
  const UniqueFd written(::mkostemp(temporary.data(), O_CLOEXEC));
  if (written.valid()) {
    const bool complete = write_all(written.get(), {pid}).ok();
    const int linked = complete ? ::link(temporary.c_str(), path.c_str()) : -1;
    const int link_error = errno;
    (void)::unlink(temporary.c_str());
    if (linked == 0) return std::nullopt;
    if (!complete) return EIO;
    if (link_error != EPERM && link_error != EOPNOTSUPP) return link_error;
  }
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLockMode));
  if (!fd.valid()) return errno;
  // A failed write leaves an empty lock, which others judge stale.
  (void)write_all(fd.get(), {pid});
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_lock_pid(std::string_view text) {
  text = utf8::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool lock_is_stale(const std::filesystem::path& path, std::filesystem::file_time_type now) {
  // The holder: readable text naming a live process.
  bool holder_gone = true;
  if (const auto text = read_regular_file(path, kMaxLockFileBytes, FinalLink::refuse);
      text && *text && utf8::is_valid(**text)) {
    if (const auto pid = parse_lock_pid(**text)) holder_gone = !platform::process_alive(*pid);
  }
  // The age is judged whatever the holder test found.
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(path, error);
  if (error) return true;
  const bool too_old = now > modified && now - modified > kLockMaxAge;
  return holder_gone || too_old;
}

Result<std::optional<FileLock>> FileLock::acquire(const std::filesystem::path& path) {
  int last_error = 0;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    const auto failure = create_lock_file(path);
    if (!failure) return std::optional<FileLock>(FileLock(path));
    last_error = *failure;
    if (!lock_is_stale(path)) return std::optional<FileLock>();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return fail("cannot create the login lock " + path.string() + ": " +
              system_error_text(last_error));
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), owns_(other.owns_) {
  other.owns_ = false;
}

FileLock::~FileLock() {
  if (!owns_) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace quorvel::auth
