// What the bridge needs to know of one JSON-RPC message, read without
// building it: a client's line before it is forwarded, and each message of the
// server before it is written to standard output (standard output carries one
// whole JSON-RPC message per line, and a request counts as answered once a
// reply carrying its id has been written).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/reader.h"

namespace quorvel::proxy {

// The member of `params._meta` by which a message of the 2026-07-28 revision
// states the revision it is written for.
inline constexpr std::string_view kProtocolVersionMeta = "io.modelcontextprotocol/protocolVersion";

// A client message of the 2026-07-28 revision: what its request headers are
// derived from and what the bridge does with it beyond forwarding it.
struct ModernMessage {
  std::string version;  // the claim: params._meta["io.modelcontextprotocol/protocolVersion"]
  std::string method;   // `method`, empty when it is not a string
  json::Value params;   // `params`, an object
};

struct MessageFacts {
  std::optional<json::Value> id;  // the top-level `id` member, whatever its type (null included)
  // The object has a top-level `method`: a request or a notification (from the
  // server: its own request).
  bool has_method = false;
  // Its top-level `method` is the string "initialize" (the client's first
  // request). A member named twice counts by its later value, `id` included.
  bool is_initialize = false;
  // The text may hold a raw CR or LF (false only when the scan saw none).
  bool line_breaks = true;

  // A request the sender waits an answer for: a method and an id that is not
  // null. (A message with an id and no method is a reply.)
  bool expects_reply() const { return has_method && id && !id->is_null(); }

  // The message's era, judged once when a client line is read: set when it
  // claims the 2026-07-28 revision; none for everything else, which takes the
  // path of the 2025 revisions unchanged.
  std::shared_ptr<const ModernMessage> modern;

  // True when this is the reply to the request whose id is `request_id`: an
  // object carrying that id and no method (a request of the server may reuse
  // the number in its own id space).
  bool answers(const json::Value& request_id) const;
};

// Reads `text` as one JSON value (only JSON white space around it) without
// building it, keeping only its top-level `id` and what its `method` is. Fails
// with "<description> at line L column C". Used for the client's lines and
// the server's messages alike.
Result<MessageFacts> read_message(std::string_view text);

// What one pass over a client's line found: whether it is UTF-8 and, when the
// copy-free scan vouches for it, the facts of its message. Made on the reading
// thread, which must refuse a line that is not UTF-8 before it reads the next,
// so that the message thread need not walk the line again.
struct LineScan {
  bool valid_utf8 = false;
  std::optional<MessageFacts> facts;  // set when the scan vouched for the message
  // Where the text of the top-level `params` value lies in the line (with
  // `facts` only; empty when there is none).
  std::size_t params_offset = 0;
  std::size_t params_size = 0;
  // Where the text of the top-level `method` value lies, likewise.
  std::size_t method_offset = 0;
  std::size_t method_size = 0;
};

LineScan scan_client_line(std::string_view line);

// read_message for a line of the client, with its era judged: `modern` is set
// when `params._meta["io.modelcontextprotocol/protocolVersion"]` is a string.
// A line that cannot hold the claim costs one search of its params' text.
// `scan` is scan_client_line's for the same line.
Result<MessageFacts> read_client_message(std::string_view line, LineScan scan);
Result<MessageFacts> read_client_message(std::string_view line);

}  // namespace quorvel::proxy
