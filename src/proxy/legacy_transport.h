// The older HTTP+SSE transport (the 2024-11-05 revision), for servers that
// never moved to Streamable HTTP.
//
// A server that answers the client's first initialize POST with 404 or 405
// speaks it: the bridge then opens a GET event stream at the server URL,
// takes the URL its `endpoint` event names (resolved against the server URL,
// on the server's origin only: the messages carry the user's token), POSTs
// every message of the 2025 revisions there (answered 202) and relays each
// `message` event of the stream as one line, in the order they arrive. The
// stream's reader runs on a thread of its own; a request's message thread
// waits until the reply carrying its id has been written. A stream that ends
// answers the requests still waiting with an error, and the next message
// opens a new one.
//
// Servers that answer initialize on Streamable HTTP, and every message of the
// 2026-07-28 revision, never take this path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/proxy/forward.h"
#include "src/proxy/message_facts.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

// True when the answer `status` to the POST of `facts` sends the bridge to the
// older transport: the message is an initialize of the 2025 revisions, the
// status 404 or 405, and no initialize has succeeded on Streamable HTTP in
// this process (a session that expired answers 404 as well).
bool falls_back(const Shared& shared, const MessageFacts& facts, int status);

// True once the server was found on the older transport: every later message
// of the 2025 revisions goes through forward_legacy.
bool uses_legacy_transport(const Shared& shared, const MessageFacts& facts);

// Sends `body` (the client's line, lent) to the older transport's endpoint
// with `token`, opening the event stream first when none is open, and waits
// for the reply of a request. Errors as forward's: unauthorized for a 401 of
// the GET or of the POST; for the first attempt (`refused_initialize`, the
// error of the initialize POST that led here) a server whose GET gives no
// event stream either fails with that error; a stream that names an endpoint
// on another origin with "refusing the event stream's endpoint <url>: ...";
// a stream that ends before the reply with "upstream event stream ended
// without a reply to the request".
std::optional<ForwardError> forward_legacy(
    const std::shared_ptr<Shared>& shared, std::string_view body,
    const std::optional<std::string>& token, Outgoing& message,
    const std::optional<ForwardError>& refused_initialize = std::nullopt);

}  // namespace quorvel::proxy
