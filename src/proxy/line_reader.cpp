#include "src/proxy/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>

#include "core/base/file_io.h"

namespace quorvel::proxy {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Lines this long leave in the buffer itself rather than as a copy: the
// buffer's memory goes with the message and is freed when it is done, and
// reading goes on in a fresh, small buffer.
constexpr std::size_t kHandOverLineBytes = 64 * 1024;

}  // namespace

Result<std::optional<ClientLine>> LineReader::next() {
  for (;;) {
    const std::string_view held = buffer_.view();
    const std::size_t newline = held.find('\n', std::max(start_, scanned_));
    if (newline != std::string_view::npos || (at_end_ && start_ < held.size())) {
      const std::size_t end = newline == std::string_view::npos ? held.size() : newline;
      const std::size_t next = newline == std::string_view::npos ? end : end + 1;
      TextBuffer line;
      if (end - start_ < kHandOverLineBytes) {
        line.reserve(end - start_);
        line.append(held.substr(start_, end - start_));
        start_ = next;
      } else {
        TextBuffer rest;
        rest.append(held.substr(next));
        line = std::move(buffer_);
        line.keep(start_, end);
        buffer_ = std::move(rest);
        start_ = 0;
        scanned_ = 0;
      }
      if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      LineScan scan = scan_client_line(line.view());
      if (!scan.valid_utf8) return fail("stream did not contain valid UTF-8");
      return std::optional<ClientLine>(ClientLine{std::move(line), std::move(scan)});
    }
    if (at_end_) return std::optional<ClientLine>();
    // Drop what was handed out once per read rather than once per line, so
    // many short lines in one read cost no repeated moves.
    buffer_.keep(start_, buffer_.size());
    start_ = 0;
    scanned_ = buffer_.size();
    // Read straight into the buffer's free room: a long line grows where it
    // lies (realloc moves a large block by remapping it) instead of being
    // copied into a buffer twice the size at each doubling, and no byte is
    // copied from a separate read buffer either.
    // All the room there is: past 64 KiB once a long line has grown the
    // buffer, so that a MiB-sized pipe is emptied in one read.
    const std::span<char> room = buffer_.room(kReadChunkBytes);
    const ssize_t n = ::read(fd_, room.data(), room.size());
    if (n > 0) buffer_.grow(static_cast<std::size_t>(n));
    if (n == 0) at_end_ = true;
    if (n < 0 && errno != EINTR) return fail(system_error_text(errno));
  }
}

}  // namespace quorvel::proxy
