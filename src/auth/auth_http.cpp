#include "src/auth/auth_http.h"

#include <utility>

#include "core/base/utf8.h"
#include "core/json/reader.h"
#include "src/auth/urlencode.h"

namespace quorvel::auth {

http::Request form_post(const std::string& url,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_urlencode(fields);
  request.total_timeout = kAuthRequestTimeout;
  return request;
}

Result<http::Response> send_auth_request(http::Request request) {
  request.total_timeout = kAuthRequestTimeout;
  // A registration, code exchange, refresh or revocation turned into a GET
  // elsewhere would take that place's answer for the authorization server's.
  const bool may_become_get = request.method == "GET" || request.method == "HEAD";
  request.redirect_to_get = may_become_get;
  const std::string url = request.url;
  auto response = http::Client().fetch(request);
  if (!response || may_become_get) return response;
  const int status = response->head.status;
  if (status == 301 || status == 302 || status == 303) {
    return fail(url + ": HTTP status " + std::to_string(status) + " redirects to " +
                utf8::quote(response->head.header("Location").value_or("")) +
                ", not followed for an authorization request");
  }
  return response;
}

Result<http::Response> send_auth_request_checked(http::Request request) {
  const std::string url = request.url;
  auto response = send_auth_request(std::move(request));
  if (!response) return response;
  if (response->head.status >= 400) {
    return fail(url + ": HTTP status " + std::to_string(response->head.status));
  }
  return response;
}

std::string without_excerpt(std::string error) {
  constexpr std::string_view kExcerpt = "; last read: ";
  const std::size_t start = error.find(kExcerpt);
  if (start == std::string::npos) return error;
  const std::size_t position = error.rfind(" at line ");
  if (position == std::string::npos || position < start) {
    error.erase(start);
  } else {
    error.erase(start, position - start);
  }
  return error;
}

Result<json::Value> read_json_body(const http::Response& response) {
  // The client describes a broken-off body as "<url>: <kind>: <detail>".
  if (!response.body && response.body.error().find(": timeout: ") != std::string::npos) {
    return fail(response.body.error());
  }
  auto value = response.json();
  if (!value) return fail(without_excerpt(value.error()));
  return value;
}

}  // namespace quorvel::auth
