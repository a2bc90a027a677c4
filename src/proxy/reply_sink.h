// Receives the answer to a POST or to the server stream's GET as it arrives,
// relays what may be relayed to standard output (one whole JSON-RPC message
// per line), and judges the answer once.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "core/http/client.h"
#include "src/proxy/event_stream.h"
#include "src/proxy/forward_error.h"
#include "src/proxy/outgoing.h"
#include "src/proxy/shared.h"
#include "src/proxy/text_buffer.h"

namespace quorvel::proxy {

// Longest excerpt of an error body quoted in a failure message, in characters.
inline constexpr std::size_t kErrorExcerptChars = 300;

class ReplySink : public http::BodySink {
 public:
  // What a successful answer may be relayed as: the answer to a POST
  // (event_stream_or_json), or the server stream's GET (event_stream_only).
  enum class Accept { event_stream_or_json, event_stream_only };

  // `message`: the client message a POST carried (whether it is an initialize,
  // whose protocol version must be recorded, and the request the client waits
  // on, whose answered flag is set here); none for the server stream.
  //
  // For a 2026-07-28 message: no session id is taken from the answer; a 4xx
  // answer (401 aside) whose body is a JSON-RPC error carrying the request's
  // id is relayed as written (and counts as relayed, not refused); a tools/list reply teaches
  // Shared::modern.tool_headers its marks and loses its tools with invalid ones;
  // once the request is cancelled nothing more is relayed and reading stops.
  ReplySink(Shared& shared, Accept accept, Outgoing* message);

  bool on_head(const http::ResponseHead& head) override;
  bool on_body(std::string_view bytes) override;
  // Relays what is left: the end of an event stream, or the whole JSON body.
  // After `body_error` (the body broke off) an unfinished event or body is
  // dropped, never relayed cut.
  void on_end(const std::optional<std::string>& body_error) override;

  // Once the exchange produced a response: true when it was relayed (a status
  // below 400 with a body of an accepted type, or the server's own JSON-RPC
  // error refusing a 2026-07-28 request); false when nothing was relayed.
  bool relayed() const { return relayed_; }
  // Once the exchange produced a response: why it is no answer to the
  // message. Unauthorized for a 401 and insufficient_scope with the scopes
  // for a 403 whose challenge names the scopes the token lacks (nothing is
  // relayed: the message is tried again with another token); failed with
  // "upstream HTTP <status>: <excerpt>" for any other status of 400 or more,
  // or a redirect that was not followed answering a request, the excerpt
  // being the first kErrorExcerptChars characters of the body as text
  // (invalid UTF-8 replaced), empty when the body was larger than the text
  // limit or broke off. None for any other answer, and for a refusal whose
  // JSON-RPC error was relayed.
  const std::optional<ForwardError>& refusal() const { return refusal_; }
  // The status of the answer.
  int status() const { return status_; }
  bool is_event_stream() const { return mode_ == Mode::event_stream; }

  // Why part of a relayed answer could not be relayed (too large, not UTF-8,
  // not JSON), when that happened.
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  enum class Mode { ignore, event_stream, json, error_body };

  // Relays one message, written as one line: its line breaks become spaces in
  // place.
  void relay(std::span<char> bytes);
  // A 2026-07-28 request refused with a 4xx status: its body is relayed when
  // it is a JSON-RPC error carrying the request's id, named once, which lets the client
  // negotiate the version, re-list tools or see a method is unknown.
  void relay_error_body();
  // The message relayed in place of a 2026-07-28 tools/list reply `text`:
  // itself, or without the tools whose x-mcp-header marks are invalid. The
  // marks are learned on the way.
  std::optional<std::string> learn_tool_headers(std::string_view text);
  // Keeps `bytes` unless the body would pass `limit`; past it the body is
  // dropped, marked overflowed, and reading stops.
  bool collect(std::string_view bytes, std::size_t limit);
  void note_fault(std::string text);
  // refusal()'s failed message for the answer read so far.
  std::string error_message() const;

  Shared& shared_;
  const Accept accept_;
  Outgoing* const message_;
  bool relayed_ = false;
  std::optional<ForwardError> refusal_;
  int status_ = 0;
  Mode mode_ = Mode::ignore;
  EventStreamParser events_;
  TextBuffer collected_;
  bool overflowed_ = false;
  bool broke_off_ = false;
  std::optional<std::string> fault_;
};

}  // namespace quorvel::proxy
