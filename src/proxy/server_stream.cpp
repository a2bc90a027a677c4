#include "src/proxy/server_stream.h"

#include <string>
#include <thread>

#include "core/http/client.h"
#include "src/proxy/reply_sink.h"

namespace quorvel::proxy {
namespace {

http::Request build_get(const Shared& shared, const std::string& token) {
  http::Request request;
  request.method = "GET";
  request.url = shared.url;
  request.headers = {
      {"Accept", "text/event-stream"},
      {"Authorization", "Bearer " + token},
  };
  // No protocol version and no Last-Event-ID: a new stream never resumes an
  // old one.
  if (auto id = shared.session_id()) request.headers.push_back({"Mcp-Session-Id", std::move(*id)});
  return request;
}

}  // namespace

void start_server_stream(std::shared_ptr<Shared> shared) {
  int failed_connects = 0;
  for (;;) {
    // Never interactive: a background stream must not open a browser.
    auto token = shared->auth.access_token(/*interactive=*/false);
    if (!token) return;

    ReplySink sink(*shared, ReplySink::Accept::event_stream_only, /*message=*/nullptr);
    auto exchange = http::Client().stream(build_get(*shared, *token), sink);
    if (!exchange) {
      std::this_thread::sleep_for(kStreamConnectRetryPause);
      if (++failed_connects >= kStreamMaxConnectFailures) return;
      continue;
    }
    if (exchange->head.status >= 400 || !sink.is_event_stream()) return;
    sink.finish(exchange->body_error);
    failed_connects = 0;
    std::this_thread::sleep_for(kStreamReopenPause);
  }
}

}  // namespace quorvel::proxy
