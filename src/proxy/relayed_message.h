// A message from the server, judged before it is written to standard output:
// standard output carries one whole JSON-RPC message per line, and a request
// counts as answered once a reply carrying its id has been written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/reader.h"

namespace quorvel::proxy {

struct RelayedMessage {
  std::optional<json::Value> id;  // the top-level `id` member of an object
  bool has_method = false;        // the object has a top-level `method`: the server's own request
  // Its top-level `method` is the string "initialize" (the client's first
  // request). A member named twice counts by its later value, `id` included.
  bool is_initialize = false;
  // The text may hold a raw CR or LF (false only when the scan saw none).
  bool line_breaks = true;

  // True when this is the reply to the request whose id is `request_id`: an
  // object carrying that id and no method (a request of the server may reuse
  // the number in its own id space).
  bool answers(const json::Value& request_id) const;
};

// Reads `text` as one JSON value (only JSON white space around it) without
// building it, keeping only its top-level `id` and what its `method` is. Fails
// with "<description> at line L column C". Used for the server's messages and
// the client's lines alike.
Result<RelayedMessage> inspect_message(std::string_view text);

// `text`, one valid JSON value, with every CR and LF replaced by a space:
// inside valid JSON they can only be white space between tokens (a string
// holds them escaped), so the value stays the same and fits one line.
void flatten_line_breaks(std::span<char> text);

}  // namespace quorvel::proxy
