#include "src/proxy/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/file_io.h"
#include "core/base/utf8.h"

namespace quorvel::proxy {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Lines this long leave in the buffer itself rather than as a copy: the
// buffer's memory goes with the message and is freed when it is done, and
// reading goes on in a fresh, small buffer.
constexpr std::size_t kHandOverLineBytes = 64 * 1024;

}  // namespace

Result<std::optional<std::string>> LineReader::next() {
  for (;;) {
    const std::size_t newline = buffer_.find('\n', std::max(start_, scanned_));
    if (newline != std::string::npos || (at_end_ && start_ < buffer_.size())) {
      const std::size_t end = newline == std::string::npos ? buffer_.size() : newline;
      const std::size_t next = newline == std::string::npos ? end : end + 1;
      std::string line;
      if (end - start_ < kHandOverLineBytes) {
        line = buffer_.substr(start_, end - start_);
        start_ = next;
      } else {
        std::string rest = buffer_.substr(next);
        line = std::move(buffer_);
        line.resize(end);
        line.erase(0, start_);
        buffer_ = std::move(rest);
        start_ = 0;
        scanned_ = 0;
      }
      if (newline != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      if (!utf8::is_valid(line)) return fail("stream did not contain valid UTF-8");
      return std::optional<std::string>(std::move(line));
    }
    if (at_end_) return std::optional<std::string>();
    // Drop what was handed out once per read rather than once per line, so
    // many short lines in one read cost no repeated moves.
    buffer_.erase(0, start_);
    start_ = 0;
    scanned_ = buffer_.size();
    // Read into a chunk of its own and append only what came: growing the
    // string by a whole chunk first would zero 64 KiB for every short line.
    if (chunk_ == nullptr) chunk_ = std::make_unique_for_overwrite<char[]>(kReadChunkBytes);
    const ssize_t n = ::read(fd_, chunk_.get(), kReadChunkBytes);
    if (n > 0) buffer_.append(chunk_.get(), static_cast<std::size_t>(n));
    if (n == 0) at_end_ = true;
    if (n < 0 && errno != EINTR) return fail(system_error_text(errno));
  }
}

}  // namespace quorvel::proxy
