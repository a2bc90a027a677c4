// The browser opener: an argument the opener would read as an option is never
// handed over; a web address reaches the browser as the opener's one argument.
#include "core/platform/process.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/unit/support/scratch_dir.h"

namespace quorvel::platform {
namespace {

#if defined(__linux__)
// xdg-open runs $BROWSER with the URL; ours records what it was given.
TEST(OpenInBrowser, AnOptionLikeArgumentIsNeverHandedToTheOpener) {
  quorvel::testing::ScratchDir scratch;
  const std::filesystem::path log = scratch.path() / "browser.log";
  const std::filesystem::path browser = scratch.path() / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log.string() << "'\n";
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  ::setenv("BROWSER", browser.c_str(), 1);

  EXPECT_FALSE(open_in_browser("--help"));
  EXPECT_FALSE(open_in_browser("-x https://a.example/"));
  EXPECT_FALSE(open_in_browser(""));
  ASSERT_TRUE(open_in_browser("https://a.example/x?y=1"));

  // Only the web address arrives (bounded wait for the detached opener).
  std::string seen;
  for (int i = 0; i < 200 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(log);
    seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ::unsetenv("BROWSER");
  EXPECT_EQ(seen, "https://a.example/x?y=1\n");
}
#endif

}  // namespace
}  // namespace quorvel::platform
