// interactive_login: the lock around the browser flow, released on every path,
// and the wait for the record of a login someone else holds the lock for.
#include "src/auth/login/interactive_login.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "src/auth/tokens/file_lock.h"
#include "src/auth/tokens/token_expiry.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/support/printers.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/support/scratch_paths.h"

extern char** environ;

namespace quorvel::auth {
namespace {

using quorvel::testing::paths_under;

using namespace std::chrono_literals;

class InteractiveLoginTest : public ::testing::Test {
 protected:
  ~InteractiveLoginTest() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      int status = 0;
      ::waitpid(holder_, &status, 0);
    }
  }

  // Makes another, live process the holder of a fresh lock.
  void lock_elsewhere() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("120"), nullptr};
    ASSERT_EQ(posix_spawnp(&holder_, "sleep", nullptr, nullptr, argv, environ), 0);
    quorvel::testing::write_file(server.login_lock_file(), std::to_string(holder_));
  }

  Tokens record(std::optional<std::uint64_t> expires_at) const {
    return Tokens{"theirs", "rt", expires_at, "http://127.0.0.1:9/token", "c", server.server_url()};
  }

  LoginOptions counting_opener() {
    return LoginOptions{[this](const std::string&) {
      ++opened;
      return true;
    }};
  }

  quorvel::testing::ScratchDir scratch;
  paths::Paths paths = paths_under(scratch.path());
  // Nothing listens on port 9 of the loopback: discovery fails at once.
  ServerRecord server{paths, "srv", "http://127.0.0.1:9/mcp"};
  pid_t holder_ = 0;
  std::atomic<int> opened{0};
};

TEST_F(InteractiveLoginTest, TheLockIsGoneAfterAFailedFlow) {
  const auto result = interactive_login(server, counting_opener());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no OAuth authorization server metadata found for http://127.0.0.1:9");
  EXPECT_TRUE(std::filesystem::is_directory(server.auth_dir()));
  EXPECT_FALSE(std::filesystem::exists(server.login_lock_file()));
  EXPECT_EQ(opened.load(), 0);
}

TEST_F(InteractiveLoginTest, AWaiterReturnsTheHoldersRecordOnceItIsUsable) {
  lock_elsewhere();
  auto waiter = std::async(std::launch::async,
                           [this] { return interactive_login(server, counting_opener(), 60s); });
  EXPECT_EQ(waiter.wait_for(1200ms), std::future_status::timeout);
  // A record about to expire is not what the holder's login stores.
  ASSERT_TRUE(server.save_tokens(record(unix_now() + 30)).ok());
  EXPECT_EQ(waiter.wait_for(1200ms), std::future_status::timeout);
  ASSERT_TRUE(server.save_tokens(record(unix_now() + 3600)).ok());
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  const auto tokens = waiter.get();
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->access_token, "theirs");
  EXPECT_EQ(opened.load(), 0);
  // The waiter never touches the holder's lock.
  EXPECT_TRUE(std::filesystem::exists(server.login_lock_file()));
}

TEST_F(InteractiveLoginTest, AWaiterGivesUpAtTheLimitWhenNoRecordArrives) {
  lock_elsewhere();
  const auto started = std::chrono::steady_clock::now();
  const auto result = interactive_login(server, counting_opener(), 1500ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(result.error(), "timed out waiting for the login running in another process");
}

// A holder's login whose tokens live less than the freshness margin: the
// stored record is never "usable", so the waiter takes it through the normal
// token path and refreshes it, long before its limit.
TEST_F(InteractiveLoginTest, AWaiterRefreshesAShortLivedRecordTheHolderStored) {
  const std::string body = R"({"access_token":"refreshed","expires_in":20})";
  http::testing::ScriptedServer token_endpoint(http::testing::ScriptedServer::answering(
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
       std::to_string(body.size()) + "\r\n\r\n" + body}));
  lock_elsewhere();
  auto waiter = std::async(std::launch::async,
                           [this] { return interactive_login(server, counting_opener(), 120s); });
  EXPECT_EQ(waiter.wait_for(1200ms), std::future_status::timeout);
  Tokens short_lived = record(unix_now());  // a 20 s lifetime, less the allowance
  short_lived.token_endpoint = token_endpoint.url("/token");
  ASSERT_TRUE(server.save_tokens(short_lived).ok());
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  const auto tokens = waiter.get();
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->access_token, "refreshed");
  EXPECT_EQ(token_endpoint.requests().size(), 1u);
  EXPECT_EQ(server.load_tokens()->access_token, "refreshed");
  EXPECT_EQ(opened.load(), 0);
}

TEST_F(InteractiveLoginTest, AHolderThatLetsGoWithoutARecordEndsTheWait) {
  lock_elsewhere();
  auto waiter = std::async(std::launch::async,
                           [this] { return interactive_login(server, counting_opener(), 120s); });
  EXPECT_EQ(waiter.wait_for(1200ms), std::future_status::timeout);
  std::filesystem::remove(server.login_lock_file());
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  const auto result = waiter.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "the login running in another process ended without authorizing");
}

// The holder dies without letting go: the waiter takes the lock over (and
// runs the browser flow itself, which fails here at discovery) instead of
// waiting out its limit.
TEST_F(InteractiveLoginTest, AWaiterTakesOverTheLockOfADeadHolder) {
  lock_elsewhere();
  auto waiter = std::async(std::launch::async,
                           [this] { return interactive_login(server, counting_opener(), 120s); });
  EXPECT_EQ(waiter.wait_for(1200ms), std::future_status::timeout);
  ::kill(holder_, SIGKILL);
  int status = 0;
  ::waitpid(holder_, &status, 0);
  holder_ = 0;
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  const auto result = waiter.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no OAuth authorization server metadata found for http://127.0.0.1:9");
  EXPECT_FALSE(std::filesystem::exists(server.login_lock_file()));
}

// What a step-up decides under the login lock, from the record as it finds
// it and the set this process asked for last. A login that runs fails here
// at discovery, which tells it ran.
TEST_F(InteractiveLoginTest, AStepUpDecidesFromTheRecordAndTheLastSetAsked) {
  const std::string ran = "no OAuth authorization server metadata found for http://127.0.0.1:9";
  const std::string refused(kInsufficientScope);
  const struct {
    const char* what;
    std::optional<std::string> token;  // the stored token; none: no record
    std::optional<std::string> scope;  // the stored record's scope
    std::optional<std::string> asked_last;
    std::string outcome;  // the token taken, or the error
  } cases[] = {
      {"another token with the scopes", "theirs", "mcp:tools mcp:admin", {}, "theirs"},
      {"another token with them, in another order", "theirs", "mcp:admin mcp:tools", {}, "theirs"},
      {"the refused token, which has them", "refused", "mcp:admin", {}, refused},
      {"the refused token without them", "refused", "mcp:tools", {}, ran},
      {"another token without them", "theirs", "mcp:tools", {}, ran},
      {"a record without a scope", "refused", {}, {}, ran},
      {"no record", {}, {}, {}, ran},
      {"the union asked for last", "refused", "mcp:tools", "mcp:admin mcp:tools", refused},
      {"another set asked for last", "refused", "mcp:tools", "mcp:tools", ran},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.forget();
    if (c.token) {
      Tokens stored = record(unix_now() + 3600);
      stored.access_token = *c.token;
      stored.scope = c.scope;
      ASSERT_TRUE(server.save_tokens(stored).ok());
    }
    StepUpHistory history;
    if (c.asked_last) {
      ASSERT_TRUE(history.begin(*c.asked_last, "c"));
    }
    const auto result =
        step_up_login(server, "refused", "mcp:admin", history, counting_opener(), 60s);
    EXPECT_EQ(result.ok() ? result->access_token : result.error(), c.outcome);
    EXPECT_FALSE(std::filesystem::exists(server.login_lock_file()));
  }
  EXPECT_EQ(opened.load(), 0);
}

// One login per set in a row: the second step-up for the same set refuses
// without a login, whichever order the set is written in; a step-up for
// another set may log in again, and so may one after a login by another
// client replaced the record.
TEST_F(InteractiveLoginTest, AStepUpNeverAsksForTheSameSetTwiceInARow) {
  const std::string ran = "no OAuth authorization server metadata found for http://127.0.0.1:9";
  const std::string refused(kInsufficientScope);
  Tokens stored = record(unix_now() + 3600);
  stored.scope = "a";
  ASSERT_TRUE(server.save_tokens(stored).ok());
  StepUpHistory history;
  const struct {
    std::string required;
    std::string client_id;  // the client of the stored record before the step-up
    std::string error;
  } steps[] = {
      {"b", "c", ran}, {"b", "c", refused}, {"b a", "c", refused}, {"c", "c", ran},
      {"b", "c", ran}, {"b", "c", refused}, {"b", "c2", ran},      {"b", "c2", refused},
  };
  for (const auto& step : steps) {
    stored.client_id = step.client_id;
    ASSERT_TRUE(server.save_tokens(stored).ok());
    const auto result =
        step_up_login(server, "theirs", step.required, history, counting_opener(), 60s);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), step.error) << step.required << " from " << step.client_id;
  }
}

// A step-up waiting for another process's login takes only a record that has
// the scopes it needs; one that does not (a first login, say) leaves the
// decision to the step-up, under the lock, once the holder lets go.
TEST_F(InteractiveLoginTest, AStepUpWaiterTakesOnlyARecordWithTheScopes) {
  Tokens old_record = record(unix_now() + 3600);
  old_record.access_token = "refused";
  old_record.scope = "mcp:tools";
  ASSERT_TRUE(server.save_tokens(old_record).ok());
  StepUpHistory history;
  lock_elsewhere();
  auto waiter = std::async(std::launch::async, [&] {
    return step_up_login(server, "refused", "mcp:admin", history, counting_opener(), 120s);
  });
  Tokens narrow = record(unix_now() + 3600);
  narrow.access_token = "narrow";
  narrow.scope = "mcp:tools";
  ASSERT_TRUE(server.save_tokens(narrow).ok());
  EXPECT_EQ(waiter.wait_for(1200ms), std::future_status::timeout);
  Tokens wide = narrow;
  wide.access_token = "wide";
  wide.scope = "mcp:tools mcp:admin";
  ASSERT_TRUE(server.save_tokens(wide).ok());
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  const auto tokens = waiter.get();
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  EXPECT_EQ(tokens->access_token, "wide");
  EXPECT_TRUE(std::filesystem::exists(server.login_lock_file()));

  // The holder lets go leaving a record without the scope: the step-up takes
  // the lock and logs in itself rather than ending the wait.
  ASSERT_TRUE(server.save_tokens(narrow).ok());
  auto second = std::async(std::launch::async, [&] {
    return step_up_login(server, "refused", "mcp:admin", history, counting_opener(), 120s);
  });
  std::filesystem::remove(server.login_lock_file());
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  const auto result = second.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "no OAuth authorization server metadata found for http://127.0.0.1:9");
}

// With a spacing, a step-up login for a new set within it of the last one,
// begun by this process or another (another history), is refused without a
// login; so is a scope list no login may ask for, spacing or not. A step-up
// refused for its set leaves the spacing unclaimed.
TEST_F(InteractiveLoginTest, StepUpsArePacedPerServerAndBoundedInScope) {
  const std::string ran = "no OAuth authorization server metadata found for http://127.0.0.1:9";
  const std::string refused(kInsufficientScope);
  Tokens stored = record(unix_now() + 3600);
  stored.scope = "a";
  ASSERT_TRUE(server.save_tokens(stored).ok());
  LoginOptions paced = counting_opener();
  paced.step_up_spacing = 60s;
  StepUpHistory history;
  StepUpHistory other_process;
  const struct {
    const char* what;
    StepUpHistory* history;
    std::string required;
    LoginOptions options;
    std::string error;
  } steps[] = {
      {"a huge scope", &history, std::string(100 * 1024, 's'), counting_opener(), refused},
      {"a scope with a quote", &history, "b\"c", counting_opener(), refused},
      {"the first step-up", &history, "b", paced, ran},
      {"the same set again", &history, "b", paced, refused},
      {"a new set, too soon", &history, "b c", paced, refused},
      {"a new set from another process, too soon", &other_process, "b c d", paced, refused},
      {"no spacing asked for", &other_process, "b c d", counting_opener(), ran},
  };
  for (const auto& step : steps) {
    const auto result =
        step_up_login(server, "theirs", step.required, *step.history, step.options, 60s);
    ASSERT_FALSE(result.ok()) << step.what;
    EXPECT_EQ(result.error(), step.error) << step.what;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(server.step_up_stamp_file()));
  EXPECT_EQ(opened.load(), 0);
}

TEST_F(InteractiveLoginTest, AnAuthDirThatCannotBeMadeIsTheSystemError) {
  quorvel::testing::write_file(server.auth_dir(), "not a directory");
  const auto result = interactive_login(server, counting_opener());
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().empty());
  EXPECT_EQ(result.error().find("no OAuth"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::auth
