#include "core/http/head_parser.h"

#include "core/http/header_text.h"

namespace quorvel::http {

int parse_status_line(std::string_view line) {
  const auto space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string_view::npos) return 0;
  const std::string_view code = line.substr(space + 1, 3);
  if (code.size() != 3) return 0;
  int status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool HeadParser::add_line(std::string_view line) {
  if (complete_) return false;
  if (line.starts_with("HTTP/")) {
    head_ = ResponseHead{parse_status_line(line), {}};
    return false;
  }
  if (trim_header_value(line).empty()) {
    // The end of a head. An interim response (100 Continue, 103 Early Hints)
    // is followed by the real one.
    if (head_.status >= 100 && head_.status < 200) return false;
    complete_ = true;
    return true;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous header's value.
    if (!head_.headers.empty()) {
      std::string& value = head_.headers.back().value;
      if (!value.empty()) value += ' ';
      value += trim_header_value(line);
    }
    return false;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  head_.headers.push_back(Header{std::string(line.substr(0, colon)),
                                 std::string(trim_header_value(line.substr(colon + 1)))});
  return false;
}

}  // namespace quorvel::http
