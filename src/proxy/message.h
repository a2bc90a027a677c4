// Handling of one client message, from its line to its outcome on the output.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.h"
#include "src/proxy/line_reader.h"
#include "src/proxy/shared.h"

namespace quorvel::proxy {

// Reads `line` (whose scan the reader made), obtains a token, forwards the line unchanged, and on a
// 401 reauthorizes and forwards once more. Every outcome is written out.
void handle_message(std::shared_ptr<Shared> shared, ClientLine line);

// The JSON-RPC error reply for a failed request with `id`, as one compact line:
// {"error":{"code":-32000,"message":"quorvel-bridge: <message>"},"id":<id>,"jsonrpc":"2.0"}.
// None when the message has no id or a null one (nothing may be answered).
std::optional<std::string> error_reply(const std::optional<json::Value>& id,
                                       std::string_view message);

// Reports `message` on standard error and, for a request, answers the client
// with the error reply.
void fail_request(Shared& shared, const std::optional<json::Value>& id, std::string_view message);

}  // namespace quorvel::proxy
