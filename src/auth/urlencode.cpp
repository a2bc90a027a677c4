#include "src/auth/urlencode.h"

#include <algorithm>

#include "core/base/hex.h"
#include "core/base/utf8.h"

namespace quorvel::auth {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

void append_form_component(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
}

// The byte of a "%XX" escape at `at`, or none when there is none (a '%'
// without two hex digits after it stays as it is).
std::optional<char> escaped_byte(std::string_view raw, std::size_t at) {
  if (raw[at] != '%' || at + 2 >= raw.size()) return std::nullopt;
  const auto high = hex_value(raw[at + 1]);
  const auto low = hex_value(raw[at + 2]);
  if (!high || !low) return std::nullopt;
  return static_cast<char>(*high * 16 + *low);
}

}  // namespace

std::string urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view segment = query.substr(start, end - start);
    if (segment.size() > name.size() && segment.starts_with(name) && segment[name.size()] == '=') {
      std::string_view raw = segment.substr(name.size() + 1);
      raw = raw.substr(0, raw.find('#'));
      std::string decoded;
      decoded.reserve(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
          decoded += ' ';
        } else if (const auto byte = escaped_byte(raw, i)) {
          decoded += *byte;
          i += 2;
        } else {
          decoded += raw[i];
        }
      }
      return utf8::decode_lossy(decoded);
    }
    if (end == query.size()) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace quorvel::auth
