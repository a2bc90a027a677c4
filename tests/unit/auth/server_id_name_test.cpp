// A server id is a name, never a path: ids that cannot name a file are
// refused by every operation that needs one of the server's files, with the
// store's one message, before anything is sent, created or removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "src/auth/auth_session.h"
#include "src/auth/login/interactive_login.h"
#include "src/auth/tokens/logout.h"
#include "src/auth/tokens/server_record.h"
#include "src/auth/tokens/token_refresh.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/support/scratch_paths.h"

namespace quorvel::auth {
namespace {

using quorvel::testing::paths_under;
using quorvel::testing::write_file;

// Every file found below `root`, so that a test sees anything created or
// removed anywhere in the scratch tree.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ServerIdName, IdsThatAreNotFileNamesAreRefusedByEveryFileBasedOperation) {
  quorvel::testing::ScratchDir scratch;
  const paths::Paths paths = paths_under(scratch.path() / "home");
  // A victim outside the auth directory that an id could point at, shaped
  // like a stale login lock and a refresh lock.
  const std::filesystem::path victim = scratch.path() / "victim";
  write_file(victim.string() + ".lock", "not a pid");
  write_file(victim.string() + ".refresh-lock", "");
  const std::vector<std::string> ids = {
      victim.string(), "../../../victim", "a/b", "..", ".", std::string("nul\0id", 6)};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const std::string refusal = "server id `" + id + "` cannot be used as a file name";
    const AuthSession session(paths, id, "http://127.0.0.1:9/mcp");
    const ServerRecord& record = session.record();
    const auto before = files_below(scratch.path());

    ASSERT_FALSE(record.usable_for_files().ok());
    EXPECT_EQ(record.usable_for_files().error(), refusal);
    EXPECT_EQ(record.record_file(), std::filesystem::path());
    EXPECT_EQ(record.login_lock_file(), std::filesystem::path());
    EXPECT_EQ(record.refresh_lock_file(), std::filesystem::path());

    const auto login = interactive_login(record, LoginOptions{});
    ASSERT_FALSE(login.ok());
    EXPECT_EQ(login.error(), refusal);
    const auto logged_out = logout(record);
    ASSERT_FALSE(logged_out.ok());
    EXPECT_EQ(logged_out.error(), refusal);
    const auto refreshed = refresh_serialised(record, ExpiryMark{});
    ASSERT_FALSE(refreshed.ok());
    EXPECT_EQ(refreshed.error(), refusal);

    EXPECT_EQ(files_below(scratch.path()), before);
  }
}

TEST(ServerIdName, OrdinaryNamesStayUsable) {
  quorvel::testing::ScratchDir scratch;
  const paths::Paths paths = paths_under(scratch.path());
  for (const std::string id : {"server", "", "...", ".hidden", "a\\b", "caf\xc3\xa9 x"}) {
    SCOPED_TRACE(id);
    const ServerRecord record(paths, id, "http://127.0.0.1:9/mcp");
    EXPECT_TRUE(record.usable_for_files().ok());
    EXPECT_EQ(record.login_lock_file(), record.auth_dir() / (id + ".lock"));
    EXPECT_EQ(record.refresh_lock_file(), record.auth_dir() / (id + ".refresh-lock"));
  }
}

}  // namespace
}  // namespace quorvel::auth
