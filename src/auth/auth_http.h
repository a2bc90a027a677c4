// The HTTP side of authorization requests (discovery, registration, the code
// exchange, refresh, revocation): each is sent on a freshly built client with
// a limit of 15 s on the whole exchange, from connecting to the last byte.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/http/client.h"
#include "core/json/value.h"

namespace quorvel::auth {

inline constexpr std::chrono::seconds kAuthRequestTimeout{15};

// A POST of `fields` to `url` as an application/x-www-form-urlencoded body
// (form_urlencode: in the given order), with the 15 s limit: the shape of the
// code exchange, the refresh and the revocation.
http::Request form_post(const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& fields);

// Sends `request` with the 15 s limit. Fails without an HTTP response (the
// client's "<url>: <kind>: <detail>"), and for a request other than GET or
// HEAD answered 301, 302 or 303, which is not followed (it would become a GET
// to another place): "<url>: HTTP status <status> redirects to "<location>",
// not followed for an authorization request".
Result<http::Response> send_auth_request(http::Request request);

// As send_auth_request, and a response with status 400 or more is a failure
// too: "<url>: HTTP status <status>" (the body is not shown: an OAuth error
// document may echo what we sent).
Result<http::Response> send_auth_request_checked(http::Request request);

// The body read as JSON: "Failed to read JSON: <reason>", except that a body
// cut off by the time limit is reported by the time-out's own text. The reason
// never quotes the body (see without_excerpt): the bodies read here are token
// and registration replies.
Result<json::Value> read_json_body(const http::Response& response);

// `error`, a JSON reader's description, without the "; last read: '<bytes>'"
// excerpt of the text read, which may be part of a token:
// "<words>; last read: '<bytes>' at line L column C" becomes
// "<words> at line L column C".
std::string without_excerpt(std::string error);

}  // namespace quorvel::auth
