#include "src/proxy/forward.h"

#include "core/base/diagnostic_log.h"
#include "src/proxy/legacy_transport.h"
#include "src/proxy/message_label.h"
#include "src/proxy/reply_sink.h"
#include "src/proxy/server_stream.h"
#include "src/proxy/upstream_request.h"

namespace quorvel::proxy {

std::optional<ForwardError> forward(std::shared_ptr<Shared> shared, std::string_view body,
                                    const std::optional<std::string>& token, Outgoing& message) {
  if (uses_legacy_transport(*shared, message.facts)) {
    return forward_legacy(shared, body, token, message);
  }
  ReplySink sink(*shared, ReplySink::Accept::event_stream_or_json, &message);
  http::Request request = post_request(*shared, body, token, message.facts);
  request.cancel = message.cancel.get();
  if (diagnostic_log::enabled()) request.log_label = message_label(body, message.facts);
  auto exchange = http::Client().stream(request, sink);
  // A cancelled request is over for the client: nothing more is said of it.
  if (message.cancelled()) return std::nullopt;
  if (!exchange) return ForwardError::failed("request failed: " + exchange.error());

  if (auto refused = sink.refusal()) {
    if (refused->kind == ForwardError::Kind::failed &&
        falls_back(*shared, message.facts, sink.status())) {
      return forward_legacy(shared, body, token, message, std::move(*refused));
    }
    return refused;
  }
  if (message.facts.is_initialize) start_server_stream_once(shared);

  // A request the client waits on is answered exactly once: by the server's
  // reply, or else by the error that says why there was none.
  if (!message.unanswered()) return std::nullopt;
  if (exchange->body_error) return ForwardError::failed("request failed: " + *exchange->body_error);
  if (const auto& fault = sink.fault()) return ForwardError::failed(*fault);
  if (sink.is_event_stream()) {
    return ForwardError::failed("upstream event stream ended without a reply to the request");
  }
  return std::nullopt;
}

}  // namespace quorvel::proxy
