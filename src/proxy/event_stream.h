// Splits a server-sent event stream into the data of its events.
//
// Only "data:" fields matter: the event type, id and retry fields, comments and
// anything else are ignored, and event ids are not kept (a new stream never
// resumes an old one).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "src/proxy/limits.h"
#include "src/proxy/text_buffer.h"

namespace quorvel::proxy {

class EventStreamParser {
 public:
  // Why the stream became unreadable.
  enum class Fault { none, not_utf8, too_large };

  // `dispatch` receives the data of each complete event: the values of its
  // data lines joined by "\n", which it may change in place; they are freed
  // when it returns. `max_bytes` bounds a line and the data of one event.
  explicit EventStreamParser(std::function<void(std::span<char>)> dispatch,
                             std::size_t max_bytes = kMaxReplyBytes);

  // Feeds the next bytes of the stream, split anywhere. Returns false once a
  // line turned out not to be UTF-8 or a line or event grew past the limit:
  // the stream is unreadable from there on, further bytes are ignored and the
  // unfinished event is dropped.
  bool feed(std::string_view bytes);

  // The stream has ended cleanly: an unfinished last line is taken as a line,
  // and data collected for an event the server did not finish with an empty
  // line is still dispatched. After a fault nothing more is dispatched.
  void finish();

  // The stream broke off (a read failure): the unfinished event is dropped, as
  // its data may be cut anywhere.
  void abandon();

  Fault fault() const { return fault_; }

 private:
  // `owner`, when given, holds `line` and may give up its memory for it.
  void take_line(std::string_view line, TextBuffer* owner = nullptr);
  void dispatch_event();
  bool break_with(Fault fault);

  std::function<void(std::span<char>)> dispatch_;
  const std::size_t max_bytes_;
  TextBuffer partial_line_;  // bytes after the last line feed
  TextBuffer event_data_;    // data of the event being collected
  Fault fault_ = Fault::none;
};

}  // namespace quorvel::proxy
