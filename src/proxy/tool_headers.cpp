/*
 * Works out which tool arguments must also travel as request headers and remembers them per tool.
 * A recursive walk over an input schema collects the marks and stops at the first invalid one.
 * Learning from a listing runs that walk on each named tool that has a schema, updates a table
 * bounded by entries and bytes, and rebuilds the tool array without the rejected tools. Lookups
 * read the same table under the same mutex, from whichever thread handles a call.
 */
#include "src/proxy/tool_headers.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/report.h"

namespace quorvel::proxy {
namespace {

constexpr std::string_view kMarkKey = "x-mcp-header";

// Keywords whose subschemas are not reached through `properties` alone. A mark
// under any of them makes the schema invalid.
constexpr std::array<std::string_view, 18> kUnreachableKeywords = {"items",
                                                                   "prefixItems",
                                                                   "contains",
                                                                   "additionalProperties",
                                                                   "unevaluatedProperties",
                                                                   "unevaluatedItems",
                                                                   "propertyNames",
                                                                   "patternProperties",
                                                                   "dependentSchemas",
                                                                   "oneOf",
                                                                   "anyOf",
                                                                   "allOf",
                                                                   "not",
                                                                   "if",
                                                                   "then",
                                                                   "else",
                                                                   "$defs",
                                                                   "definitions"};

// Keywords whose value maps names to subschemas rather than being one.
bool is_named_subschemas(std::string_view keyword) {
  // The names inside these objects are chosen by the schema's author, so each member's value is
  // walked as a schema and the object itself is not.
  return keyword == "patternProperties" || keyword == "dependentSchemas" || keyword == "$defs" ||
         keyword == "definitions";
}

bool is_tchar(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_tchar(static_cast<unsigned char>(c));
  });
}

// The lambda takes unsigned char because std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives the place shown in error messages: the path {"filter", "id"} becomes property "filter.id",
// and a step through a keyword shows in angle brackets, as in "list.<items>".
std::string path_name(const std::vector<std::string>& path) {
  if (path.empty()) return "the schema's root";
  std::string name = "property \"";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i != 0) name += '.';
    name += path[i];
  }
  return name + "\"";
}

// Serves one schema only: the marks gathered so far are what the duplicate check and the per-tool
// limit compare against, so a reader used for a second schema would mix the two.
class MarkReader {
 public:
  // Depth-first walk that takes a node's own mark before those below it. `path` is shared by the
  // whole recursion, so each push is popped before a status is returned, on failure too. A schema
  // that is not an object, such as `true`, can hold no mark and passes.
  Status visit(const json::Value& schema, std::vector<std::string>& path, bool reachable) {
    if (!schema.is_object()) return Ok{};
    if (const auto mark = schema.find(kMarkKey); mark != schema.end()) {
      if (auto status = take(schema, *mark, path, reachable); !status) return status;
    }
    if (const auto properties = schema.find("properties");
        properties != schema.end() && properties->is_object()) {
      // The `properties` object is not itself visited as a schema, so a parameter that happens to
      // be called "x-mcp-header" or "items" is treated as a property, not as a keyword.
      for (const auto& [key, child] : properties->items()) {
        path.push_back(key);
        // `reachable` is handed down unchanged: once a keyword has cleared it, properties further
        // down cannot restore it.
        auto status = visit(child, path, reachable);
        path.pop_back();
        if (!status) return status;
      }
    }
    for (const std::string_view keyword : kUnreachableKeywords) {
      const auto sub = schema.find(keyword);
      if (sub == schema.end()) continue;
      std::string label(1, '<');
      label.append(keyword);
      label.push_back('>');
      path.push_back(std::move(label));
      Status status = Ok{};
      // An array such as `oneOf`, or a map such as `$defs`, holds several schemas, each walked in
      // turn; otherwise the value is one schema, as with `not`.
      if (sub->is_array() || (sub->is_object() && is_named_subschemas(keyword))) {
        for (const auto& branch : *sub) {
          status = visit(branch, path, false);
          if (!status) break;
        }
      } else {
        status = visit(*sub, path, false);
      }
      path.pop_back();
      if (!status) return status;
    }
    return Ok{};
  }

  std::vector<HeaderMark> take_marks() { return std::move(marks_); }

 private:
  Status take(const json::Value& schema, const json::Value& mark,
              const std::vector<std::string>& path, bool reachable) {
    const std::string where = path_name(path);
    // An empty path means the mark sits on the root, which is no single argument whose value could
    // be sent.
    if (!reachable || path.empty()) {
      return fail(where + ": x-mcp-header is not reachable through properties alone");
    }
    if (!mark.is_string() || mark.get_ref<const std::string&>().empty()) {
      return fail(where + ": x-mcp-header is not a non-empty string");
    }
    const auto& name = mark.get_ref<const std::string&>();
    // Must come before the token check, whose message quotes the name in full.
    if (name.size() > kMaxHeaderMarkBytes) {
      return fail(where + ": x-mcp-header of " + std::to_string(name.size()) +
                  " bytes is longer than the " + std::to_string(kMaxHeaderMarkBytes) +
                  " a header name may have");
    }
    if (!is_token(name)) {
      return fail(where + ": x-mcp-header \"" + name + "\" is not a header token");
    }
    const auto type = schema.find("type");
    // A `type` given as a list, such as ["string", "null"], is not a string, so it counts as
    // missing and the mark is refused with "(none)".
    const std::string type_name =
        type != schema.end() && type->is_string() ? type->get<std::string>() : "";
    if (type_name != "string" && type_name != "integer" && type_name != "boolean") {
      return fail(where + ": x-mcp-header on a property of type " +
                  (type_name.empty() ? std::string("(none)") : type_name) +
                  " (only string, integer and boolean)");
    }
    // Tested before adding: the 64th mark finds 63 and is stored, the 65th finds 64 and fails.
    if (marks_.size() == kMaxMarksPerTool) {
      return fail(where + ": x-mcp-header beyond the " + std::to_string(kMaxMarksPerTool) +
                  " marks a tool may have");
    }
    // HTTP header names ignore case, so "Region" and "region" would be the same header. Only the
    // comparison is folded; the mark keeps its spelling.
    const std::string folded = lower(name);
    for (const auto& earlier : marks_) {
      if (lower(earlier.name) == folded) {
        return fail(where + ": x-mcp-header \"" + name + "\" is also given to " +
                    path_name(earlier.path));
      }
    }
    marks_.push_back({path, name});
    return Ok{};
  }

  std::vector<HeaderMark> marks_;
};

// What an entry of the table takes, as its bound counts it.
std::size_t entry_bytes(const std::string& tool_name, const std::vector<HeaderMark>& marks) {
  // Adding and forgetting an entry must count alike, or the running total drifts. Tool "get" with
  // the mark "Id" at path {"a", "bc"} takes 3 + 2 + 1 + 2 = 8 bytes.
  std::size_t bytes = tool_name.size();
  for (const HeaderMark& mark : marks) {
    bytes += mark.name.size();
    for (const std::string& key : mark.path) bytes += key.size();
  }
  return bytes;
}

}  // namespace

Result<std::vector<HeaderMark>> read_header_marks(const json::Value& input_schema) {
  MarkReader reader;
  std::vector<std::string> path;
  if (auto status = reader.visit(input_schema, path, true); !status) return fail(status.error());
  return reader.take_marks();
}

// Tools absent from this result keep their marks, since a listing may come in several pages. The
// lock is held for the whole loop, so a lookup sees the table before or after a page, not halfway
// through.
bool ToolHeaders::learn(json::Value& result) {
  if (!result.is_object()) return false;
  const auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return false;
  bool changed = false;
  std::size_t beyond_bounds = 0;
  json::Value kept = json::Value::array();
  std::lock_guard guard(lock_);
  for (auto& tool : *tools) {
    const auto name = tool.is_object() ? tool.find("name") : tool.end();
    if (!tool.is_object() || name == tool.end() || !name->is_string()) {
      kept.push_back(std::move(tool));  // not a tool the bridge can call by name
      continue;
    }
    // Refers to text inside `tool`, so the tool may be moved into `kept` only after the last use
    // of this name.
    const auto& tool_name = name->get_ref<const std::string&>();
    const auto schema = tool.find("inputSchema");
    // A tool without an input schema has no marks and stays in the listing.
    auto marks = schema == tool.end() ? Result<std::vector<HeaderMark>>(std::vector<HeaderMark>{})
                                      : read_header_marks(*schema);
    if (!marks) {
      report_error("tools/list: dropping tool \"" + tool_name + "\": " + marks.error());
      forget(tool_name);
      changed = true;
      continue;
    }
    // Comes before the bounds check so that a tool listed again does not compete with its own old
    // entry: with 10000 tools stored, relisting one leaves 9999 and it fits. It is also needed
    // because emplace does not overwrite an existing key.
    forget(tool_name);
    if (!marks->empty()) {
      const std::size_t bytes = entry_bytes(tool_name, *marks);
      // A total of exactly kMaxMarkTableBytes still fits. A tool refused here does not end the
      // loop, so a smaller one later in the listing may still be stored.
      if (marks_.size() == kMaxMarkedTools || table_bytes_ + bytes > kMaxMarkTableBytes) {
        ++beyond_bounds;
        changed = true;
        continue;
      }
      table_bytes_ += bytes;
      marks_.emplace(tool_name, std::move(*marks));
    }
    kept.push_back(std::move(tool));
  }
  *tools = std::move(kept);
  if (beyond_bounds > 0) {
    report_error("tools/list: dropping " + std::to_string(beyond_bounds) +
                 " tools with x-mcp-header marks beyond what the bridge keeps");
  }
  return changed;
}

// The caller must already hold `lock_`; the mutex is not recursive, so locking here would deadlock
// `learn`. The size is subtracted before the erase, while the entry can still be read.
void ToolHeaders::forget(const std::string& name) {
  const auto found = marks_.find(name);
  if (found == marks_.end()) return;
  table_bytes_ -= entry_bytes(found->first, found->second);
  marks_.erase(found);
}

// Returns a copy, so the caller can go on using the marks after the lock is released, even if a
// later listing replaces the entry.
std::vector<HeaderMark> ToolHeaders::marks(const std::string& name) const {
  std::lock_guard guard(lock_);
  const auto found = marks_.find(name);
  return found == marks_.end() ? std::vector<HeaderMark>{} : found->second;
}

}  // namespace quorvel::proxy
