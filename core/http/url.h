// Request URLs, parsed and resolved by libcurl's URL parser. Internal to the
// HTTP client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/http/curl_handle.h"

namespace quorvel::http {

// A request URL as libcurl parsed it, and whether it is an https one.
struct RequestUrl {
  UrlHandle handle;
  bool https = false;
};

// `url` parsed, when it is an absolute http or https URL; otherwise why not
// ("unsupported scheme \"ftp\"", or libcurl's description of the syntax error).
Result<RequestUrl> parse_request_url(const std::string& url);

// `location` (a Location header value) resolved against `base`, the URL that
// was requested; none when it does not resolve. An empty `location` is the
// request URL itself (without a fragment). The result may have any
// scheme: the next request checks it.
std::optional<std::string> resolve_location(const std::string& base, std::string_view location);

}  // namespace quorvel::http
