// The `headers` of a servers.json entry: which names and values an entry may
// hold, and the values with their ${NAME} references to environment variables
// filled in.
//
// A value is never part of a message: it may be a secret (an API key, a
// static Authorization), so errors name the entry, the header and at most an
// environment variable.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/http/client.h"

namespace quorvel {

// Why `name` cannot be a configured header, or none when it can: it must be
// an HTTP token, and not one the bridge or its HTTP client sets itself
// (Content-Type, Accept, Accept-Encoding, Content-Length, Transfer-Encoding,
// Connection, Host, Mcp-Session-Id, MCP-Protocol-Version and every other
// "Mcp-" header). The reason reads "`<name>` is not a valid header name" or
// "`<name>` is set by the bridge itself".
std::optional<std::string> header_name_problem(std::string_view name);

// Why the written value cannot be a header value, or none when it can: a
// value holds spaces, tabs and visible characters (bytes from 0x80 too), and
// every "${" starts a reference "${NAME}" whose NAME is a letter or '_'
// followed by letters, digits and '_'. The reason never quotes the value.
std::optional<std::string> header_value_problem(std::string_view value);

// Looks an environment variable up: its value, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (getenv).
EnvironmentLookup process_environment();

// `headers` (checked by the two functions above) with every ${NAME} replaced
// by the variable's value. Fails, for the entry of `server_id`, with
// "server `<id>`: headers.<name>: environment variable `<NAME>` is not set",
// or "... environment variable `<NAME>` holds a character a header value
// cannot carry".
Result<std::vector<http::Header>> expand_headers(const std::string& server_id,
                                                 const std::vector<http::Header>& headers,
                                                 const EnvironmentLookup& environment);

}  // namespace quorvel
