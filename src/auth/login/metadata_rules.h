// The rules that bind discovered metadata to what it was looked up for, so
// that a document copied to another place, or naming another server, cannot
// steer a login (RFC 8414 section 3.3, RFC 9728 section 3.3).
#pragma once

#include <string_view>

namespace quorvel::auth {

// Whether the protected-resource metadata's `resource` may stand for the MCP
// server at `server_url`: the same origin (scheme, host and port, with the
// scheme and host compared case-insensitively and a default port equal to
// none) and a path that is the server's path or a prefix of it ending at a
// '/' boundary ("/mcp" covers "/mcp" and "/mcp/x", never "/mcpx"). Queries and
// fragments take no part. False for anything that is not an absolute URL.
bool resource_covers(std::string_view server_url, std::string_view resource);

// Whether the `issuer` named by an authorization server's metadata is the
// issuer identifier the metadata was looked up for: the same text once
// trailing '/' characters are dropped from both (the lookup drops them from
// the identifier before building the well-known addresses).
bool same_issuer(std::string_view looked_up, std::string_view named);

}  // namespace quorvel::auth
