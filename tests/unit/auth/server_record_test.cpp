// A server's record on the legacy file store (no D-Bus session, so the
// keychain refuses): the names of the server's files, the record as stored,
// and records made from token endpoint replies.
#include "src/auth/tokens/server_record.h"

#include <gtest/gtest.h>

#include "core/base/file_io.h"
#include "core/bridge/session/legacy_file.h"
#include "core/json/reader.h"
#include "src/auth/tokens/token_record.h"
#include "tests/unit/auth/session_fixture.h"
#include "tests/unit/support/no_session_bus.h"

namespace quorvel::auth {
namespace {

using quorvel::testing::read_file;
using quorvel::testing::write_file;
using testing::kServerUrl;

class ServerRecordTest : public testing::SessionFixture {
 protected:
  const ServerRecord& server = session.record();
};

TEST_F(ServerRecordTest, TheServersFilesAreBesideEachOtherInItsAuthDirectory) {
  const std::filesystem::path auth = paths.quorvel_dir() / "auth";
  EXPECT_EQ(server.auth_dir(), auth);
  EXPECT_EQ(server.record_file(), auth / "server.json");
  EXPECT_EQ(server.login_lock_file(), auth / "server.lock");
  EXPECT_EQ(server.refresh_lock_file(), auth / "server.refresh-lock");
}

TEST_F(ServerRecordTest, SavedRecordIsStoredAsCompactTextAndLoadsBack) {
  Tokens tokens = record(1700000000);
  tokens.refresh_token = "refresh/\"token\"";
  ASSERT_TRUE(server.save_tokens(tokens).ok());
  EXPECT_EQ(read_file(record_file()), write_token_record(tokens));
  EXPECT_EQ(server.load_tokens(), tokens);
}

TEST_F(ServerRecordTest, ExtraMembersAreReadButNotKept) {
  const std::string stored =
      R"({"access_token":"a","refresh_token":null,"token_endpoint":"t","client_id":"c",)"
      R"("resource":"r","token_type":"Bearer"})";
  write_file(record_file(), stored);
  const auto tokens = server.load_tokens();
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(tokens->refresh_token, std::nullopt);
  EXPECT_EQ(tokens->expires_at, std::nullopt);
  ASSERT_TRUE(server.save_tokens(*tokens).ok());
  EXPECT_EQ(read_file(record_file()),
            R"({"access_token":"a","refresh_token":null,"expires_at":null,"token_endpoint":"t",)"
            R"("client_id":"c","resource":"r"})");
}

TEST_F(ServerRecordTest, BrokenRecordsLoadAsNone) {
  const std::string broken[] = {
      R"({"access_token":"a","token_endpoint":"t","client_id":"c"})",
      "not json",
      "",
      "{\"access_token\":\"caf\xe9\",\"token_endpoint\":\"t\",\"client_id\":\"c\",\"resource\":"
      "\"r\"}",
  };
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    write_file(record_file(), text);
    EXPECT_EQ(server.load_tokens(), std::nullopt);
  }
}

TEST_F(ServerRecordTest, SaveFailureIsTheBareSystemText) {
  write_file(paths.quorvel_dir(), "a file where the data directory should be");
  const Status saved = server.save_tokens(record(std::nullopt));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), system_error_text(ENOTDIR));
}

TEST_F(ServerRecordTest, RecordsFromRepliesAreForThisServerAndStartNow) {
  const json::Value reply = {{"access_token", "new"}, {"expires_in", 600}};
  const std::uint64_t before = unix_now();
  const auto tokens = server.tokens_from_response(reply, "https://t.test/token", "client");
  const std::uint64_t after = unix_now();
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->resource, kServerUrl);
  ASSERT_TRUE(tokens->expires_at.has_value());
  EXPECT_GE(*tokens->expires_at, before + 570);
  EXPECT_LE(*tokens->expires_at, after + 570);
}

// A record the store would not read back is never saved: it would be reported
// as a login and then count as no record at every request.
TEST_F(ServerRecordTest, ARecordIsSavedOnlyWhenTheStoreReadsItBack) {
  const std::size_t limit = bridge::session::kMaxRecordFileBytes;
  const std::size_t frame =
      write_token_record(Tokens{"", std::nullopt, std::nullopt, "t", "c", kServerUrl}).size();

  const Tokens largest{
      std::string(limit - frame, 'a'), std::nullopt, std::nullopt, "t", "c", kServerUrl};
  const auto storable = server.storable(largest);
  ASSERT_TRUE(storable.ok()) << storable.error();
  EXPECT_EQ(storable->tokens(), largest);
  ASSERT_TRUE(server.save(*storable).ok());
  EXPECT_EQ(read_file(record_file()).size(), limit);
  EXPECT_EQ(server.load_tokens(), largest);

  // The refresh token counts too: null (4 bytes) becomes "" (2) plus 3.
  Tokens larger = largest;
  larger.refresh_token = "rrr";
  const std::string refusal = "the token record would be " + std::to_string(limit + 1) +
                              " bytes, more than the 262144 the store reads back";
  const auto refused = server.storable(larger);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), refusal);
  const Status not_saved = server.save_tokens(larger);
  ASSERT_FALSE(not_saved.ok());
  EXPECT_EQ(not_saved.error(), refusal);
  EXPECT_EQ(server.load_tokens(), largest);
}

}  // namespace
}  // namespace quorvel::auth
