#include "src/configured_headers.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/http/header_text.h"

namespace quorvel {
namespace {

// Headers the bridge writes itself or its HTTP client manages: a second one
// from the registry would contradict the bridge's own (or break the framing
// of the request), and the Mcp- headers carry the session the bridge keeps.
constexpr std::array<std::string_view, 8> kBridgeHeaders = {
    "Content-Type",      "Accept", "Accept-Encoding", "Content-Length",
    "Transfer-Encoding", "Host",   "Connection",      "MCP-Protocol-Version"};
constexpr std::string_view kMcpPrefix = "Mcp-";

bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

bool is_variable_name(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  if (!letter(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return letter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9');
  });
}

// One piece of a written value: literal text, or a ${NAME} reference.
struct Piece {
  std::string_view text;
  bool is_variable = false;
};

// The pieces of `value`, or why it cannot be cut into them.
Result<std::vector<Piece>> pieces_of(std::string_view value) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t start = value.find("${", at);
    if (start == std::string_view::npos) {
      pieces.push_back({value.substr(at)});
      break;
    }
    if (start > at) pieces.push_back({value.substr(at, start - at)});
    const std::size_t end = value.find('}', start + 2);
    if (end == std::string_view::npos) return fail("`${` without a closing `}`");
    const std::string_view name = value.substr(start + 2, end - start - 2);
    if (!is_variable_name(name)) {
      return fail("`${…}` must name an environment variable (letters, digits and `_`)");
    }
    pieces.push_back({name, true});
    at = end + 1;
  }
  return pieces;
}

// "`<name>` <says>", built by appending: GCC 12 warns wrongly about the
// operator+ chain here.
std::string about_name(std::string_view name, std::string_view says) {
  std::string text = "`";
  text.append(name).append("` ").append(says);
  return text;
}

}  // namespace

std::optional<std::string> header_name_problem(std::string_view name) {
  const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
  if (!token) return about_name(name, "is not a valid header name");
  const bool bridge_sets_it =
      std::any_of(kBridgeHeaders.begin(), kBridgeHeaders.end(),
                  [&](std::string_view own) { return http::header_name_equals(name, own); }) ||
      (name.size() >= kMcpPrefix.size() &&
       http::header_name_equals(name.substr(0, kMcpPrefix.size()), kMcpPrefix));
  if (bridge_sets_it) return about_name(name, "is set by the bridge itself");
  return std::nullopt;
}

std::optional<std::string> header_value_problem(std::string_view value) {
  if (!std::all_of(value.begin(), value.end(),
                   [](char c) { return is_value_char(static_cast<unsigned char>(c)); })) {
    return "the value holds a character a header value cannot carry";
  }
  if (auto pieces = pieces_of(value); !pieces) return pieces.error();
  return std::nullopt;
}

EnvironmentLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<std::vector<http::Header>> expand_headers(const std::string& server_id,
                                                 const std::vector<http::Header>& headers,
                                                 const EnvironmentLookup& environment) {
  std::vector<http::Header> expanded;
  expanded.reserve(headers.size());
  for (const http::Header& header : headers) {
    const std::string where = "server `" + server_id + "`: headers." + header.name + ": ";
    auto pieces = pieces_of(header.value);
    if (!pieces) return fail(where + pieces.error());
    std::string value;
    for (const Piece& piece : *pieces) {
      if (!piece.is_variable) {
        value += piece.text;
        continue;
      }
      const std::string name(piece.text);
      const auto found = environment(name);
      if (!found) return fail(where + "environment variable `" + name + "` is not set");
      if (!std::all_of(found->begin(), found->end(),
                       [](char c) { return is_value_char(static_cast<unsigned char>(c)); })) {
        return fail(where + "environment variable `" + name +
                    "` holds a character a header value cannot carry");
      }
      value += *found;
    }
    expanded.push_back({header.name, std::move(value)});
  }
  return expanded;
}

}  // namespace quorvel
