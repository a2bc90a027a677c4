// The access token's lifecycle against a scripted token endpoint on the file
// store: when a stored token is used, the refresh request byte for byte, what
// a refresh stores, the mark of reauthorize, and one refresh for many callers.
#include "src/auth/tokens/token_refresh.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_io.h"
#include "tests/unit/auth/session_fixture.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/support/descriptor_shortage.h"
#include "tests/unit/support/directory_events.h"
#include "tests/unit/support/printers.h"

namespace quorvel::auth {
namespace {

using http::testing::Connection;
using http::testing::ScriptedServer;
using testing::kNotAuthorized;
using testing::kServerUrl;

// A token endpoint's answer with status 200 and a JSON body.
std::string json_reply(const std::string& body, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kRefreshed = json_reply(R"({"access_token":"new","expires_in":600})");

class TokenRefreshTest : public testing::SessionFixture {
 protected:
  int told_once = 0;
};

TEST_F(TokenRefreshTest, RefreshIsOneFormPostWithFourFieldsInOrder) {
  ScriptedServer server(ScriptedServer::answering({kRefreshed}));
  Tokens tokens = record(unix_now(), server.url("/oauth/token?x=1"));
  tokens.refresh_token = "r/1 +x&y=é";
  tokens.client_id = "client id";
  store(tokens);

  const auto token = session.access_token(false);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "new");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string sent = server.requests()[0];
  const std::string body =
      "grant_type=refresh_token&refresh_token=r%2F1+%2Bx%26y%3D%C3%A9&client_id=client+id"
      "&resource=http%3A%2F%2F127.0.0.1%3A9%2Fmcp%3Fa%3D%22b+c%22";
  EXPECT_EQ(sent, http::testing::head_of({"POST /oauth/token?x=1 HTTP/1.1",
                                          "Host: 127.0.0.1:" + std::to_string(server.port()),
                                          "User-Agent: quorvel-bridge/" QUORVEL_BRIDGE_VERSION,
                                          "Accept: */*", "Accept-Encoding: gzip",
                                          "Content-Type: application/x-www-form-urlencoded",
                                          "Content-Length: " + std::to_string(body.size())}) +
                      body);
}

TEST_F(TokenRefreshTest, WhetherAndHowTheStoredRecordIsRefreshed) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> seconds_left;  // none: never expires
    bool has_refresh_token;
    std::string reply;                  // the token endpoint's answer
    std::optional<std::string> result;  // none: not authorized
    std::size_t requests;
    std::optional<std::string> stored_refresh_token;
  };
  const Case cases[] = {
      {"61 s left: used as it is", 61, true, kRefreshed, "stored-token", 0, "refresh-1"},
      {"no expiry: used however old", std::nullopt, true, kRefreshed, "stored-token", 0,
       "refresh-1"},
      {"60 s left: refreshed, old refresh token kept", 60, true, kRefreshed, "new", 1, "refresh-1"},
      {"expired: a new refresh token replaces the old", -5, true,
       json_reply(R"({"access_token":"new","refresh_token":"refresh-2","expires_in":600})"), "new",
       1, "refresh-2"},
      {"no refresh token: nothing to refresh with", 0, false, kRefreshed, std::nullopt, 0,
       std::nullopt},
      {"refresh token refused: dropped", 0, true, json_reply(R"({"error":"invalid_grant"})", 400),
       std::nullopt, 1, std::nullopt},
      {"other 400 refusal: refresh token kept", 0, true,
       json_reply(R"({"error":"invalid_request"})", 400), std::nullopt, 1, "refresh-1"},
      {"invalid_grant with another status: kept", 0, true,
       json_reply(R"({"error":"invalid_grant"})", 500), std::nullopt, 1, "refresh-1"},
      {"refresh reply not JSON", 0, true, json_reply("<html>"), std::nullopt, 1, "refresh-1"},
      {"refresh reply without an access token", 0, true,
       json_reply(R"({"refresh_token":"refresh-2"})"), std::nullopt, 1, "refresh-1"},
      // Tokens the bridge could not use are not stored.
      {"refresh reply with a token that cannot be sent in a header", 0, true,
       json_reply(R"({"access_token":"new\r\nX: 1","refresh_token":"refresh-2"})"), std::nullopt, 1,
       "refresh-1"},
      {"refresh reply too large to be read back", 0, true,
       json_reply(R"({"access_token":")" + std::string(256 * 1024, 'a') + "\"}"), std::nullopt, 1,
       "refresh-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(ScriptedServer::answering({c.reply}));
    std::optional<std::uint64_t> expires_at;
    if (c.seconds_left) expires_at = unix_now() + *c.seconds_left;
    Tokens stored = record(expires_at, server.url("/token"));
    if (!c.has_refresh_token) stored.refresh_token.reset();
    store(stored);

    const auto token = session.access_token(false);
    EXPECT_EQ(server.requests().size(), c.requests);
    const auto after = session.record().load_tokens();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->refresh_token, c.stored_refresh_token);
    if (!c.result) {
      ASSERT_FALSE(token.ok());
      EXPECT_EQ(token.error(), kNotAuthorized);
      // A failed refresh changes nothing but a refused refresh token.
      Tokens unchanged = stored;
      unchanged.refresh_token = c.stored_refresh_token;
      EXPECT_EQ(*after, unchanged);
      continue;
    }
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(*token, *c.result);
    EXPECT_EQ(after->access_token, *c.result);
    if (c.requests == 0) continue;
    // A refreshed record: the new lifetime, the old endpoint, client and
    // this session's server URL.
    ASSERT_TRUE(after->expires_at.has_value());
    EXPECT_GE(*after->expires_at, unix_now() + 560);
    EXPECT_EQ(after->token_endpoint, stored.token_endpoint);
    EXPECT_EQ(after->client_id, "client");
    EXPECT_EQ(after->resource, kServerUrl);
  }
}

TEST_F(TokenRefreshTest, ARefreshThatCannotBeSavedIsAnErrorAndNotUsed) {
  // The endpoint answers only after a directory has taken the record file's
  // place, so that saving the new record fails.
  ScriptedServer server([&](Connection& connection, int) {
    connection.read_request();
    std::filesystem::remove(record_file());
    std::filesystem::create_directories(record_file() / "in-the-way");
    connection.write(kRefreshed);
  });
  store(record(0, server.url("/token")));
  const auto token = session.access_token(false);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), system_error_text(EISDIR));
}

// Only a step-up's record keeps a scope: an answer naming one adds none to any
// other record, and a stepped-up record keeps its own unless the answer names
// another.
TEST_F(TokenRefreshTest, ARefreshKeepsAScopeOnlyWhereTheRecordKeptOne) {
  const struct {
    std::optional<std::string> stored;
    std::string answer;
    std::optional<std::string> kept;
  } cases[] = {
      {std::nullopt, R"({"access_token":"new","scope":"mcp:tools"})", std::nullopt},
      {"a b", R"({"access_token":"new"})", "a b"},
      {"a b", R"({"access_token":"new","scope":"a"})", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedServer server(ScriptedServer::answering({json_reply(c.answer)}));
    Tokens tokens = record(unix_now(), server.url("/token"));
    tokens.scope = c.stored;
    store(tokens);
    const auto token = session.access_token(false);
    ASSERT_TRUE(token.ok()) << token.error();
    const auto after = session.record().load_tokens();
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->scope, c.kept);
  }
}

// A stored record is read back from disk or the keychain and may name a
// token endpoint on another machine in clear text: the refresh token is not
// sent there. (0.0.0.0 reaches
// the local test server, so a refresh that went out would be seen.)
TEST_F(TokenRefreshTest, NoRefreshTokenGoesInClearTextToAnotherMachine) {
  ScriptedServer server(ScriptedServer::answering({kRefreshed}));
  const Tokens stored = record(0, "http://0.0.0.0:" + std::to_string(server.port()) + "/token");
  store(stored);
  const auto token = session.access_token(false);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), kNotAuthorized);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(session.record().load_tokens(), stored);
}

TEST_F(TokenRefreshTest, ReauthorizeMarksTheRecordAndRefreshes) {
  ScriptedServer server(ScriptedServer::answering({kRefreshed}));
  store(record(std::nullopt, server.url("/token")));
  const auto token = session.reauthorize(false, "stored-token");
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "new");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TokenRefreshTest, AFailedRefreshLeavesTheMarkForEveryProcess) {
  ScriptedServer server(ScriptedServer::answering({json_reply("{}", 400)}));
  store(record(std::nullopt, server.url("/token")));
  const auto token = session.reauthorize(false);
  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), kNotAuthorized);
  const auto after = session.record().load_tokens();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->expires_at, 0u);
  EXPECT_EQ(after->refresh_token, "refresh-1");
}

TEST_F(TokenRefreshTest, ARejectedTokenAlreadyReplacedNeedsNoRefresh) {
  ScriptedServer server(ScriptedServer::answering({kRefreshed}));
  Tokens replaced = record(std::nullopt, server.url("/token"));
  replaced.access_token = "replaced-token";
  store(replaced);
  const auto token = session.reauthorize(false, "stored-token");
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "replaced-token");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(session.record().load_tokens(), replaced);
}

// Many threads that find the same expired record, or that were all refused
// the same token, cause exactly one refresh: a second one would replay a
// spent refresh token. The endpoint takes its time, so that they all arrive
// while the first refresh is in flight.
TEST_F(TokenRefreshTest, ConcurrentCallersShareOneRefresh) {
  constexpr int kThreads = 8;
  for (const bool rejected : {false, true}) {
    SCOPED_TRACE(rejected ? "a burst of 401s for one token" : "an expired record");
    ScriptedServer server([](Connection& connection, int) {
      connection.read_request();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      connection.write(
          json_reply(R"({"access_token":"new","refresh_token":"refresh-2","expires_in":600})"));
    });
    store(record(rejected ? std::nullopt : std::optional<std::uint64_t>(0), server.url("/token")));

    std::vector<Result<std::string>> results(kThreads, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        results[i] =
            rejected ? session.reauthorize(false, "stored-token") : session.access_token(false);
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, "new");
    }
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(session.record().load_tokens()->refresh_token, "refresh-2");
  }
}

// The lock is let go only after the new record is saved: a contender that
// waited on it while the first refresh was held up finds the new record and
// sends nothing. The token endpoint holds its reply until the contender is
// seen opening the lock file (it then polls the lock until it gets it), and
// the order of the holder's steps is read from the file events of the auth
// directory: the new record is renamed into place before the lock file is
// closed (which releases the lock). Whether the contender happens to read the
// record in the instant between the two decides nothing.
TEST_F(TokenRefreshTest, TheNextHolderOfTheLockFindsTheNewRecordStored) {
#ifndef __linux__
  GTEST_SKIP() << "the order of file events is read with inotify";
#else
  std::promise<void> contender_waiting;
  auto waiting = contender_waiting.get_future().share();
  ScriptedServer server([waiting](Connection& connection, int) {
    connection.read_request();
    waiting.wait();
    connection.write(
        json_reply(R"({"access_token":"new","refresh_token":"refresh-2","expires_in":600})"));
  });
  store(record(0, server.url("/token")));
  const std::string lock_name = session.record().refresh_lock_file().filename().string();
  const std::string record_name = record_file().filename().string();
  quorvel::testing::DirectoryEvents events(session.record().auth_dir());
  ASSERT_TRUE(events.watching());
  const auto lock_opens = [&](const std::vector<quorvel::testing::DirectoryEvents::Event>& seen) {
    return std::count_if(seen.begin(), seen.end(), [&](const auto& event) {
      return event.name == lock_name && (event.mask & IN_OPEN) != 0;
    });
  };

  auto first = std::async(std::launch::async, [&] { return session.access_token(false); });
  // The first holds the lock once its request has arrived.
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = std::async(std::launch::async, [&] { return session.access_token(false); });
  ASSERT_TRUE(events.wait_until([&](const auto& seen) { return lock_opens(seen) == 2; }))
      << "the contender never opened the lock file";
  const std::size_t released_from = events.events().size();
  contender_waiting.set_value();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*a, "new");
  EXPECT_EQ(*b, "new");
  EXPECT_EQ(server.requests().size(), 1u);

  // After the reply: the holder's save, then its release, then the
  // contender's.
  const auto& seen = events.events();
  std::optional<std::size_t> saved;
  std::optional<std::size_t> released;
  for (std::size_t i = released_from; i < seen.size(); ++i) {
    if (!saved && seen[i].name == record_name && (seen[i].mask & IN_MOVED_TO) != 0) saved = i;
    if (!released && seen[i].name == lock_name && (seen[i].mask & IN_CLOSE) != 0) released = i;
  }
  ASSERT_TRUE(saved.has_value()) << "the new record was never renamed into place";
  ASSERT_TRUE(released.has_value()) << "the lock file was never closed";
  EXPECT_LT(*saved, *released) << "the lock was let go before the new record was stored";
#endif
}

// A refused refresh token is dropped under the lock: of a burst of callers,
// only the first spends a request on it, the others go straight on to "log in".
TEST_F(TokenRefreshTest, ARefusedRefreshTokenIsTriedOnce) {
  constexpr int kThreads = 8;
  ScriptedServer server([](Connection& connection, int) {
    connection.read_request();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection.write(json_reply(R"({"error":"invalid_grant"})", 400));
  });
  store(record(0, server.url("/token")));
  std::vector<Result<std::string>> results(kThreads, fail("not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { results[i] = session.access_token(false); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kNotAuthorized);
  }
  EXPECT_EQ(server.requests().size(), 1u);
  const auto stored = session.record().load_tokens();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->refresh_token, std::nullopt);
  EXPECT_EQ(stored->access_token, "stored-token");
}

// A directory or a dangling link where the lock file belongs: refreshes of
// this process are still one at a time (a second refresh would replay the
// rotated refresh token), and the problem is told once.
TEST_F(TokenRefreshTest, WithoutALockFileRefreshesStaySerialisedInTheProcess) {
  constexpr int kThreads = 8;
  const std::filesystem::path lock_file = session.record().refresh_lock_file();
  const std::vector<std::function<void()>> obstacles = {
      [&] { std::filesystem::create_directories(lock_file / "x"); },
      [&] { std::filesystem::create_symlink(lock_file.string() + ".gone/x", lock_file); },
  };
  for (const auto& obstacle : obstacles) {
    ScriptedServer server([](Connection& connection, int) {
      connection.read_request();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      connection.write(
          json_reply(R"({"access_token":"new","refresh_token":"refresh-2","expires_in":600})"));
    });
    store(record(0, server.url("/token")));
    std::filesystem::remove_all(lock_file);
    obstacle();
    ::testing::internal::CaptureStderr();
    std::vector<Result<std::string>> results(kThreads, fail("not run"));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { results[i] = session.access_token(false); });
    }
    for (auto& thread : threads) thread.join();
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    for (const auto& result : results) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, "new");
    }
    EXPECT_EQ(server.requests().size(), 1u);
    // Once per process: the first obstacle's message, none for the second.
    const std::string told = "cannot use the refresh lock " + lock_file.string() + ": ";
    const auto first = stderr_text.find(told);
    if (first != std::string::npos) {
      EXPECT_NE(stderr_text.find("; refreshes are serialised within this process only\n"),
                std::string::npos);
    }
    EXPECT_EQ(stderr_text.find(told, first == std::string::npos ? 0 : first + 1), std::string::npos)
        << stderr_text;
    told_once += first != std::string::npos ? 1 : 0;
  }
  EXPECT_LE(told_once, 1);
}

TEST_F(TokenRefreshTest, WithoutAPlaceForTheLockTheRefreshStillRuns) {
  // The keychain is absent here, so the record lives in the auth directory;
  // a directory where the lock file belongs makes the lock impossible.
  ScriptedServer server(ScriptedServer::answering({kRefreshed}));
  store(record(0, server.url("/token")));
  std::filesystem::create_directories(session.record().auth_dir() / "server.refresh-lock" / "x");
  const auto token = session.access_token(false);
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ(*token, "new");
}

// A store that cannot be read is not a missing login: with every descriptor
// in use, asking for a token reports the shortage instead of asking the user
// to log in (or, interactively, opening a browser).
TEST_F(TokenRefreshTest, ADescriptorShortageIsNotTakenForNoRecord) {
  store(record(std::nullopt));
  quorvel::testing::DescriptorShortage shortage;
  const auto token = session.access_token(false);
  const auto status = session.record().read_tokens();
  const auto loaded = session.record().load_tokens();
  shortage.release();

  ASSERT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "cannot read the token record: " + system_error_text(EMFILE));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), token.error());
  EXPECT_EQ(loaded, std::nullopt) << "load_tokens still never fails";
}

}  // namespace
}  // namespace quorvel::auth
