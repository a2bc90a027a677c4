// Tool parameters a 2026-07-28 server wants mirrored in request headers: a
// property of a tool's `inputSchema` marked `"x-mcp-header": "<Name>"` sends
// the call's argument at that property in a header "Mcp-Param-<Name>".
//
// The marks are learned from the tools/list replies the bridge relays (every
// page) and kept per tool name until a later listing says otherwise. A tool
// whose marks are invalid is dropped from the relayed listing, with one line
// on standard error naming the tool and why: a client must never call a tool
// whose headers cannot be derived.
//
// What is kept is bounded, since a server lists what it likes: marks and
// tools beyond the bounds below are not kept, and the tools they belong to
// are dropped from the listing like those with invalid marks.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"

namespace quorvel::proxy {

// The longest header name a mark may give (after "Mcp-Param-").
inline constexpr std::size_t kMaxHeaderMarkBytes = 128;
// The most marks one tool may have.
inline constexpr std::size_t kMaxMarksPerTool = 64;
// The most tools whose marks are kept, and the most bytes their names, the
// property paths and the header names may take in all.
inline constexpr std::size_t kMaxMarkedTools = 10000;
inline constexpr std::size_t kMaxMarkTableBytes = 4 * 1024 * 1024;

// One marked property: the chain of `properties` keys leading to it from the
// schema's root, and the header name it was given.
struct HeaderMark {
  std::vector<std::string> path;
  std::string name;

  bool operator==(const HeaderMark&) const = default;
};

// The marks of one `inputSchema`, in document order, or why they are invalid:
// a mark that is not a non-empty string, longer than kMaxHeaderMarkBytes (its
// text is not repeated then), not an HTTP token (RFC 9110 tchar), one more
// than kMaxMarksPerTool,
// named twice without regard to case, on a property whose `type` is not
// "string", "integer" or "boolean", or not reachable from the root through
// `properties` keys alone (under items, additionalProperties, oneOf, anyOf,
// allOf, not, if, then, else, $defs and the like, or on the root itself).
Result<std::vector<HeaderMark>> read_header_marks(const json::Value& input_schema);

// The marks learned so far, shared by every message thread.
class ToolHeaders {
 public:
  // Learns from the `result` of a tools/list reply, in place: each tool's marks
  // replace what was known of it; a tool with invalid marks is removed from
  // result.tools and reported, and so are the marked tools that would take
  // the table past kMaxMarkedTools or kMaxMarkTableBytes (one line for all of
  // them: "tools/list: dropping <n> tools with x-mcp-header marks beyond what
  // the bridge keeps"), their earlier marks forgotten. True when the result
  // was changed.
  bool learn(json::Value& result);

  // The marks of tool `name`: none when it was never listed or has none.
  std::vector<HeaderMark> marks(const std::string& name) const;

 private:
  // Removes tool `name`'s marks, when it has some.
  void forget(const std::string& name);

  mutable std::mutex lock_;  // taken briefly, never across I/O
  std::map<std::string, std::vector<HeaderMark>, std::less<>> marks_;
  std::size_t table_bytes_ = 0;  // what marks_ holds, as kMaxMarkTableBytes counts it
};

}  // namespace quorvel::proxy
