#include "core/platform/security_tool_output.h"

#include <gtest/gtest.h>

namespace quorvel::platform::keychain {
namespace {

TEST(SecurityToolOutput, HexFormIsTurnedBackIntoTheStoredBytes) {
  struct {
    std::string output;
    std::string data;
  } cases[] = {
      // {"t":"café"} as the tool prints data holding a non-ASCII byte.
      {"7b2274223a22636166c3a9227d\n", "{\"t\":\"caf\xC3\xA9\"}"},
      {"7B2274223A22C3A9227D\n", "{\"t\":\"\xC3\xA9\"}"},
      {"7b7d", "{}"},
      // Printable data comes out as itself.
      {"{\"access_token\":\"abc\"}\n", "{\"access_token\":\"abc\"}\n"},
      // Not hex, odd length, or empty: left alone.
      {"7b2\n", "7b2\n"},
      {"7g7d\n", "7g7d\n"},
      {"\n", "\n"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_from_security_tool_output(c.output), c.data) << c.output;
  }
}

}  // namespace
}  // namespace quorvel::platform::keychain
