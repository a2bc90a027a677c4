// BROWSER's value read as xdg-open reads it: the first command of a ':' list,
// split into words, the URL in place of each "%s" or else added last.
#include "core/platform/browser_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

TEST(BrowserCommand, TheFirstCommandWithTheUrlInPlaceOrLast) {
  using Words = std::vector<std::string>;
  constexpr const char* kUrl = "https://a.example/x?y=1&z=%41";
  const struct {
    const char* browser;
    std::optional<Words> command;
  } cases[] = {
      {"/opt/browser.sh", Words{"/opt/browser.sh", kUrl}},
      {"firefox", Words{"firefox", kUrl}},
      {"open -a Safari", Words{"open", "-a", "Safari", kUrl}},
      {"  lynx\t-dump  ", Words{"lynx", "-dump", kUrl}},
      {"chromium --app=%s --new-window",
       Words{"chromium", std::string("--app=") + kUrl, "--new-window"}},
      {"show %s and %s", Words{"show", kUrl, "and", kUrl}},
      {"w3m:lynx", Words{"w3m", kUrl}},
      {"::  :lynx:w3m", Words{"lynx", kUrl}},
      {"echo 100%", Words{"echo", "100%", kUrl}},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {":::", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("BROWSER=\"") + c.browser + "\"");
    EXPECT_EQ(browser_command(c.browser, kUrl), c.command);
  }
}

}  // namespace
}  // namespace quorvel::platform
