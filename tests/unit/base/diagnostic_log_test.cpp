#include "core/base/diagnostic_log.h"

#include <gtest/gtest.h>

namespace quorvel::diagnostic_log {
namespace {

TEST(DiagnosticLog, ShownUrlKeepsUserInformationAndQueryOut) {
  struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp"},
      {"http://127.0.0.1:8080/mcp", "http://127.0.0.1:8080/mcp"},
      {"https://mcp.example.com/mcp?api_key=secret", "https://mcp.example.com/mcp?\u2026"},
      {"https://mcp.example.com/mcp#frag", "https://mcp.example.com/mcp?\u2026"},
      {"https://user:secret@mcp.example.com/mcp", "https://mcp.example.com/mcp"},
      {"https://user:p@ss@mcp.example.com:444", "https://mcp.example.com:444"},
      {"https://mcp.example.com?token=x", "https://mcp.example.com?\u2026"},
      {"https://a.example/p@th?x=@", "https://a.example/p@th?\u2026"},
      {"not a url?x", "not a url?\u2026"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
}

TEST(DiagnosticLog, OffWithoutTheVariable) {
  // The test runs without QUORVEL_BRIDGE_LOG (CTest passes none), and nothing
  // here started the log: writing is then a no-op.
  EXPECT_FALSE(enabled());
  write("nothing to see");
  EXPECT_FALSE(enabled());
}

}  // namespace
}  // namespace quorvel::diagnostic_log
