#include "core/http/client.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "core/base/diagnostic_log.h"
#include "core/http/exchange.h"
#include "core/http/exchange_log.h"
#include "core/http/failure.h"
#include "core/http/redirect.h"
#include "core/http/trust_store.h"

namespace quorvel::http {
namespace {

// Collects a body for fetch(), up to kMaxTextBodyBytes.
class CollectingSink : public BodySink {
 public:
  bool on_head(const ResponseHead&) override { return true; }
  bool on_body(std::string_view bytes) override {
    if (bytes.size() > kMaxTextBodyBytes - body_.size()) {
      too_large_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }

  bool too_large() const { return too_large_; }
  std::string take_body() { return std::move(body_); }

 private:
  std::string body_;
  bool too_large_ = false;
};

std::shared_ptr<const TrustStore> trust_for(const ClientOptions& options) {
  return options.extra_trusted_roots_pem.empty()
             ? TrustStore::compiled_in()
             : TrustStore::with_extra(options.extra_trusted_roots_pem);
}

// What Client() uses: one trust store (and so one TLS session cache) and one
// route for the whole process.
struct ProcessOptions {
  std::shared_ptr<const TrustStore> trust = TrustStore::compiled_in();
  std::shared_ptr<const ProxySettings> proxy = std::make_shared<const ProxySettings>();
};

ProcessOptions& process_options() {
  static ProcessOptions options;
  return options;
}

}  // namespace

Client::Client() : trust_(process_options().trust), proxy_(process_options().proxy) {}

Client::Client(ClientOptions options)
    : trust_(trust_for(options)),
      proxy_(std::make_shared<const ProxySettings>(std::move(options.proxy))) {}

void set_process_options(ClientOptions options) {
  ProcessOptions& current = process_options();
  current.trust = trust_for(options);
  current.proxy = std::make_shared<const ProxySettings>(std::move(options.proxy));
}

Result<StreamEnd> Client::stream(const Request& request, BodySink& sink) const {
  if (diagnostic_log::enabled()) {
    return stream_logged(request, sink, [this](const Request& logged, BodySink& counting) {
      return stream_hops(logged, counting);
    });
  }
  return stream_hops(request, sink);
}

Result<StreamEnd> Client::stream_hops(const Request& request, BodySink& sink) const {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (request.total_timeout) deadline = Clock::now() + *request.total_timeout;

  const Request* current = &request;
  Request redirected;  // the request of the latest redirect, once there is one
  for (int redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> remaining;
    if (deadline) {
      // One limit for the whole exchange, redirects included.
      remaining = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) {
        return fail(
            describe_failure(current->url, "timeout", "the time limit ran out during redirects"));
      }
    }
    Result<Hop> hop = exchange(*current, *trust_, remaining, sink, *proxy_);
    if (!hop) return fail(hop.error());
    if (!hop->redirect) {
      sink.on_end(hop->end.body_error);
      return std::move(hop->end);
    }
    if (redirects == kMaxRedirects) {
      return fail(describe_failure(
          current->url, "too many redirects",
          "stopped after " + std::to_string(kMaxRedirects) + " redirects in a row"));
    }
    redirected = std::move(*hop->redirect);
    current = &redirected;
  }
}

std::vector<std::string> names_of(const std::vector<Header>& headers) {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const Header& header : headers) names.push_back(header.name);
  return names;
}

Result<Response> Client::fetch(const Request& request) const {
  CollectingSink sink;
  Result<StreamEnd> end = stream(request, sink);
  if (!end) return fail(end.error());
  Response response;
  response.head = std::move(end->head);
  if (sink.too_large()) {
    response.body = fail("the body is larger than " + std::to_string(kMaxTextBodyBytes) + " bytes");
  } else if (end->body_error) {
    response.body = fail(*end->body_error);
  } else {
    response.body = sink.take_body();
  }
  return response;
}

}  // namespace quorvel::http
