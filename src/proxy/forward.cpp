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
                                    const std::string& token, bool is_initialize) {
  const http::Request request = build_post(*shared, body, token);
  ReplySink sink(*shared, is_initialize, ReplySink::Accept::event_stream_or_json);
  auto exchange = http::Client().stream(request, sink);
  if (!exchange) return ForwardError::failed("request failed: " + exchange.error());

  const int status = exchange->head.status;
  if (status == 401) return ForwardError::unauthorized();
  sink.finish(exchange->body_error);
  if (status >= 400) {
    return ForwardError::failed(
        "upstream HTTP " + std::to_string(status) + ": " +
        std::string(utf8::prefix_chars(sink.error_body(), kErrorExcerptChars)));
  }
  if (is_initialize) start_server_stream_once(shared);
  return std::nullopt;
}

void note_initialize_result(Shared& shared, std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return;
  const auto result = message->find("result");
  if (result == message->end() || !result->is_object()) return;
  const auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string()) return;
  shared.set_protocol_version(version->get<std::string>());
}

}  // namespace quorvel::proxy
