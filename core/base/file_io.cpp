#include "core/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "core/base/descriptor.h"

namespace quorvel {

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

namespace {

// No limit on what read_to_end collects (one below the maximum, so that the
// limit plus one byte never overflows).
constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max() - 1;

std::string too_large_text(std::size_t max_bytes) {
  return "larger than " + std::to_string(max_bytes) + " bytes";
}

// Reads `fd` to its end straight into the result, which starts with room for
// `first_read` bytes and doubles as needed, never past one byte over
// `max_bytes`: that byte shows a file larger than the limit (it may grow
// after it was measured). A buffer on the stack would touch fresh stack pages
// in every message thread that reads a token.
Result<std::string> read_to_end(int fd, std::size_t first_read, std::size_t max_bytes) {
  std::string content(first_read, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() > max_bytes) return fail(too_large_text(max_bytes));
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd, content.data() + used, content.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return content;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(system_error_text(errno));
  // Sized from the file's length plus one byte, so that the end shows in the
  // same read; files that report no length (/proc) grow it as they go.
  struct stat info {};
  const bool sized = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  constexpr std::size_t kFirstRead = 4096;
  return read_to_end(file.get(), sized ? static_cast<std::size_t>(info.st_size) + 1 : kFirstRead,
                     kNoLimit);
}

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes, FinalLink link) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; no controlling terminal from a terminal device either.
  const int no_follow = link == FinalLink::refuse ? O_NOFOLLOW : 0;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | no_follow));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(system_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large_text(max_bytes));
  auto content = read_to_end(file.get(), static_cast<std::size_t>(info.st_size) + 1, max_bytes);
  if (!content) return fail(content.error());
  return std::optional<std::string>(std::move(*content));
}

void make_private_directories(const std::filesystem::path& dir, std::error_code& error) {
  error.clear();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), error);
    if (error) return;
  }
  if (::mkdir(dir.c_str(), S_IRWXU) == 0) {
    // The mask may have taken bits of 0700 too.
    if (::chmod(dir.c_str(), S_IRWXU) != 0) error.assign(errno, std::generic_category());
    return;
  }
  const int made_error = errno;
  if (made_error == EEXIST && std::filesystem::is_directory(dir, error)) return;
  if (!error) error.assign(made_error, std::generic_category());
}

}  // namespace quorvel
