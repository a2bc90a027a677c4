#include "core/http/header_text.h"

#include <algorithm>

namespace quorvel::http {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool header_name_equals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim_header_value(std::string_view value) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  const auto first = value.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(kWhiteSpace);
  return value.substr(first, last - first + 1);
}

bool is_visible_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

}  // namespace quorvel::http
