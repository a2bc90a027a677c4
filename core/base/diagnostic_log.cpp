#include "core/base/diagnostic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"
#include "core/base/utf8.h"

namespace quorvel::diagnostic_log {
namespace {

// Where lines go: -1 when the log is off. Set once by start_from_environment
// before any thread runs, and the descriptor kept open to the end.
std::atomic<int> log_fd{-1};

std::string utc_time_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                    parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                    static_cast<int>(millis < 0 ? 0 : millis));
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

Status start_from_environment() {
  const char* target = std::getenv(kEnvironmentVariable);
  if (target == nullptr || *target == '\0') return Ok{};
  const std::string_view where(target);
  if (where == "stderr") {
    log_fd.store(STDERR_FILENO);
    return Ok{};
  }
  const std::string prefix = std::string(kEnvironmentVariable) + ": ";
  // A relative path would depend on where the AI client happened to start us.
  if (where.front() != '/') return fail(prefix + utf8::quote(where) + " is not an absolute path");
  // Appended to, never truncated, so that several bridges share one file; the
  // log names servers and addresses, so it is private like the token file.
  const int fd = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return fail(prefix + "cannot open " + std::string(where) + ": " + system_error_text(errno));
  }
  log_fd.store(fd);
  return Ok{};
}

bool enabled() { return log_fd.load(std::memory_order_relaxed) >= 0; }

void write(std::string_view event) {
  const int fd = log_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  // One write for the whole line: appends of one write never mix with
  // another's, and neither do writes to a pipe of up to 4 KiB.
  const std::string line =
      "quorvel-bridge log: " + utc_time_now() + " " + utf8::one_line(event) + "\n";
  (void)write_all(fd, {line});
}

std::string shown_url(std::string_view url) {
  std::string_view rest = url;
  std::string shown;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    shown.append(rest.substr(0, scheme_end + 3));
    rest.remove_prefix(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    const auto at = authority.rfind('@');
    shown.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
    rest.remove_prefix(authority.size());
  }
  const auto query = rest.find_first_of("?#");
  shown.append(rest.substr(0, query));
  if (query != std::string_view::npos) shown.append("?\xE2\x80\xA6");
  return shown;
}

}  // namespace quorvel::diagnostic_log
