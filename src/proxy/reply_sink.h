// Receives the answer to a POST or to the server stream's GET as it arrives
// and relays it to standard output.
#pragma once

#include <optional>
#include <string>

#include "core/http/client.h"
#include "src/proxy/event_stream.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

class ReplySink : public http::BodySink {
 public:
  // What a successful answer may be relayed as: the answer to a POST
  // (event_stream_or_json), or the server stream's GET (event_stream_only).
  enum class Accept { event_stream_or_json, event_stream_only };

  // `is_initialize`: the answer is the reply to an initialize request, whose
  // protocol version must be recorded.
  ReplySink(Shared& shared, bool is_initialize, Accept accept);

  bool on_head(const http::ResponseHead& head) override;
  bool on_body(std::string_view bytes) override;

  // The exchange is over (normally or not): relays what is left.
  void finish(const std::optional<std::string>& body_error);

  bool is_event_stream() const { return mode_ == Mode::event_stream; }
  // For an error status: the body as text (lossy), empty when it was larger
  // than the text limit or broke off.
  std::string error_body() const;

 private:
  enum class Mode { ignore, event_stream, json, error_body };

  void relay(std::string text);

  Shared& shared_;
  const bool is_initialize_;
  const Accept accept_;
  Mode mode_ = Mode::ignore;
  EventStreamParser events_;
  std::string collected_;
  bool overflowed_ = false;
  bool broke_off_ = false;
};

// Whether a Mcp-Session-Id value may be stored and sent back: printable ASCII
// and tab only.
bool is_usable_session_id(const std::string& value);

}  // namespace quorvel::proxy
