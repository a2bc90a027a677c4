#include "src/proxy/forward.h"

#include "src/proxy/reply_sink.h"
#include "src/proxy/server_stream.h"
#include "src/proxy/upstream_request.h"

namespace quorvel::proxy {

std::string ForwardError::text() const {
  return kind == Kind::unauthorized ? "unauthorized (HTTP 401)" : message;
}

std::optional<ForwardError> forward(std::shared_ptr<Shared> shared, const std::string& body,
                                    const std::string& token, bool is_initialize) {
  ReplySink sink(*shared, is_initialize, ReplySink::Accept::event_stream_or_json);
  auto exchange = http::Client().stream(post_request(*shared, body, token), sink);
  if (!exchange) return ForwardError::failed("request failed: " + exchange.error());

  switch (sink.verdict()) {
    case ReplySink::Verdict::unauthorized:
      return ForwardError::unauthorized();
    case ReplySink::Verdict::error_status:
      return ForwardError::failed(sink.error_message());
    case ReplySink::Verdict::relayed:
    case ReplySink::Verdict::not_relayed:
      break;
  }
  if (is_initialize) start_server_stream_once(shared);
  return std::nullopt;
}

}  // namespace quorvel::proxy
