#include "src/proxy/event_stream.h"

#include "core/base/utf8.h"

namespace quorvel::proxy {
namespace {

constexpr std::string_view kDataField = "data:";
constexpr std::string_view kEventField = "event:";
constexpr std::string_view kDefaultEventType = "message";
// Longest event type kept: the names that matter are a few letters long.
constexpr std::size_t kMaxEventTypeBytes = 64;

}  // namespace

EventStreamParser::EventStreamParser(std::function<void(std::span<char>)> dispatch,
                                     std::size_t max_bytes)
    : dispatch_(std::move(dispatch)), max_bytes_(max_bytes) {}

EventStreamParser::EventStreamParser(TypedDispatch dispatch, std::size_t max_bytes)
    : typed_dispatch_(std::move(dispatch)), max_bytes_(max_bytes) {}

bool EventStreamParser::break_with(Fault fault) {
  fault_ = fault;
  partial_line_.release();
  event_data_.release();
  return false;
}

bool EventStreamParser::feed(std::string_view bytes) {
  while (fault_ == Fault::none && !bytes.empty()) {
    const std::size_t newline = bytes.find('\n');
    const std::size_t taken = newline == std::string_view::npos ? bytes.size() : newline;
    if (taken > max_bytes_ - partial_line_.size()) return break_with(Fault::too_large);
    if (newline == std::string_view::npos) {
      partial_line_.append(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, newline);
    bytes.remove_prefix(newline + 1);
    if (!partial_line_.empty()) {
      partial_line_.append(line);
      TextBuffer whole = std::move(partial_line_);
      if (!whole.empty() && whole.back() == '\r') whole.pop_back();
      take_line(whole.view(), &whole);
    } else {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      take_line(line);
    }
  }
  return fault_ == Fault::none;
}

void EventStreamParser::finish() {
  if (fault_ != Fault::none) return;
  if (!partial_line_.empty()) {
    // A last line without a line feed keeps a carriage return it ends with: only
    // "\r\n" is a line ending.
    TextBuffer last = std::move(partial_line_);
    take_line(last.view(), &last);
  }
  if (fault_ == Fault::none && !event_data_.empty()) dispatch_event();
}

void EventStreamParser::abandon() {
  partial_line_.release();
  event_data_.release();
  event_type_.clear();
}

void EventStreamParser::dispatch_event() {
  // Its memory goes with the event, and the next one starts afresh.
  TextBuffer data = std::move(event_data_);
  if (typed_dispatch_) {
    const std::string type = std::move(event_type_);
    event_type_.clear();
    typed_dispatch_(type.empty() ? kDefaultEventType : std::string_view(type), data.span());
    return;
  }
  dispatch_(data.span());
}

void EventStreamParser::take_line(std::string_view line, TextBuffer* owner) {
  if (!utf8::is_valid(line)) {
    break_with(Fault::not_utf8);
    return;
  }
  if (line.empty()) {
    if (!event_data_.empty()) dispatch_event();
    // An event without data is no event, and its type ends with it.
    event_type_.clear();
    return;
  }
  if (line.substr(0, kDataField.size()) != kDataField) {
    if (typed_dispatch_ && line.substr(0, kEventField.size()) == kEventField) {
      std::string_view type = line.substr(kEventField.size());
      if (!type.empty() && type.front() == ' ') type.remove_prefix(1);
      // A type is a short name; a longer one is kept cut, never grown without bound.
      event_type_.assign(type.substr(0, kMaxEventTypeBytes));
    }
    return;
  }
  std::string_view value = line.substr(kDataField.size());
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  // A line feed goes only between values, so empty data lines at the start of
  // an event add nothing and an event of only empty values is not dispatched.
  const std::size_t separator = event_data_.empty() ? 0 : 1;
  if (value.size() + separator > max_bytes_ - event_data_.size()) {
    break_with(Fault::too_large);
    return;
  }
  if (separator == 0 && owner != nullptr) {
    // The first value of an event becomes its data where it lies: a message of
    // many MiB usually arrives as one data line.
    const char* start = owner->view().data();
    owner->keep(static_cast<std::size_t>(value.data() - start),
                static_cast<std::size_t>(value.data() + value.size() - start));
    event_data_ = std::move(*owner);
    return;
  }
  if (separator != 0) event_data_.push_back('\n');
  event_data_.append(value);
}

}  // namespace quorvel::proxy
