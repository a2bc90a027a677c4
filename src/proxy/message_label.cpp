#include "src/proxy/message_label.h"

#include <nlohmann/json.hpp>

#include "core/json/raw_scan.h"

namespace quorvel::proxy {
namespace {

// Enough for any method name or id a person reads; the log stays one short
// line whatever a client sends.
constexpr std::size_t kMaxShownBytes = 100;

std::string cut(std::string_view text) {
  if (text.size() <= kMaxShownBytes) return std::string(text);
  return std::string(text.substr(0, kMaxShownBytes)) + "\xE2\x80\xA6";
}

// A plain string's quotes dropped; one with escapes shown as written.
std::string_view unquoted(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
      raw.find('\\') == std::string_view::npos) {
    return raw.substr(1, raw.size() - 2);
  }
  return raw;
}

}  // namespace

std::string message_label(std::string_view text, const MessageFacts& facts) {
  std::string_view method;
  // The facts keep the id but not the method; the scan copies nothing.
  (void)json::scan_raw(text, [&method](const json::RawMember& member) {
    if (member.name == "\"method\"") method = member.value;
  });
  std::string label = method.empty() ? std::string("reply") : cut(unquoted(method));
  if (facts.id && !facts.id->is_null()) label += " id " + cut(facts.id->dump());
  return label;
}

}  // namespace quorvel::proxy
