// AuthSession on the legacy file store (no D-Bus session, so the keychain
// refuses): the lifecycle paths that need no network.
#include "src/auth/auth_session.h"

#include <gtest/gtest.h>

#include "core/bridge/session/store.h"
#include "src/auth/tokens/token_expiry.h"
#include "tests/unit/support/no_session_bus.h"
#include "tests/unit/support/printers.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/support/scratch_paths.h"

namespace quorvel::auth {
namespace {

using quorvel::testing::paths_under;

using quorvel::testing::read_file;
using quorvel::testing::ScratchDir;
using quorvel::testing::write_file;

constexpr const char* kQuotedServerUrl = "https://mcp.example.test/a/\"quoted\"/path";
constexpr const char* kNotAuthorized = "not authorized; run `quorvel-bridge login server`";

class AuthSessionTest : public ::testing::Test {
 protected:
  Tokens record(std::optional<std::uint64_t> expires_at) const {
    Tokens tokens;
    tokens.access_token = "stored-token";
    tokens.expires_at = expires_at;
    tokens.token_endpoint = "http://127.0.0.1:9/token";  // nothing listens there
    tokens.client_id = "client";
    tokens.resource = kQuotedServerUrl;
    return tokens;
  }
  // Where the store keeps the record, named by the store itself.
  std::filesystem::path record_file() const {
    return bridge::session::legacy_path(paths.quorvel_dir(), "server");
  }

  ScratchDir scratch;
  paths::Paths paths = paths_under(scratch.path());
  AuthSession session{paths, "server", kQuotedServerUrl};
};

TEST_F(AuthSessionTest, UsableRecordGivesItsAccessToken) {
  for (const auto expires_at : {std::optional<std::uint64_t>{}, std::optional(unix_now() + 3600)}) {
    ASSERT_TRUE(session.record().save_tokens(record(expires_at)).ok());
    const auto token = session.access_token(false);
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(*token, "stored-token");
  }
}

TEST_F(AuthSessionTest, WithoutAUsableRecordNonInteractiveCallsAreNotAuthorized) {
  const auto none = session.access_token(false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNotAuthorized);
  EXPECT_FALSE(std::filesystem::exists(record_file()));

  // Expired and without a refresh token: nothing to refresh with.
  ASSERT_TRUE(session.record().save_tokens(record(unix_now() + 60)).ok());
  const std::string stored = read_file(record_file());
  const auto expired = session.access_token(false);
  ASSERT_FALSE(expired.ok());
  EXPECT_EQ(expired.error(), kNotAuthorized);
  EXPECT_EQ(read_file(record_file()), stored);
}

// Without a login, a step-up can only take a record another process stepped
// up: another token whose scope has what the server asked for.
TEST_F(AuthSessionTest, ANonInteractiveStepUpTakesOnlyARecordThatHasTheScopes) {
  const std::string refused(kInsufficientScope);
  const struct {
    const char* what;
    std::optional<std::string> token;  // none: no record
    std::optional<std::string> scope;
    std::string outcome;
  } cases[] = {
      {"another token with the scopes", "stepped-up", "read write", "stepped-up"},
      {"the refused token with the scopes", "refused", "read write", refused},
      {"another token without them", "stepped-up", "read", refused},
      {"a record without a scope", "stepped-up", {}, refused},
      {"no record", {}, {}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session.record().forget();
    if (c.token) {
      Tokens stored = record(unix_now() + 3600);
      stored.access_token = *c.token;
      stored.scope = c.scope;
      ASSERT_TRUE(session.record().save_tokens(stored).ok());
    }
    StepUpHistory history;
    const auto token = session.step_up(/*interactive=*/false, "refused", "write", history);
    EXPECT_EQ(token.ok() ? *token : token.error(), c.outcome);
  }
}

TEST_F(AuthSessionTest, ReauthorizeMarksTheStoredRecordExpired) {
  ASSERT_TRUE(session.record().save_tokens(record(std::nullopt)).ok());
  const auto token = session.reauthorize(false);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), kNotAuthorized);
  const auto stored = session.record().load_tokens();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->expires_at, 0u);
  EXPECT_EQ(stored->access_token, "stored-token");
}

TEST_F(AuthSessionTest, ReauthorizeWithoutARecordIsAccessToken) {
  const auto token = session.reauthorize(false);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), kNotAuthorized);
  EXPECT_FALSE(std::filesystem::exists(paths.quorvel_dir()));
}

TEST_F(AuthSessionTest, LogoutForgetsTheRecordAndSaysWhetherThereWasOne) {
  ASSERT_TRUE(session.record().save_tokens(record(std::nullopt)).ok());
  EXPECT_TRUE(session.logout().value());
  EXPECT_EQ(session.record().load_tokens(), std::nullopt);
  EXPECT_FALSE(session.logout().value());
}

}  // namespace
}  // namespace quorvel::auth
