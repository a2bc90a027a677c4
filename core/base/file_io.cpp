#include "core/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core/base/descriptor.h"

namespace quorvel {

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(system_error_text(errno));
  // Read straight into the result, sized from the file's length (plus one
  // byte, so that the end shows in the same read); files that report no
  // length (/proc) grow it as they go. A buffer on the stack would touch
  // fresh stack pages in every message thread that reads a token.
  struct stat info {};
  const bool sized = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  constexpr std::size_t kFirstRead = 4096;
  std::string content(sized ? static_cast<std::size_t>(info.st_size) + 1 : kFirstRead, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) content.resize(content.size() * 2);
    const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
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

Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; no controlling terminal from a terminal device either.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(system_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large);

  // The file may grow after fstat: read at most one byte past the limit.
  std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      if (content.size() > max_bytes) return fail(too_large);
      content.resize(std::min(content.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    used += static_cast<std::size_t>(n);
  }
  content.resize(used);
  return std::optional<std::string>(std::move(content));
}

}  // namespace quorvel
