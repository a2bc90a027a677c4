/*
 * Takes a login's redirect from lines of text read from a descriptor, beside the listener that
 * waits for it. Each wait polls once, adds at most one read to a buffer kept between calls, and
 * judges the complete lines until one gives a verdict. A line without a query or with the wrong
 * state is reported and passed over, so another can be pasted.
 */
#include "src/auth/login/paste_back.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/base/utf8.h"
#include "src/report.h"

namespace quorvel::auth {
namespace {

// A redirect address is a few hundred bytes; a "line" longer than this is not
// one, and holding it would only grow memory.
constexpr std::size_t kMaxLineBytes = 16 * 1024;

}  // namespace

// Accepts a full address, a path starting with kCallbackPrefix, "?code=a&state=b" or a bare
// "code=a&state=b"; the last two give the same result.
std::optional<std::string> pasted_query(std::string_view line) {
  const std::string text = utf8::decode_lossy(line);
  std::string_view rest = utf8::trim(text);
  if (rest.empty()) return std::nullopt;
  if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    const auto path = rest.find('/', scheme_end + 3);
    if (path == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(path);
  }
  if (rest.starts_with(kCallbackPrefix)) return std::string(rest.substr(kCallbackPrefix.size()));
  if (rest.starts_with('/')) return std::nullopt;
  if (rest.starts_with('?')) return std::string(rest.substr(1));
  if (rest.find('=') != std::string_view::npos) return std::string(rest);
  return std::nullopt;
}

std::optional<CallbackVerdict> PastedRedirect::judge_line(std::string_view line,
                                                          std::string_view expected_state) {
  const auto query = pasted_query(line);
  if (!query) {
    report_error(kPasteHint);
    return std::nullopt;
  }
  CallbackVerdict verdict = judge_callback_query(*query, expected_state);
  if (verdict.kind == CallbackVerdict::Kind::state_mismatch) {
    report_error(kPasteMismatch);
    return std::nullopt;
  }
  return verdict;
}

std::optional<CallbackVerdict> PastedRedirect::wait(std::chrono::milliseconds limit,
                                                    std::string_view expected_state) {
  // After end of input poll would report ready at once, so sleeping out the limit keeps a looping
  // caller from spinning.
  if (ended_) {
    std::this_thread::sleep_for(limit);
    return std::nullopt;
  }
  pollfd input{fd_, POLLIN, 0};
  const int ready = ::poll(&input, 1, static_cast<int>(limit.count()));
  if (ready <= 0) return std::nullopt;  // nothing yet, or interrupted
  char buffer[4096];
  const ssize_t count = ::read(fd_, buffer, sizeof buffer);
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
  if (count <= 0) {
    // End of input (or a terminal gone): the listener waits on alone.
    ended_ = true;
    return std::nullopt;
  }
  pending_.append(buffer, static_cast<std::size_t>(count));
  std::size_t newline;
  while ((newline = pending_.find('\n')) != std::string::npos) {
    const std::string line = pending_.substr(0, newline);
    // Removed before judging, so a line that gives a verdict is not judged again by a later call.
    pending_.erase(0, newline + 1);
    if (auto verdict = judge_line(line, expected_state)) return verdict;
  }
  // Only an unfinished line is left by now, so the cap does not drop complete lines still to be
  // judged.
  if (pending_.size() > kMaxLineBytes) {
    pending_.clear();
    report_error(kPasteHint);
  }
  return std::nullopt;
}

}  // namespace quorvel::auth
