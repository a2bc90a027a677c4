#include "src/proxy/upstream_request.h"

#include <utility>

namespace quorvel::proxy {
namespace {

void add_authorization_and_session(http::Request& request, const Shared& shared,
                                   const std::string& token) {
  request.headers.push_back({"Authorization", "Bearer " + token});
  if (auto id = shared.session_id()) request.headers.push_back({"Mcp-Session-Id", std::move(*id)});
}

}  // namespace

http::Request post_request(const Shared& shared, std::string body, const std::string& token) {
  http::Request request;
  request.method = "POST";
  request.url = shared.url;
  request.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
  };
  add_authorization_and_session(request, shared, token);
  if (auto version = shared.protocol_version()) {
    request.headers.push_back({"MCP-Protocol-Version", std::move(*version)});
  }
  request.body = std::move(body);
  return request;
}

http::Request stream_request(const Shared& shared, const std::string& token) {
  http::Request request;
  request.method = "GET";
  request.url = shared.url;
  request.headers = {{"Accept", "text/event-stream"}};
  add_authorization_and_session(request, shared, token);
  return request;
}

}  // namespace quorvel::proxy
