#include "src/report.h"

#include <unistd.h>

#include <mutex>

#include "core/base/descriptor.h"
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

void report_error(std::string_view message) {
  // Messages quote what others wrote (paths, server ids, parser excerpts):
  // whatever they hold, the diagnostic stays one line of valid UTF-8.
  const std::string text = utf8::one_line(message);
  std::lock_guard guard(stderr_lock());
  // Nobody listening is nothing to report.
  (void)write_all(STDERR_FILENO, {kProgramPrefix, text, "\n"});
}

void report_with_url(std::string_view message, std::string_view url) {
  const std::string text = utf8::one_line(message);
  const std::string url_line = utf8::one_line(url);
  std::lock_guard guard(stderr_lock());
  (void)write_all(STDERR_FILENO, {kProgramPrefix, text, "\n", url_line, "\n"});
}

}  // namespace quorvel
