#include "src/proxy/forward.h"

#include "core/base/utf8.h"
#include "core/http/client.h"
#include "core/json/reader.h"
#include "src/proxy/detached_thread.h"
#include "src/proxy/reply_sink.h"
#include "src/proxy/server_stream.h"
#include "src/report.h"

namespace quorvel::proxy {
namespace {

http::Request build_post(const Shared& shared, const std::string& body, const std::string& token) {
  http::Request request;
  request.method = "POST";
  request.url = shared.url;
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
      {"Authorization", "Bearer " + token},
  };
  if (auto id = shared.session_id()) request.headers.push_back({"Mcp-Session-Id", std::move(*id)});
  if (auto version = shared.protocol_version()) {
    request.headers.push_back({"MCP-Protocol-Version", std::move(*version)});
  }
  request.body = body;
  return request;
}

// Only the first thread to see a successful initialize starts the stream.
void start_server_stream_once(const std::shared_ptr<Shared>& shared) {
  if (shared->stream_started.exchange(true)) return;
  if (!spawn_detached([handle = shared]() { start_server_stream(handle); })) {
    report_error("failed to spawn thread");
  }
}

}  // namespace

std::string ForwardError::text() const {
  return kind == Kind::unauthorized ? "unauthorized (HTTP 401)" : message;
}

std::optional<ForwardError> forward(std::shared_ptr<Shared> shared, const std::string& body,
                                    const std::string& token, Outgoing& message) {
  const http::Request request = build_post(*shared, body, token);
  ReplySink sink(*shared, ReplySink::Accept::event_stream_or_json, &message);
  auto exchange = http::Client().stream(request, sink);
  if (!exchange) return ForwardError::failed("request failed: " + exchange.error());

  const int status = exchange->head.status;
  const std::string status_text = "upstream HTTP " + std::to_string(status) + ": ";
  if (status == 401) return ForwardError::unauthorized();
  sink.finish(exchange->body_error);
  if (sink.is_error()) {
    return ForwardError::failed(
        status_text + std::string(utf8::prefix_chars(sink.error_body(), kErrorExcerptChars)));
  }
  if (message.is_initialize) start_server_stream_once(shared);

  // A request the client waits on is answered exactly once: by the server's
  // reply, or else by the error that says why there was none.
  if (!message.awaited_id || message.answered) return std::nullopt;
  if (exchange->body_error) return ForwardError::failed("request failed: " + *exchange->body_error);
  if (const auto& fault = sink.fault()) return ForwardError::failed(*fault);
  if (sink.is_event_stream()) {
    return ForwardError::failed("upstream event stream ended without a reply to the request");
  }
  return std::nullopt;
}

void note_initialize_result(Shared& shared, std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return;
  const auto result = message->find("result");
  if (result == message->end() || !result->is_object()) return;
  const auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string()) return;
  // It goes back in a header of every later POST: a value that cannot be
  // sent (a line break would end the header) is not taken.
  std::string value = version->get<std::string>();
  if (!is_sendable_header_value(value)) return;
  shared.set_protocol_version(std::move(value));
}

}  // namespace quorvel::proxy
