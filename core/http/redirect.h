// The rules for following redirects, as pure functions. Internal to the HTTP
// client, which runs the loop.
#pragma once

#include <optional>
#include <string>

#include "core/http/client.h"

namespace quorvel::http {

// Redirects followed in a row; one more is a transport failure.
inline constexpr int kMaxRedirects = 4;

// True for the statuses that redirect when the response has a Location:
// 300 to 398 (399 is not one).
bool is_redirect_status(int status);

// The request to send after `request` was answered with redirect `status`
// pointing at `target` (already resolved against the request URL), or none
// when the response is the answer: 307 and 308 are followed only for GET,
// HEAD, OPTIONS and TRACE. After 301, 302 and 303 anything but GET and HEAD
// becomes a GET without a body (and without the headers describing it), or,
// when the request's `redirect_to_get` is false, is not followed. The next
// request never carries Authorization, nor the headers the request names in
// dropped_on_redirect.
std::optional<Request> redirected_request(const Request& request, int status, std::string target);

}  // namespace quorvel::http
