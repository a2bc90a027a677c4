#include "src/command_line.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(CommandLine, Grammar) {
  struct {
    std::vector<std::string> arguments;
    bool ok;
    Command command;
    std::string id;
  } cases[] = {
      {{"demo"}, true, Command::serve, "demo"},
      {{"login"}, true, Command::serve, "login"},
      {{""}, true, Command::serve, ""},
      {{"login", "demo"}, true, Command::login, "demo"},
      {{"logout", "demo"}, true, Command::logout, "demo"},
      {{"status", ""}, true, Command::status, ""},
      {{}, false, {}, {}},
      {{"Login", "demo"}, false, {}, {}},
      {{"status ", "demo"}, false, {}, {}},
      {{"demo", "status"}, false, {}, {}},
      {{"status", "a", "b"}, false, {}, {}},
  };
  for (const auto& c : cases) {
    auto invocation = parse_command_line(c.arguments);
    ASSERT_EQ(invocation.ok(), c.ok) << ::testing::PrintToString(c.arguments);
    if (c.ok) {
      EXPECT_EQ(invocation->command, c.command);
      EXPECT_EQ(invocation->server_id, c.id);
    } else {
      EXPECT_EQ(invocation.error(), kUsage);
    }
  }
}

TEST(CommandLine, RefusesArgumentsThatAreNotText) {
  auto invocation = parse_command_line({"status", "\xFF"});
  ASSERT_FALSE(invocation);
  EXPECT_EQ(invocation.error(), "argument is not valid UTF-8");
}

}  // namespace
}  // namespace quorvel
