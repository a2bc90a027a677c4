// What bounds step-up logins: the scope lists a server may make a step-up ask
// for, and the stamp that spaces step-up logins for one server.
#include "src/auth/login/step_up_pace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "tests/unit/support/returns_within.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel::auth {
namespace {

using namespace std::chrono_literals;

TEST(StepUpScope, OnlyScopeTokensOfSaneLength) {
  const struct {
    std::string scope;
    bool usable;
  } cases[] = {
      {"mcp:admin", true},
      {"s1 s2  s3", true},
      {"https://api.example/auth/drive.readonly openid", true},
      {"!#[]~", true},
      {std::string(kMaxStepUpScopeBytes, 's'), true},
      {std::string(kMaxStepUpScopeBytes + 1, 's'), false},
      {"", false},
      {"   ", false},
      {"a\"b", false},
      {"a\\b", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_step_up_scope(c.scope), c.usable) << c.scope.substr(0, 40);
  }
}

class StepUpStampTest : public ::testing::Test {
 protected:
  // Moves the stamp's time `age` into the past.
  void age_stamp(std::chrono::seconds age) const {
    const timespec then{std::time(nullptr) - age.count(), 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  quorvel::testing::ScratchDir scratch;
  std::filesystem::path stamp = scratch.path() / "srv.step-up";
};

// The first claim makes the stamp (owner only, whatever the umask); another
// within the spacing is refused and leaves it as it was; one after the
// spacing is granted and starts a new spacing.
TEST_F(StepUpStampTest, OneClaimPerSpacing) {
  const mode_t before = ::umask(0);
  const auto first = claim_step_up(stamp, 60s);
  ::umask(before);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  struct stat facts {};
  ASSERT_EQ(::lstat(stamp.c_str(), &facts), 0);
  EXPECT_TRUE(S_ISREG(facts.st_mode));
  EXPECT_EQ(facts.st_mode & 07777, 0600u);

  age_stamp(59s);
  EXPECT_FALSE(*claim_step_up(stamp, 60s));
  ASSERT_EQ(::lstat(stamp.c_str(), &facts), 0);
  EXPECT_LE(facts.st_mtime, std::time(nullptr) - 58) << "a refused claim leaves the time alone";

  age_stamp(61s);
  EXPECT_TRUE(*claim_step_up(stamp, 60s));
  EXPECT_FALSE(*claim_step_up(stamp, 60s));
}

// A stamp far in the future (a clock set back) holds nothing back.
TEST_F(StepUpStampTest, AStampFromTheFutureIsStale) {
  ASSERT_TRUE(*claim_step_up(stamp, 60s));
  age_stamp(-3600s);
  EXPECT_TRUE(*claim_step_up(stamp, 60s));
}

// Anything but a regular file at the stamp is an error, never followed,
// never waited on: no step-up login then.
TEST_F(StepUpStampTest, SomethingElseAtTheStampIsAnError) {
  std::filesystem::create_directory(stamp);
  auto claimed = claim_step_up(stamp, 60s);
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error(),
            "cannot record the step-up " + stamp.string() + ": not a regular file");
  std::filesystem::remove(stamp);

  const auto target = scratch.path() / "elsewhere";
  quorvel::testing::write_file(target, "");
  std::filesystem::create_symlink(target, stamp);
  claimed = claim_step_up(stamp, 60s);
  ASSERT_FALSE(claimed.ok());
  EXPECT_TRUE(claimed.error().starts_with("cannot record the step-up " + stamp.string() + ": "))
      << claimed.error();
  std::filesystem::remove(stamp);

  ASSERT_EQ(::mkfifo(stamp.c_str(), 0600), 0);
  claimed = quorvel::testing::returns_within(
      10s, "claiming at a FIFO", [&] { return claim_step_up(stamp, 60s); },
      [&] { quorvel::testing::release_fifo_reader(stamp); });
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error(),
            "cannot record the step-up " + stamp.string() + ": not a regular file");
}

}  // namespace
}  // namespace quorvel::auth
