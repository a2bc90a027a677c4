#include "core/http/redirect.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/http/header_text.h"

namespace quorvel::http {
namespace {

bool is_one_of(std::string_view method, std::initializer_list<std::string_view> methods) {
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

void remove_headers(std::vector<Header>& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const Header& header) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return header_name_equals(header.name, name);
    });
  });
}

}  // namespace

bool is_redirect_status(int status) { return status >= 300 && status <= 398; }

std::optional<Request> redirected_request(const Request& request, int status, std::string target) {
  const bool keeps_method_only_when_safe = status == 307 || status == 308;
  if (keeps_method_only_when_safe &&
      !is_one_of(request.method, {"GET", "HEAD", "OPTIONS", "TRACE"})) {
    return std::nullopt;
  }
  const bool becomes_get = (status == 301 || status == 302 || status == 303) &&
                           !is_one_of(request.method, {"GET", "HEAD"});
  if (becomes_get && !request.redirect_to_get) return std::nullopt;
  Request next = request;
  next.url = std::move(target);
  remove_headers(next.headers, {"Authorization"});
  for (const std::string& name : request.dropped_on_redirect) remove_headers(next.headers, {name});
  if (becomes_get) {
    next.method = "GET";
    next.body.reset();
    next.lent_body.reset();
    remove_headers(next.headers, {"Content-Type", "Content-Length", "Content-Encoding",
                                  "Content-Language", "Content-Location", "Transfer-Encoding"});
  }
  return next;
}

}  // namespace quorvel::http
