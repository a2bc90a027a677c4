#include "src/proxy/legacy_transport.h"

#include <algorithm>
#include <span>
#include <utility>

#include "core/base/utf8.h"
#include "core/http/client.h"
#include "core/http/same_origin.h"
#include "src/proxy/event_stream.h"
#include "src/proxy/reply_sink.h"
#include "src/proxy/thread_pool.h"
#include "src/proxy/upstream_request.h"

namespace quorvel::proxy {
namespace {

using Refusal = LegacySession::Refusal;

constexpr int kAccepted = 202;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;

// Of an error body, no more is kept than an excerpt can quote.
constexpr std::size_t kErrorBodyBytes = 4 * kErrorExcerptChars;

// The GET that opens the event stream. It carries no session id and no
// protocol version: on this transport the session lives in the endpoint URL.
http::Request event_stream_request(const Shared& shared, const std::optional<std::string>& token) {
  http::Request request;
  request.method = "GET";
  request.url = shared.url;
  request.headers = {{"Accept", "text/event-stream"}};
  add_authorization(request, token);
  add_fixed_headers(request, shared);
  return request;
}

// The POST of one message to the endpoint the stream named.
http::Request message_request(const Shared& shared, const std::string& endpoint,
                              std::string_view body, const std::optional<std::string>& token) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  add_authorization(request, token);
  add_fixed_headers(request, shared);
  request.lent_body = body;
  return request;
}

// Reads the event stream: its endpoint event, then the server's messages.
class LegacyStreamSink : public http::BodySink {
 public:
  LegacyStreamSink(Shared& shared, std::uint64_t stream)
      : shared_(shared),
        stream_(stream),
        events_([this](std::string_view type, std::span<char> data) { on_event(type, data); }) {}

  bool on_head(const http::ResponseHead& head) override {
    status_ = head.status;
    if (head.status == 401) {
      shared_.legacy.refused(stream_, Refusal{ForwardError::unauthorized()});
      return false;
    }
    if (head.status >= 300) {
      error_status_ = true;
      return true;  // for the excerpt of the error
    }
    const std::string media_type = head.media_type();
    if (!media_type.starts_with("text/event-stream")) {
      shared_.legacy.refused(
          stream_, Refusal::no_stream("upstream HTTP " + std::to_string(head.status) +
                                      " is not an event stream: " + utf8::quote(media_type)));
      return false;
    }
    return true;
  }

  bool on_body(std::string_view bytes) override {
    if (error_status_) {
      error_body_.append(bytes.substr(0, kErrorBodyBytes - error_body_.size()));
      return error_body_.size() < kErrorBodyBytes;
    }
    return events_.feed(bytes) && !stopped_;
  }

  void on_end(const std::optional<std::string>& body_error) override {
    if (error_status_) {
      const std::string excerpt = utf8::decode_lossy(error_body_);
      shared_.legacy.refused(
          stream_,
          Refusal::no_stream("upstream HTTP " + std::to_string(status_) + ": " +
                             std::string(utf8::prefix_chars(excerpt, kErrorExcerptChars))));
      return;
    }
    if (stopped_) return;
    if (body_error) {
      events_.abandon();
    } else {
      events_.finish();
    }
  }

 private:
  void on_event(std::string_view type, std::span<char> data) {
    if (stopped_) return;
    if (type == "endpoint") return take_endpoint(std::string_view(data.data(), data.size()));
    if (type == "message") relay(data);
  }

  void take_endpoint(std::string_view reference) {
    if (endpoint_known_) return;  // the first one counts
    auto endpoint = http::resolve_on_same_origin(shared_.url, utf8::trim(reference));
    if (!endpoint) {
      // The messages would carry the user's token to wherever it points.
      stopped_ = true;
      shared_.legacy.refused(
          stream_, Refusal{ForwardError::failed("refusing the event stream's endpoint " +
                                                utf8::quote(reference) + ": " + endpoint.error())});
      return;
    }
    endpoint_known_ = true;
    shared_.legacy.opened(stream_, std::move(*endpoint));
  }

  // One message of the server, written as one line when it is one JSON-RPC
  // message; a reply wakes the request waiting for it.
  void relay(std::span<char> bytes) {
    const std::string_view text(bytes.data(), bytes.size());
    auto facts = read_message(text);
    if (!facts) return;  // standard output carries only whole JSON-RPC messages
    if (facts->line_breaks) {
      std::replace_if(
          bytes.begin(), bytes.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    }
    shared_.write_line(text);
    if (!facts->has_method && facts->id && !facts->id->is_null()) {
      shared_.legacy.reply_written(*facts->id);
    }
  }

  Shared& shared_;
  const std::uint64_t stream_;
  EventStreamParser events_;
  int status_ = 0;
  bool error_status_ = false;
  std::string error_body_;
  bool endpoint_known_ = false;
  bool stopped_ = false;
};

void run_stream(const std::shared_ptr<Shared>& shared, const std::optional<std::string>& token,
                std::uint64_t stream) {
  LegacyStreamSink sink(*shared, stream);
  auto exchange = http::Client().stream(event_stream_request(*shared, token), sink);
  if (!exchange) {
    shared->legacy.refused(stream, Refusal::no_stream("request failed: " + exchange.error()));
  }
  shared->legacy.ended(stream);
}

// The error of a POST to the endpoint, when it failed.
std::optional<ForwardError> post_failure(const Result<http::StreamEnd>& exchange,
                                         const ReplySink& sink, const Outgoing& message) {
  if (!exchange) return ForwardError::failed("request failed: " + exchange.error());
  if (const auto& refused = sink.refusal()) return refused;
  // A body meant as the reply that broke off or could not be relayed. A 202
  // is only the receipt (some servers label its "Accepted" as JSON): the
  // reply comes on the stream.
  if (message.facts.expects_reply() && !message.answered && sink.relayed() &&
      sink.status() != kAccepted) {
    if (exchange->body_error) {
      return ForwardError::failed("request failed: " + *exchange->body_error);
    }
    if (const auto& fault = sink.fault()) return ForwardError::failed(*fault);
  }
  return std::nullopt;
}

}  // namespace

bool falls_back(const Shared& shared, const MessageFacts& facts, int status) {
  return !facts.modern && facts.is_initialize && !shared.stream_started.load() &&
         (status == kNotFound || status == kMethodNotAllowed);
}

bool uses_legacy_transport(const Shared& shared, const MessageFacts& facts) {
  return !facts.modern && shared.legacy.chosen();
}

std::optional<ForwardError> forward_legacy(const std::shared_ptr<Shared>& shared,
                                           std::string_view body,
                                           const std::optional<std::string>& token,
                                           Outgoing& message,
                                           const std::optional<ForwardError>& refused_initialize) {
  auto endpoint = shared->legacy.endpoint([&](std::uint64_t stream) {
    return spawn_detached(
        [handle = shared, token, stream]() { run_stream(handle, token, stream); });
  });
  if (const auto* refusal = std::get_if<Refusal>(&endpoint)) {
    // A server that speaks neither transport: the client learns what its
    // initialize was answered.
    if (refusal->no_event_stream && refused_initialize) return *refused_initialize;
    return refusal->error;
  }
  const auto& open = std::get<LegacySession::Endpoint>(endpoint);

  std::shared_ptr<LegacySession::Waiter> waiter;
  if (message.facts.expects_reply()) {
    waiter = shared->legacy.expect_reply(open.stream, *message.facts.id);
  }
  ReplySink sink(*shared, ReplySink::Accept::event_stream_or_json, &message);
  const auto exchange =
      http::Client().stream(message_request(*shared, open.url, body, token), sink);
  const auto failure = post_failure(exchange, sink, message);
  if (failure || !waiter || message.answered) {
    if (waiter) shared->legacy.forget(waiter);
    return failure;
  }
  if (shared->legacy.await(waiter)) {
    message.answered = true;
    return std::nullopt;
  }
  return ForwardError::failed("upstream event stream ended without a reply to the request");
}

}  // namespace quorvel::proxy
