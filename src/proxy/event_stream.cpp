#include "src/proxy/event_stream.h"

#include "core/base/utf8.h"

namespace quorvel::proxy {
namespace {

constexpr std::string_view kDataField = "data:";

}  // namespace

EventStreamParser::EventStreamParser(std::function<void(std::string)> dispatch)
    : dispatch_(std::move(dispatch)) {}

bool EventStreamParser::feed(std::string_view bytes) {
  while (!broken_ && !bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      partial_line_.append(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, newline);
    bytes.remove_prefix(newline + 1);
    if (!partial_line_.empty()) {
      partial_line_.append(line);
      std::string whole = std::move(partial_line_);
      partial_line_.clear();
      if (!whole.empty() && whole.back() == '\r') whole.pop_back();
      take_line(whole);
    } else {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      take_line(line);
    }
  }
  return !broken_;
}

void EventStreamParser::finish() {
  if (!broken_ && !partial_line_.empty()) {
    // A last line without a line feed keeps a carriage return it ends with: only
    // "\r\n" is a line ending.
    std::string last = std::move(partial_line_);
    partial_line_.clear();
    take_line(last);
  }
  if (!event_data_.empty()) {
    dispatch_(std::move(event_data_));
    event_data_.clear();
  }
}

void EventStreamParser::take_line(std::string_view line) {
  if (!utf8::is_valid(line)) {
    broken_ = true;
    return;
  }
  if (line.empty()) {
    if (!event_data_.empty()) {
      dispatch_(std::move(event_data_));
      event_data_.clear();
    }
    return;
  }
  if (line.substr(0, kDataField.size()) != kDataField) return;
  std::string_view value = line.substr(kDataField.size());
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // A line feed goes only between values, so empty data lines at the start of
  // an event add nothing and an event of only empty values is not dispatched.
  if (!event_data_.empty()) event_data_.push_back('\n');
  event_data_.append(value);
}

}  // namespace quorvel::proxy
