// Assembles a response head from the header lines libcurl reports one by one
// (the status line, each header, the blank line), skipping interim 1xx
// responses. Internal to the HTTP client.
#pragma once

#include <string_view>

#include "core/http/client.h"

namespace quorvel::http {

class HeadParser {
 public:
  // Takes one line, its CR LF included. Returns true when this line ended the
  // head of a final (non-1xx) response; lines after that (trailers) are
  // ignored.
  bool add_line(std::string_view line);

  bool complete() const { return complete_; }
  const ResponseHead& head() const { return head_; }

 private:
  ResponseHead head_;
  bool complete_ = false;
};

// The status code of a status line such as "HTTP/1.1 200 OK"; 0 when it has none.
int parse_status_line(std::string_view line);

}  // namespace quorvel::http
