#include "src/proxy/request_metadata.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace quorvel::proxy {
namespace {

constexpr std::string_view kSentinelStart = "=?base64?";
constexpr std::string_view kSentinelEnd = "?=";

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest != 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

bool is_plain(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.back() == ' ') return false;
  for (const char c : value) {
    if (c < 0x20 || c > 0x7E) return false;  // a control, DEL, or a byte of UTF-8
  }
  const bool sentinel_form = value.size() >= kSentinelStart.size() + kSentinelEnd.size() &&
                             value.starts_with(kSentinelStart) && value.ends_with(kSentinelEnd);
  return !sentinel_form;
}

// The string member `key` of `object`, when there is one.
const std::string* string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// Which member of params the Mcp-Name header mirrors, for `method`.
std::string_view name_source(std::string_view method) {
  if (method == "tools/call" || method == "prompts/get") return "name";
  if (method == "resources/read") return "uri";
  if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel") {
    return "taskId";
  }
  return {};
}

const json::Value* value_at(const json::Value& root, const std::vector<std::string>& path) {
  const json::Value* node = &root;
  for (const auto& key : path) {
    if (!node->is_object()) return nullptr;
    const auto found = node->find(key);
    if (found == node->end()) return nullptr;
    node = &*found;
  }
  return node;
}

}  // namespace

std::string encode_header_value(std::string_view value) {
  if (is_plain(value)) return std::string(value);
  return std::string(kSentinelStart) + base64(value) + std::string(kSentinelEnd);
}

std::optional<std::string> argument_header_value(const json::Value& argument) {
  if (argument.is_string()) return argument.get<std::string>();
  if (argument.is_boolean()) return argument.get<bool>() ? "true" : "false";
  if (argument.is_number_unsigned()) return std::to_string(argument.get<std::uint64_t>());
  if (argument.is_number_integer()) return std::to_string(argument.get<std::int64_t>());
  if (argument.is_number_float()) {
    const double number = argument.get<double>();
    // 2^53: beyond it a float no longer stands for one integer.
    if (std::isfinite(number) && std::trunc(number) == number &&
        std::fabs(number) <= 9007199254740992.0) {
      return std::to_string(static_cast<std::int64_t>(number));
    }
  }
  return std::nullopt;
}

std::vector<http::Header> request_metadata_headers(const ModernMessage& message,
                                                   const std::vector<HeaderMark>& marks) {
  // The claim and the method are the client's text too: encoded as any
  // other value taken from the message, which leaves every real one as it is.
  std::vector<http::Header> headers = {
      {"MCP-Protocol-Version", encode_header_value(message.version)}};
  if (!message.method.empty()) {
    headers.push_back({"Mcp-Method", encode_header_value(message.method)});
  }
  if (const auto source = name_source(message.method); !source.empty()) {
    if (const std::string* name = string_member(message.params, source)) {
      headers.push_back({"Mcp-Name", encode_header_value(*name)});
    }
  }
  if (message.method != "tools/call" || marks.empty()) return headers;
  const auto arguments = message.params.find("arguments");
  if (arguments == message.params.end()) return headers;
  for (const auto& mark : marks) {
    const json::Value* argument = value_at(*arguments, mark.path);
    if (argument == nullptr) continue;
    if (auto value = argument_header_value(*argument)) {
      headers.push_back({"Mcp-Param-" + mark.name, encode_header_value(*value)});
    }
  }
  return headers;
}

}  // namespace quorvel::proxy
