// One request and its response over a connection of its own, without
// following redirects. Internal to the HTTP client, whose loop calls it once
// per hop.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/http/client.h"
#include "core/http/trust_store.h"

namespace quorvel::http {

// The User-Agent sent unless the request has its own: "quorvel-bridge/<version>".
std::string_view user_agent();

// How one exchange ended when the server answered.
struct Hop {
  // Set when the response was a redirect to follow: the next request. The
  // response was not given to the sink.
  std::optional<Request> redirect;
  // Otherwise the head given to the sink and how the body ended.
  StreamEnd end;
};

// Sends `request` and gives a final response to `sink`. `trust` holds every
// root trusted; `timeout`, when set, limits the exchange from connecting to
// the last byte; `proxy` says how the server is reached. An exchange without an
// HTTP response (including a URL that is not absolute http or https) is an
// error "<url>: <kind>: <detail>".
Result<Hop> exchange(const Request& request, const TrustStore& trust,
                     std::optional<std::chrono::milliseconds> timeout, BodySink& sink,
                     const ProxySettings& proxy = ProxySettings{});

}  // namespace quorvel::http
