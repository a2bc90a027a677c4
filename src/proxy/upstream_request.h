// The requests the bridge sends to the remote server: the POST of a client
// message and the GET of the server stream, with the session headers built in
// one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/http/client.h"
#include "src/proxy/message_facts.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

// POST of `body` (the client's line exactly as read, whose facts are `facts`;
// lent to the request, so it must outlive it)
// with the headers, in this order: Content-Type, Accept (JSON or an event
// stream), Authorization (with a `token`), then
//  - for a message of the 2025 revisions: Mcp-Session-Id and
//    MCP-Protocol-Version once the server has set them;
//  - for a 2026-07-28 message: its request-metadata headers
//    (request_metadata.h), never a stored session id or version;
// and last the fixed headers of the server's entry, which a redirect drops.
http::Request post_request(const Shared& shared, std::string_view body,
                           const std::optional<std::string>& token, const MessageFacts& facts);

// GET of the server stream: Accept (an event stream), Authorization (with a
// `token`), the Mcp-Session-Id once set and the entry's fixed headers. No
// protocol version and no Last-Event-ID: a new stream never resumes an old
// one.
http::Request stream_request(const Shared& shared, const std::optional<std::string>& token);

// Authorization with "Bearer <token>", when there is a token.
void add_authorization(http::Request& request, const std::optional<std::string>& token);

// The fixed headers of the server's entry, appended last; a redirect drops
// them, as they are meant for the server they are configured for.
void add_fixed_headers(http::Request& request, const Shared& shared);

}  // namespace quorvel::proxy
