// Logout against a scripted authorization server: the revocation requests
// byte for byte and in order, what stops them, and what is forgotten.
#include "src/auth/tokens/logout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "src/auth/tokens/refresh_lock.h"
#include "tests/unit/auth/session_fixture.h"
#include "tests/unit/http/test_server.h"
#include "tests/unit/support/printers.h"

namespace quorvel::auth {
namespace {

using http::testing::Connection;
using http::testing::ScriptedServer;

// Runs logout against a local scripted server and checks both what the server received and what is
// left on disk. In the revocation tests a stored record leads logout to that server's metadata,
// and the metadata says where the tokens are posted. A script that must quote its server's own URL
// reaches it through a pointer, which has to be set before logout sends the first request. Replies
// are built with a Content-Length counted from the body, so the client knows where each one ends.
std::string reply(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class LogoutTest : public testing::SessionFixture {
 protected:
  // Serves the metadata (with `metadata_extra` members) at the first
  // well-known candidate and answers every POST with `revocation_status`.
  static ScriptedServer::Script authorization_server(std::string metadata_extra,
                                                     int revocation_status) {
    // Captured by copy, because the script is called after this function has returned and its
    // parameters are gone.
    return [=](Connection& connection, int) {
      const std::string request = connection.read_request();
      // The space after the path is part of the match: a request for the same path with an
      // issuer's suffix falls through to the 404.
      if (request.starts_with("GET /.well-known/oauth-authorization-server ")) {
        // The extra members are spliced in right after the issuer, so a non-empty metadata_extra
        // has to begin with a comma; an empty one still gives valid JSON.
        connection.write(reply(200, R"({"issuer":"x")" + metadata_extra + "}"));
      } else if (request.starts_with("POST ")) {
        connection.write(reply(revocation_status, "{}"));
      } else {
        connection.write(reply(404, "{}"));
      }
    };
  }

  // Reduces each request to its request line, and for a POST appends a space and the body, found
  // four characters past the start of the blank line. Headers are dropped, so tests compare order,
  // target and form fields without repeating ports and lengths.
  static std::vector<std::string> lines_of(const std::vector<std::string>& requests) {
    std::vector<std::string> first_lines;
    for (const std::string& r : requests) {
      const std::string line = r.substr(0, r.find("\r\n"));
      first_lines.push_back(r.starts_with("POST ") ? line + " " + r.substr(r.find("\r\n\r\n") + 4)
                                                   : line);
    }
    return first_lines;
  }
};

TEST_F(LogoutTest, RevocationRequestIsAFormPostOfTokenAndClient) {
  ScriptedServer server(ScriptedServer::answering({reply(200, "{}")}));
  ASSERT_TRUE(http::Client().fetch(revocation_request(server.url("/revoke"), "a b/+", "c")).ok());
  // A space is written as + in a form body, so a literal + in the token has to become %2B or the
  // server would read it as a space.
  const std::string body = "token=a+b%2F%2B&client_id=c";
  // The whole request is compared, so an added header or form field fails here too. Only the port,
  // the version and the body length (27 for this body) are filled in.
  EXPECT_EQ(server.requests().at(0),
            http::testing::head_of(
                {"POST /revoke HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(server.port()),
                 "User-Agent: quorvel-bridge/" QUORVEL_BRIDGE_VERSION, "Accept: */*",
                 "Accept-Encoding: gzip", "Content-Type: application/x-www-form-urlencoded",
                 "Content-Length: " + std::to_string(body.size())}) +
                body);
}

TEST_F(LogoutTest, RevokesWhatItCanThenForgetsEverything) {
  struct Case {
    const char* name;
    bool has_refresh_token;
    bool has_revocation_endpoint;
    // Answers each revocation POST. The 400 row expects the same two posts as the 200 row: a
    // refusal must neither stop the second revocation nor keep the record.
    int revocation_status;
    std::vector<std::string> posts;  // "token=...&client_id=..." bodies, in order
  };
  const Case cases[] = {
      {"both tokens, access token first",
       true,
       true,
       200,
       {"token=stored-token&client_id=client", "token=refresh-1&client_id=client"}},
      {"no refresh token: one revocation",
       false,
       true,
       200,
       {"token=stored-token&client_id=client"}},
      {"refused revocations are passed over",
       true,
       true,
       400,
       {"token=stored-token&client_id=client", "token=refresh-1&client_id=client"}},
      {"no revocation endpoint: no revocation", true, false, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string extra;
    // The server's URL exists only once it is constructed, yet its script needs that URL. The
    // script reads this pointer when a connection arrives, which is after the assignment below.
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](Connection& connection, int index) {
      if (c.has_revocation_endpoint)
        extra = R"(,"revocation_endpoint":")" + self->url("/revoke") + "\"";
      // A new script is built for each connection and run at once, so it sees the current value of
      // extra, which stays empty in the row without an endpoint.
      authorization_server(extra, c.revocation_status)(connection, index);
    });
    self = &server;
    Tokens tokens = record(0, server.url("/token"));
    if (!c.has_refresh_token) tokens.refresh_token.reset();
    store(tokens);
    std::filesystem::create_directories(session.record().auth_dir());
    // These files are planted by hand to show that logout removes them itself, including a login
    // lock this process never acquired.
    std::ofstream(session.record().login_lock_file()) << "1";
    std::ofstream(session.record().step_up_stamp_file()).flush();

    EXPECT_TRUE(session.logout().value());
    // One metadata request serves both revocations, and no POST /token is expected: logout sends
    // the stored tokens as they are, without refreshing them first.
    std::vector<std::string> expected = {"GET /.well-known/oauth-authorization-server HTTP/1.1"};
    for (const std::string& body : c.posts) expected.push_back("POST /revoke HTTP/1.1 " + body);
    EXPECT_EQ(lines_of(server.requests()), expected);
    EXPECT_EQ(session.record().load_tokens(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record_file()));
    EXPECT_FALSE(std::filesystem::exists(session.record().login_lock_file()));
    // Logout takes this lock itself, so its file has to be gone again afterwards, although the
    // test never created it.
    EXPECT_FALSE(std::filesystem::exists(session.record().refresh_lock_file()));
    EXPECT_FALSE(std::filesystem::exists(session.record().step_up_stamp_file()));
  }
}

// Tokens are not sent in clear text to another machine: such a revocation
// endpoint is passed over like a failed revocation. (0.0.0.0 reaches the
// local test server, so a revocation that went out would be seen.)
TEST_F(LogoutTest, NoTokenGoesInClearTextToAnotherMachine) {
  ScriptedServer* self = nullptr;
  ScriptedServer server([&](Connection& connection, int index) {
    const std::string revoke = "http://0.0.0.0:" + std::to_string(self->port()) + "/revoke";
    authorization_server(R"(,"revocation_endpoint":")" + revoke + "\"", 200)(connection, index);
  });
  self = &server;
  store(record(0, server.url("/token")));
  // Passing over the endpoint is not a failure of the logout: it still reports true and the record
  // is still deleted.
  EXPECT_TRUE(session.logout().value());
  EXPECT_EQ(lines_of(server.requests()),
            std::vector<std::string>{"GET /.well-known/oauth-authorization-server HTTP/1.1"});
  EXPECT_EQ(session.record().load_tokens(), std::nullopt);
}

// A record that names its issuer revokes only at that issuer's own metadata,
// and sends nothing where the metadata names another issuer.
TEST_F(LogoutTest, ARecordWithAnIssuerRevokesOnlyWhereThatIssuerAnswers) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the issuer's metadata" : "metadata of another issuer");
    ScriptedServer* self = nullptr;
    ScriptedServer server([&](Connection& connection, int) {
      const std::string request = connection.read_request();
      // For an issuer with a path, the well-known part goes between host and path, so the issuer
      // /tenant is looked up here. Other paths get a 404.
      if (request.starts_with("GET /.well-known/oauth-authorization-server/tenant ")) {
        // In the second round the document is found where expected but claims the issuer /other.
        // It still offers a working revocation endpoint, so only the issuer comparison can hold
        // the token back.
        const std::string issuer = same ? self->url("/tenant") : self->url("/other");
        connection.write(reply(200, R"({"issuer":")" + issuer + R"(","revocation_endpoint":")" +
                                        self->url("/revoke") + "\"}"));
      } else if (request.starts_with("POST ")) {
        connection.write(reply(200, "{}"));
      } else {
        connection.write(reply(404, "{}"));
      }
    });
    self = &server;
    Tokens tokens = record(0, server.url("/tenant/token"));
    // Without a refresh token there is one revocation at most, which keeps the expected list to a
    // single optional line.
    tokens.refresh_token.reset();
    tokens.issuer = server.url("/tenant");
    store(tokens);

    EXPECT_TRUE(session.logout().value());
    std::vector<std::string> expected = {
        "GET /.well-known/oauth-authorization-server/tenant HTTP/1.1"};
    if (same) expected.push_back("POST /revoke HTTP/1.1 token=stored-token&client_id=client");
    EXPECT_EQ(lines_of(server.requests()), expected);
    EXPECT_EQ(session.record().load_tokens(), std::nullopt);
  }
}

TEST_F(LogoutTest, NothingStoredMeansNoRequestAndFalse) {
  std::filesystem::create_directories(session.record().auth_dir());
  std::ofstream(session.record().login_lock_file()) << "1";
  std::ofstream(session.record().step_up_stamp_file()).flush();
  // False says that no record was there to forget, which is not an error. The leftover lock and
  // stamp are removed all the same.
  EXPECT_FALSE(session.logout().value());
  EXPECT_FALSE(std::filesystem::exists(session.record().login_lock_file()));
  EXPECT_FALSE(std::filesystem::exists(session.record().step_up_stamp_file()));
}

// A refresh that is in flight when logout forgets the record must not store
// its tokens afterwards: logout waits for it, then deletes.
TEST_F(LogoutTest, ARefreshInFlightCannotBringTheRecordBack) {
  // The result has two layers: ok() tells that no error occurred, has_value() that the lock was
  // actually obtained. Both must hold before the test can play the refresh.
  auto lock = RefreshLock::acquire(session.record().refresh_lock_file(), std::chrono::seconds(10));
  ASSERT_TRUE(lock.ok() && lock->has_value());
  store(record(std::nullopt, "http://127.0.0.1:9/token"));
  std::thread logout([&] { EXPECT_TRUE(session.logout().value()); });
  // While this thread holds the lock, it plays the refresh: it saves last.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Saved while logout should be waiting. Had logout deleted the record without taking the lock,
  // this save would bring it back and the last check would fail.
  Tokens refreshed = record(std::nullopt, "http://127.0.0.1:9/token");
  refreshed.access_token = "refreshed";
  store(refreshed);
  // Released before the join: the other order would leave logout waiting for a lock this thread
  // still holds.
  lock->reset();
  logout.join();
  EXPECT_EQ(session.record().load_tokens(), std::nullopt);
}

}  // namespace
}  // namespace quorvel::auth
