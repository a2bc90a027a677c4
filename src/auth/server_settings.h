// What a server's entry in servers.json says about reaching the server,
// beyond its URL and a pre-registered client: fixed headers and the two login
// settings some authorization servers need. The defaults change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/http/client.h"

namespace quorvel::auth {

struct ServerSettings {
  // Sent, after the bridge's own headers, on every request to the MCP server
  // itself (its POSTs, its stream, the discovery request that looks for a
  // 401), never to an authorization server. Values are secrets: never
  // printed.
  std::vector<http::Header> headers = {};
  // The loopback port the login's redirect listener binds; none: any free
  // port, chosen afresh for every login.
  std::optional<std::uint16_t> redirect_port = std::nullopt;
  // False: the authorization request, the code exchange and the refresh
  // carry no `resource` parameter (some identity providers refuse it).
  bool send_resource = true;
  // oauth.client_metadata_url: the client-ID metadata document URL the entry
  // names instead of the build's ("" for none); none: the build's.
  std::optional<std::string> client_metadata_url = std::nullopt;

  // True when `headers` hold an Authorization header: the server is then
  // reached with it alone, and OAuth is never used for it.
  bool has_fixed_authorization() const;
};

}  // namespace quorvel::auth
