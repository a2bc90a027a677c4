#include "core/platform/security_tool_output.h"

#include "core/base/hex.h"

namespace quorvel::platform::keychain {

std::string data_from_security_tool_output(std::string_view output) {
  std::string_view digits = output;
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
    digits.remove_suffix(1);
  }
  if (digits.empty() || digits.size() % 2 != 0) return std::string(output);
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t at = 0; at < digits.size(); at += 2) {
    const auto high = hex_value(digits[at]);
    const auto low = hex_value(digits[at + 1]);
    if (!high || !low) return std::string(output);
    bytes.push_back(static_cast<char>(*high << 4 | *low));
  }
  return bytes;
}

}  // namespace quorvel::platform::keychain
