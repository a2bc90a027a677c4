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

TEST(CommandLine, HelpAndVersionAreReservedWherever) {
  struct {
    std::vector<std::string> arguments;
    Command command;
  } cases[] = {
      {{"--help"}, Command::help},          {{"-h"}, Command::help},
      {{"--version"}, Command::version},    {{"status", "--help"}, Command::help},
      {{"login", "-h"}, Command::help},     {{"logout", "--version"}, Command::version},
      {{"--version", "-h"}, Command::help}, {{"a", "b", "--help"}, Command::help},
      {{"--help", "\xFF"}, Command::help},
  };
  for (const auto& c : cases) {
    auto invocation = parse_command_line(c.arguments);
    ASSERT_TRUE(invocation) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(invocation->command, c.command) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(invocation->server_id, "");
  }
  // Only the exact words: anything else is a server id, whatever it looks like.
  for (const std::string id : {"--HELP", "-help", "--versions", "-v", "help", "-hh"}) {
    auto invocation = parse_command_line({"status", id});
    ASSERT_TRUE(invocation);
    EXPECT_EQ(invocation->command, Command::status);
    EXPECT_EQ(invocation->server_id, id);
  }
}

TEST(CommandLine, HelpAndVersionTexts) {
  const std::string help = help_text();
  EXPECT_EQ(help.rfind(std::string(kUsage) + "\n", 0), 0u) << help;
  EXPECT_EQ(help.back(), '\n');
  EXPECT_NE(help.find("$HOME/Library/Application Support/Quorvel/"), std::string::npos);
  EXPECT_NE(help.find("README.md"), std::string::npos);
  EXPECT_EQ(version_text(), "quorvel-bridge " QUORVEL_BRIDGE_VERSION "\n");
}

TEST(CommandLine, RefusesArgumentsThatAreNotText) {
  auto invocation = parse_command_line({"status", "\xFF"});
  ASSERT_FALSE(invocation);
  EXPECT_EQ(invocation.error(), "argument is not valid UTF-8");
}

}  // namespace
}  // namespace quorvel
