// The request-metadata headers of a 2026-07-28 message's POST, derived from its
// body: the server checks each against the body and refuses a mismatch.
//
//   MCP-Protocol-Version  the message's claim
//   Mcp-Method            `method`
//   Mcp-Name              tools/call, prompts/get: params.name; resources/read:
//                         params.uri; tasks/get, tasks/update, tasks/cancel:
//                         params.taskId (only when that member is a string)
//   Mcp-Param-<Name>      tools/call: the argument at each property of the
//                         tool's inputSchema marked "x-mcp-header": "<Name>",
//                         in the order of the marks; none for an absent or
//                         null argument, or one that is not a string, a
//                         boolean ("true"/"false") or an integer (decimal)
//
// Every value goes through encode_header_value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/client.h"
#include "src/proxy/message_facts.h"
#include "src/proxy/tool_headers.h"

namespace quorvel::proxy {

// `value` as it stands when it is a safe header value: not empty, only visible
// ASCII and inner spaces (no tab, no leading or trailing space), and not
// itself of the form "=?base64?...?=". Anything else is sent as
// "=?base64?<standard Base64 of the UTF-8 bytes, padded>?=".
std::string encode_header_value(std::string_view value);

// The header value of an argument: none for null and anything else that is
// not a string, a boolean or an integer (an integral float counts as one).
std::optional<std::string> argument_header_value(const json::Value& argument);

// The headers above, in that order, for `message`; `marks` are those of the
// tool a tools/call names.
std::vector<http::Header> request_metadata_headers(const ModernMessage& message,
                                                   const std::vector<HeaderMark>& marks);

}  // namespace quorvel::proxy
