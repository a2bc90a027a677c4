// Splits a server-sent event stream into the data of its events.
//
// Only "data:" fields matter: the id and retry fields, comments and anything
// else are ignored, and event ids are not kept (a new stream never resumes an
// old one). The event type is read only by a parser made with a TypedDispatch
// (the older HTTP+SSE transport names its events); every other parser ignores
// it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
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

  // Receives the type of each complete event ("message" when it named none,
  // as for an event stream in a browser) along with its data.
  using TypedDispatch = std::function<void(std::string_view type, std::span<char> data)>;
  explicit EventStreamParser(TypedDispatch dispatch, std::size_t max_bytes = kMaxReplyBytes);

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
  TypedDispatch typed_dispatch_;  // set instead of dispatch_ when types are read
  std::string event_type_;        // of the event being collected, when types are read
  const std::size_t max_bytes_;
  TextBuffer partial_line_;  // bytes after the last line feed
  TextBuffer event_data_;    // data of the event being collected
  Fault fault_ = Fault::none;
};

}  // namespace quorvel::proxy
