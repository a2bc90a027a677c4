// Descriptions of failed exchanges. Internal to the HTTP client.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace quorvel::http {

// What kind of failure a libcurl result code is: "resolve", "connect", "tls",
// "timeout", "protocol", "connection", "decoding", "proxy" (the configured
// proxy could not be resolved or refused the tunnel), "invalid url", "setup"
// or "transport". (The client adds "invalid request" and "too many redirects"
// for failures of its own.)
std::string_view failure_kind(CURLcode code);

// "<url>: <kind>: <detail>".
std::string describe_failure(std::string_view url, std::string_view kind, std::string_view detail);

// The same for a libcurl result: the detail is libcurl's error buffer text, or
// the code's generic description when the buffer is empty.
std::string describe_failure(std::string_view url, CURLcode code, std::string_view error_buffer);

}  // namespace quorvel::http
