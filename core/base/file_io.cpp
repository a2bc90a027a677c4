#include "core/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvel {
namespace {

// Closes the descriptor on every path out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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

}  // namespace quorvel
