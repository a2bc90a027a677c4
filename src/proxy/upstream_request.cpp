/*
 * Builds the bridge's upstream requests by appending to one header list in a fixed order.
 * post_request branches on facts.modern: such a message gets headers computed from its own
 * content, any other the session id and protocol version held in Shared. Both branches end with
 * the configured headers and a lent body.
 */
#include "src/proxy/upstream_request.h"

#include <utility>

#include "src/proxy/request_metadata.h"

namespace quorvel::proxy {

void add_authorization(http::Request& request, const std::optional<std::string>& token) {
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
}

void add_fixed_headers(http::Request& request, const Shared& shared) {
  const auto& fixed = shared.auth.record().settings().headers;
  if (fixed.empty()) return;
  request.headers.insert(request.headers.end(), fixed.begin(), fixed.end());
  // Assigned, not appended: names put in this list earlier would be lost. With no fixed headers
  // the return above leaves it untouched.
  request.dropped_on_redirect = http::names_of(fixed);
}

namespace {

void add_session(http::Request& request, const Shared& shared) {
  if (auto id = shared.session_id()) request.headers.push_back({"Mcp-Session-Id", std::move(*id)});
}

void add_request_metadata(http::Request& request, const Shared& shared,
                          const ModernMessage& message) {
  std::vector<HeaderMark> marks;
  // A tools/call without object params or a string name leaves marks empty; the metadata headers
  // are still added.
  if (message.method == "tools/call" && message.params.is_object()) {
    if (const auto tool = message.params.find("name");
        tool != message.params.end() && tool->is_string()) {
      marks = shared.modern.tool_headers.marks(tool->get<std::string>());
    }
  }
  for (auto& header : request_metadata_headers(message, marks)) {
    request.headers.push_back(std::move(header));
  }
}

}  // namespace

http::Request post_request(const Shared& shared, std::string_view body,
                           const std::optional<std::string>& token, const MessageFacts& facts) {
  http::Request request;
  request.method = "POST";
  request.url = shared.url;
  // Assignment replaces the whole list, so it must precede the helpers, which only append.
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  add_authorization(request, token);
  if (facts.modern) {
    add_request_metadata(request, shared, *facts.modern);
    add_fixed_headers(request, shared);
    request.lent_body = body;
    return request;
  }
  add_session(request, shared);
  // Fetched once into a local, so the test and the header use the same value.
  if (auto version = shared.protocol_version()) {
    request.headers.push_back({"MCP-Protocol-Version", std::move(*version)});
  }
  add_fixed_headers(request, shared);
  request.lent_body = body;
  return request;
}

http::Request stream_request(const Shared& shared, const std::optional<std::string>& token) {
  http::Request request;
  request.method = "GET";
  request.url = shared.url;
  request.headers = {{"Accept", "text/event-stream"}};
  add_authorization(request, token);
  add_session(request, shared);
  add_fixed_headers(request, shared);
  return request;
}

}  // namespace quorvel::proxy
