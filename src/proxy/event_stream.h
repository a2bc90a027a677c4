// Splits a server-sent event stream into the data of its events.
//
// Only "data:" fields matter: the event type, id and retry fields, comments and
// anything else are ignored, and event ids are not kept (a new stream never
// resumes an old one).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::proxy {

class EventStreamParser {
 public:
  // `dispatch` receives the data of each complete event: the values of its
  // data lines joined by "\n", unchecked (not parsed as JSON).
  explicit EventStreamParser(std::function<void(std::string)> dispatch);

  // Feeds the next bytes of the stream, split anywhere. Returns false once a
  // line turned out not to be UTF-8: the stream is unreadable from there on,
  // and further bytes are ignored.
  bool feed(std::string_view bytes);

  // The stream has ended (or broken off): an unfinished last line is taken as
  // a line, and data collected for an event the server did not finish is still
  // dispatched.
  void finish();

 private:
  void take_line(std::string_view line);

  std::function<void(std::string)> dispatch_;
  std::string partial_line_;  // bytes after the last line feed
  std::string event_data_;    // data of the event being collected
  bool broken_ = false;
};

}  // namespace quorvel::proxy
