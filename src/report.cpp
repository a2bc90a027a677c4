#include "src/report.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "core/base/utf8.h"

namespace quorvel {
namespace {

// Standard error is shared by every thread; this lock plays the role of the
// stream's own lock so that one diagnostic is never split by another.
std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void write_stderr_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  std::lock_guard guard(stderr_lock());
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody is listening; nothing better to do
    written += static_cast<std::size_t>(n);
  }
}

void report_error(std::string_view message) {
  // Messages quote what others wrote (paths, server ids, parser excerpts):
  // whatever it holds, the diagnostic stays one line of valid UTF-8.
  std::string line(kProgramPrefix);
  line.append(utf8::one_line(message));
  write_stderr_line(line);
}

}  // namespace quorvel
