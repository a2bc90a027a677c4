// Reads the client's messages from standard input, a line of UTF-8 text each.
#pragma once

#include <cstddef>
#include <optional>

#include "core/base/result.h"
#include "src/proxy/message_facts.h"
#include "src/proxy/text_buffer.h"

namespace quorvel::proxy {

// A line and what the one pass over it that vouched for its UTF-8 found.
struct ClientLine {
  TextBuffer text;
  LineScan scan;
};

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its "\n" (and a "\r" just before it); a last line
  // without "\n" still counts. None at end of input. Fails with the operating
  // system's text, or "stream did not contain valid UTF-8". Lines have no
  // length limit: a long one grows in place (realloc), never by copies. The
  // UTF-8 check is the scan of the message (scan_client_line), whose findings
  // come with the line.
  Result<std::optional<ClientLine>> next();

 private:
  int fd_;
  TextBuffer buffer_;
  std::size_t start_ = 0;    // where the unread part of buffer_ begins
  std::size_t scanned_ = 0;  // offset up to which buffer_ is known to hold no "\n"
  bool at_end_ = false;
};

}  // namespace quorvel::proxy
