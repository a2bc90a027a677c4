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

// The waited-for opener (macOS's open(1)): its exit status is the answer, and
// one that outlives the limit counts as having opened the page.
TEST(RunOpener, TheOpenersExitStatusDecides) {
  using std::chrono::milliseconds;
  // Openers of our own, so that the paths hold on every system.
  quorvel::testing::ScratchDir scratch;
  const auto opener = [&](const char* name, const char* body) {
    const std::filesystem::path path = scratch.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  const std::string succeeds = opener("succeeds", "exit 0");
  const std::string fails = opener("fails", "exit 1");
  const std::string lingers = opener("lingers", "sleep 3");
  const struct {
    const char* name;
    std::string program;
    const char* argument;
    milliseconds limit;
    bool opened;
  } cases[] = {
      {"exits 0", succeeds, "https://a.example/", milliseconds(30000), true},
      {"exits 1", fails, "https://a.example/", milliseconds(30000), false},
      {"cannot be started", "/nonexistent/opener", "https://a.example/", milliseconds(30000),
       false},
      {"an argument a terminal would act on", succeeds, "https://a.example/\x1b[2J",
       milliseconds(30000), false},
      {"still running at the limit", lingers, "https://a.example/", milliseconds(50), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::run_opener(c.program, c.argument, c.limit), c.opened);
  }
}

// The command BROWSER names (macOS): found in PATH, started with its words
// and nothing else, any word with a control character refused.
TEST(SpawnDetachedCommand, RunsTheWordsAsGivenAndRefusesControls) {
  quorvel::testing::ScratchDir scratch;
  const std::filesystem::path log = scratch.path() / "browser.log";
  const std::string record = "printf '%s|' \"$@\" > '" + log.string() + "'";

  EXPECT_FALSE(detail::spawn_detached_command({}));
  EXPECT_FALSE(detail::spawn_detached_command({"sh", "-c", record, "sh", "a\nb"}));
  EXPECT_FALSE(detail::spawn_detached_command({"no-such-browser-anywhere", "https://a.example/"}));
  ASSERT_TRUE(detail::spawn_detached_command(
      {"sh", "-c", record, "sh", "--new-window", "https://a.example/x?y=1"}));

  std::string seen;
  for (int i = 0; i < 200 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(log);
    seen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(seen, "--new-window|https://a.example/x?y=1|");
}

}  // namespace
}  // namespace quorvel::platform
