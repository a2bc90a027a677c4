// Receives the answer to a POST or to the server stream's GET as it arrives
// and relays it to standard output, one whole JSON-RPC message per line.
#pragma once

#include <optional>
#include <string>

#include "core/http/client.h"
#include "src/proxy/event_stream.h"
#include "src/proxy/forward.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

class ReplySink : public http::BodySink {
 public:
  // What a successful answer may be relayed as: the answer to a POST
  // (event_stream_or_json), or the server stream's GET (event_stream_only).
  enum class Accept { event_stream_or_json, event_stream_only };

  // `message`: the client message a POST carried (its answered flag is set
  // here); none for the server stream.
  ReplySink(Shared& shared, Accept accept, Outgoing* message);

  bool on_head(const http::ResponseHead& head) override;
  bool on_body(std::string_view bytes) override;

  // The exchange is over: relays what is left. After `body_error` (the body
  // broke off) an unfinished event or body is dropped, never relayed cut.
  void finish(const std::optional<std::string>& body_error);

  bool is_event_stream() const { return mode_ == Mode::event_stream; }
  // The body of a status that is not a success (400 and above, and a
  // redirect answering a request) as text (lossy), empty when it was larger
  // than the text limit or broke off.
  std::string error_body() const;
  bool is_error() const { return mode_ == Mode::error_body; }

  // Why part of the reply could not be relayed (too large, not UTF-8, not
  // JSON), when that happened.
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  enum class Mode { ignore, event_stream, json, error_body };

  void relay(std::string text);
  void note_fault(std::string text);

  Shared& shared_;
  const Accept accept_;
  Outgoing* const message_;
  Mode mode_ = Mode::ignore;
  EventStreamParser events_;
  std::string collected_;
  bool overflowed_ = false;
  bool broke_off_ = false;
  std::optional<std::string> fault_;
};

// Whether a value the server sent may be stored and sent back as a header
// value (a Mcp-Session-Id, a protocol version): printable ASCII and tab only.
bool is_sendable_header_value(const std::string& value);

}  // namespace quorvel::proxy
