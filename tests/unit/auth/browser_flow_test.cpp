// The browser flow against a scripted authorization server, with a fake
// browser that follows the authorization URL straight to the callback: the
// exact registration and token requests, the authorization URL, the lines on
// standard error, and every failure of the flow.
#include "src/auth/login/browser_flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/base/file_io.h"
#include "core/bridge/session/legacy_file.h"
#include "core/bridge/session/store.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "src/auth/login/callback_listener.h"
#include "src/auth/login/client_auth.h"
#include "src/auth/login/pkce.h"
#include "src/auth/tokens/token_expiry.h"
#include "src/auth/tokens/token_record.h"
#include "src/auth/urlencode.h"
#include "tests/unit/auth/routed_server.h"
#include "tests/unit/support/portable_descriptors.h"
#include "tests/unit/support/printers.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/support/scratch_paths.h"

namespace quorvel::auth {
namespace {

using testing::http_response;
using testing::RoutedServer;

// A browser that goes straight to the redirect URI named in the URL with
// `query_for(state)` as the query, on a thread of its own; it can also claim
// that it could not be started (and still deliver, as a user who copied the
// URL by hand).
class FakeBrowser {
 public:
  // `query_for` is kept and called later on the browser's own thread, so whatever it captures by
  // reference must outlive the join in finish(). `starts` only sets what the opener returns; the
  // callback is delivered in both cases.
  explicit FakeBrowser(std::function<std::string(const std::string& state)> query_for,
                       bool starts = true)
      : query_for_(std::move(query_for)), starts_(starts) {}
  // Destroying a std::thread that is still joinable ends the process, so the join happens here
  // even when a test returns early from a failed ASSERT.
  ~FakeBrowser() { finish(); }

  // Waits until the browser has read the whole page it was answered with.
  void finish() {
    // After the first join the thread is no longer joinable, which makes further calls harmless,
    // as does calling it when the opener never ran.
    if (thread_.joinable()) thread_.join();
  }

  // The returned function holds `this`, so the FakeBrowser must stay alive and in place while the
  // flow may call it. Use one FakeBrowser for one run: assigning a new thread over one that has
  // not been joined would terminate the process.
  BrowserOpener opener() {
    return [this](const std::string& url) {
      // Recorded on the caller's thread before the delivery starts, so tests may read `urls` as
      // soon as the flow returns, without finish().
      urls.push_back(url);
      const std::string redirect = param(url, "redirect_uri");
      const std::string state = param(url, "state");
      // The delivery needs a thread of its own because the opener has to return before the flow
      // can go on to wait for the callback; connecting and reading the answer here would block
      // that same thread.
      thread_ = std::thread([this, redirect, state] { deliver(redirect, state); });
      return starts_;
    };
  }

  std::vector<std::string> urls;
  // Filled by the browser thread with the raw answer, status line and headers included. Read it
  // only after finish(), or the read races with the append.
  std::string page;

 private:
  static std::string param(const std::string& url, const std::string& name) {
    // A parameter that is missing comes back as an empty string, not as a failure here; the test
    // then fails later, on the state or the port.
    return query_param(url.substr(url.find('?') + 1), name).value_or("");
  }
  void deliver(const std::string& redirect, const std::string& state) {
    const int port = std::stoi(redirect.substr(redirect.rfind(':') + 1));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When nobody listens on the port the browser gives up quietly and `page` stays empty, so the
    // test sees it only through the result of the flow.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const std::string request = "GET /callback?" + query_for_(state) + " HTTP/1.1\r\n\r\n";
      (void)!quorvel::testing::send_quietly(fd, request.data(), request.size());
      char buffer[4096];
      ssize_t n = 0;
      // Reads until the listener closes the connection (0) or the read fails (-1). The answer may
      // arrive in several pieces, so one recv would not be enough to get the whole page.
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        page.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }

  std::function<std::string(const std::string&)> query_for_;
  bool starts_;
  // Joined by the destructor's body before the members are destroyed, so the thread does not touch
  // `query_for_` or `page` after they are gone.
  std::thread thread_;
};

// The code is percent-encoded on purpose: the flow has to decode it to "the/code" and encode it
// again for the token request, where the tests look for "the%2Fcode". The state goes back exactly
// as it came.
std::string approve(const std::string& state) { return "code=the%2Fcode&state=" + state; }

// googletest builds a new fixture for each test, so a test starts with an empty scratch directory,
// a new server and an empty request log. Within one test the log and the stored record carry over
// from run to run, which the loops over cases have to allow for.
class BrowserFlowTest : public ::testing::Test {
 protected:
  BrowserFlowTest() {
    paths = quorvel::testing::paths_under(scratch.path());
    // One scripted server plays both parts: the protected resource at /mcp and the authorization
    // server that its metadata names.
    server_url = as.url("/mcp");
    as.route("/.well-known/oauth-protected-resource/mcp",
             http_response(200, R"({"authorization_servers":[")" + as.url() +
                                    R"("],"scopes_supported":["mcp:tools","offline_access"]})"));
    // The endpoint already has a query, so the default setup also covers appending the parameters
    // with "&" instead of "?".
    metadata(true, "/authorize?tenant=t1");
    // The answer holds a secret but no token_endpoint_auth_method. The complete login below
    // expects a token request without that secret, so merely receiving one must not cause it to be
    // sent.
    as.route("/register", http_response(201, R"({"client_id":"client-1","client_secret":"x"})"));
    as.route(
        "/token",
        http_response(
            200,
            R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":600,"token_type":"Bearer"})"));
  }

  // Sets the authorization server's metadata, and can be called again to change it before the next
  // run. `extra_members` is pasted in as raw JSON after the token endpoint, so it must be empty or
  // begin with a comma, as in `,"name":["value"]`. The closing brace is added last, after the
  // optional registration endpoint.
  void metadata(bool registration, const std::string& authorize,
                const std::string& extra_members = "") {
    std::string doc = R"({"authorization_endpoint":")" + as.url(authorize) +
                      R"(","token_endpoint":")" + as.url("/token") + "\"" + extra_members;
    if (registration) doc += R"(,"registration_endpoint":")" + as.url("/register") + "\"";
    as.route("/.well-known/oauth-authorization-server", http_response(200, doc + "}"));
  }

  // Runs the flow, capturing standard error.
  Result<Tokens> run(FakeBrowser& browser, std::optional<ConfiguredClient> client = std::nullopt) {
    // Built anew for each run, so state passes from one run to the next through the files under
    // `paths` and not through this object.
    const ServerRecord server(paths, "srv", server_url, std::move(client));
    ::testing::internal::CaptureStderr();
    // The capture is global to the process and has to be ended by the next line before another can
    // start, so nothing between the two may return early. `stderr_text` then holds the output of
    // this run alone.
    auto result = run_browser_flow(server, LoginOptions{browser.opener()});
    stderr_text = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // The request to `path` (the first one).
  std::string request_to(const std::string& line) const {
    // The two lists of the server run in parallel: the request line at index i belongs to the full
    // request at index i. `line` is method and path together, such as "POST /token". An empty
    // result means that no such request was sent, and tests compare with "" to prove just that.
    const auto lines = as.request_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return as.requests()[i];
    }
    return "";
  }
  // The request to `path` (the last one).
  std::string last_request_to(const std::string& line) const {
    const auto lines = as.request_lines();
    // Counts down with i one above the index, because an unsigned index would wrap around instead
    // of going below zero. Needed where a test runs several logins and wants the request of the
    // latest one.
    for (std::size_t i = lines.size(); i > 0; --i) {
      if (lines[i - 1] == line) return as.requests()[i - 1];
    }
    return "";
  }
  std::size_t count_lines(const std::string& line) const {
    const auto lines = as.request_lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
  std::size_t token_posts() const { return count_lines("POST /token"); }
  static std::string body_of(const std::string& request) {
    // Skips the four characters of the blank line that ends the headers. The request must exist:
    // for the "" of a request that was not found, npos + 4 wraps to 3, which lies past the end,
    // and substr throws.
    return request.substr(request.find("\r\n\r\n") + 4);
  }

  quorvel::testing::ScratchDir scratch;
  paths::Paths paths;
  RoutedServer as;
  std::string server_url;
  std::string stderr_text;
};

TEST_F(BrowserFlowTest, ACompleteLoginSendsExactlyWhatTheFlowDefinesAndSavesTheRecord) {
  FakeBrowser browser(approve);
  // Taken before the run, so that with the clock read again afterwards it brackets the moment at
  // which the flow computed the expiry.
  const std::uint64_t before = unix_now();
  auto tokens = run(browser);
  ASSERT_TRUE(tokens.ok()) << tokens.error();

  // An ASSERT, since the next line indexes the list; it also proves that the browser was opened
  // exactly once.
  ASSERT_EQ(browser.urls.size(), 1u);
  const std::string url = browser.urls[0];
  const std::string redirect = query_param(url.substr(url.find('?') + 1), "redirect_uri").value();
  const std::string state = query_param(url.substr(url.find('?') + 1), "state").value();
  const std::string challenge =
      query_param(url.substr(url.find('?') + 1), "code_challenge").value();
  EXPECT_EQ(state.size(), 22u);
  // An S256 challenge is a SHA-256 hash of 32 bytes in base64url without padding: 256 bits at 6
  // bits a character make 43 characters.
  EXPECT_EQ(challenge.size(), 43u);
  const std::string encoded_redirect =
      "http%3A%2F%2F127.0.0.1%3A" +
      redirect.substr(redirect.rfind(':') + 1,
                      redirect.find("/callback") - redirect.rfind(':') - 1) +
      "%2Fcallback";
  // The whole URL is compared, so the order of the parameters and their encoding are fixed too: a
  // space becomes %20, and the two supported scopes are asked for in the order the resource
  // metadata lists them.
  EXPECT_EQ(url, as.url("/authorize?tenant=t1") +
                     "&response_type=code&client_id=client-1&redirect_uri=" + encoded_redirect +
                     "&state=" + state + "&code_challenge=" + challenge +
                     "&code_challenge_method=S256&resource=http%3A%2F%2F127.0.0.1%3A" +
                     std::to_string(std::stoi(as.url().substr(as.url().rfind(':') + 1))) +
                     "%2Fmcp&scope=mcp%3Atools%20offline_access");

  const std::string registration = request_to("POST /register");
  EXPECT_NE(registration.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  // Compared as text, so the order of the members counts. The redirect URI already has the port
  // that the browser connects to later, which means the callback port must be settled before the
  // registration is sent.
  EXPECT_EQ(
      body_of(registration),
      R"({"application_type":"native","client_name":"Quorvel","client_uri":"https://quorvel.app","grant_types":["authorization_code","refresh_token"],"redirect_uris":[")" +
          redirect +
          R"("],"response_types":["code"],"scope":"mcp:tools offline_access","token_endpoint_auth_method":"none"})");

  const std::string exchange = request_to("POST /token");
  EXPECT_NE(exchange.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  const std::string token_body = body_of(exchange);
  const std::string prefix =
      "grant_type=authorization_code&code=the%2Fcode&redirect_uri=" + encoded_redirect +
      "&client_id=client-1&code_verifier=";
  // Stops the test on a mismatch, because the verifier is found below by cutting off exactly the
  // length of this prefix.
  ASSERT_TRUE(token_body.starts_with(prefix)) << token_body;
  const std::string rest = token_body.substr(prefix.size());
  const std::string verifier = rest.substr(0, rest.find('&'));
  EXPECT_EQ(verifier.size(), 64u);
  // Ties the two halves of PKCE together: the verifier sent to the token endpoint must hash to the
  // challenge that went through the browser, or a real server would refuse the exchange.
  EXPECT_EQ(code_challenge(verifier), challenge);
  EXPECT_EQ(rest.substr(verifier.size()), "&resource=" + urlencode(server_url));

  // The escapes are the UTF-8 bytes of a dash and an ellipsis. The comparison is exact, so neither
  // the URL nor a token may show up on standard error when the browser starts.
  EXPECT_EQ(stderr_text,
            "quorvel-bridge: authorizing `srv` \xE2\x80\x94 opening the browser\xE2\x80\xA6\n");
  // Joins the thread first; until then it may still be appending to `page`.
  browser.finish();
  EXPECT_TRUE(browser.page.starts_with("HTTP/1.1 200 OK\r\n"));

  EXPECT_EQ(tokens->access_token, "at-1");
  EXPECT_EQ(tokens->refresh_token, "rt-1");
  // The lifetime of 600 seconds is stored 30 seconds short. If the clock read 1000 before the run,
  // the expiry is at least 1570 and at most the present time plus 570.
  EXPECT_GE(*tokens->expires_at, before + 570);
  EXPECT_LE(*tokens->expires_at, unix_now() + 570);
  EXPECT_EQ(tokens->token_endpoint, as.url("/token"));
  EXPECT_EQ(tokens->client_id, "client-1");
  EXPECT_EQ(tokens->resource, server_url);
  // A second ServerRecord reads the tokens back from the store, so equality shows that each field
  // survives being saved, not just that the flow returned it.
  EXPECT_EQ(ServerRecord(paths, "srv", server_url).load_tokens(), *tokens);
  // The full log in order: the server itself is asked first, then the metadata of the resource and
  // of the authorization server, then come registration and exchange. An extra or repeated request
  // fails the test as well.
  EXPECT_EQ(as.request_lines(),
            (std::vector<std::string>{"POST /mcp", "GET /.well-known/oauth-protected-resource/mcp",
                                      "GET /.well-known/oauth-authorization-server",
                                      "POST /register", "POST /token"}));
}

TEST_F(BrowserFlowTest, WithoutScopeTheRegistrationHasSevenMembersAndTheUrlEndsWithTheResource) {
  // Replaces the default answer with one that has no scopes_supported, which leaves the flow with
  // no scope to ask for.
  as.route("/.well-known/oauth-protected-resource/mcp",
           http_response(200, R"({"authorization_servers":[")" + as.url() + R"("]})"));
  metadata(true, "/authorize");
  FakeBrowser browser(approve);
  ASSERT_TRUE(run(browser).ok());
  // This endpoint has no query of its own, so the first parameter follows a "?".
  EXPECT_TRUE(browser.urls.at(0).starts_with(as.url("/authorize?response_type=code&")));
  EXPECT_TRUE(browser.urls.at(0).ends_with("&resource=" + urlencode(server_url)));
  // The registration in the complete login has eight members; leaving out the scope must drop the
  // member altogether, not send it empty.
  EXPECT_EQ(json::parse(body_of(request_to("POST /register")))->size(), 7u);
}

TEST_F(BrowserFlowTest, NoRegistrationEndpointFailsBeforeAnyRegistrationOrBrowser) {
  metadata(false, "/authorize");
  FakeBrowser browser(approve);
  // The message names the way out: a pre-registered client in the entry.
  const std::string error = run(browser).error();
  EXPECT_TRUE(error.starts_with("server does not support dynamic client registration; ")) << error;
  EXPECT_NE(error.find(R"("oauth": {"client_id": ...})"), std::string::npos) << error;
  EXPECT_NE(error.find("servers.json"), std::string::npos) << error;
  EXPECT_TRUE(browser.urls.empty());
  EXPECT_EQ(request_to("POST /register"), "");
  // Nothing is announced either: the line about opening the browser must not appear for a login
  // that cannot get that far.
  EXPECT_EQ(stderr_text, "");
}

TEST_F(BrowserFlowTest, RegistrationAnswersThatFailTheRun) {
  // The cases are a refused request, an id of the wrong type, an answer without an id and an
  // answer that is not an object. The last three share one message, so it gives no hint of what
  // the answer held.
  const struct {
    std::string response;
    std::string error;
  } cases[] = {
      {http_response(400, R"({"error":"invalid_client_metadata"})"),
       "client registration failed: " + as.url("/register") + ": HTTP status 400"},
      // The answer is never shown: it may hold a secret.
      {http_response(201, R"({"client_id":123,"client_secret":"reg-secret"})"),
       "no client_id in registration response"},
      {http_response(201, R"({"registration_access_token":"reg-secret"})"),
       "no client_id in registration response"},
      {http_response(201, R"([])"), "no client_id in registration response"},
  };
  for (const auto& c : cases) {
    as.route("/register", c.response);
    FakeBrowser browser(approve);
    EXPECT_EQ(run(browser).error(), c.error);
    // The client id is part of the authorization URL, so a registration that fails must stop the
    // run before the browser is opened.
    EXPECT_TRUE(browser.urls.empty());
  }
  // A success status is not enough: a body that is not JSON has to come back as a read error.
  as.route("/register", http_response(201, "<html>", "text/html"));
  FakeBrowser browser(approve);
  EXPECT_TRUE(run(browser).error().starts_with("Failed to read JSON: "));
  // A broken answer is described without quoting it.
  as.route("/register", http_response(201, "{\"client_secret\":\"reg-secret\x01\"}"));
  // The answer set above has a raw control character inside a string, which JSON forbids. It comes
  // right after the secret, where a parser that quotes its surroundings would print it.
  FakeBrowser broken(approve);
  const std::string error = run(broken).error();
  EXPECT_TRUE(error.starts_with("Failed to read JSON: ")) << error;
  EXPECT_EQ(error.find("reg-secret"), std::string::npos) << error;
}

TEST_F(BrowserFlowTest, TokenEndpointFailuresFailTheRunAndSaveNothing) {
  // Prefixes are enough here, because the ends of the parser's messages and the exact size of the
  // oversized record are not what this test is about.
  const struct {
    std::string response;
    std::string error_prefix;
  } cases[] = {
      {http_response(400, R"({"error":"invalid_grant"})"),
       "token exchange failed: " + as.url("/token") + ": HTTP status 400"},
      {http_response(200, "no json", "text/plain"),
       "token exchange returned invalid JSON: Failed to read JSON: "},
      {http_response(200, R"({"error":"x","refresh_token":"rt-secret"})"),
       "no access_token in token response"},
      // Broken JSON is described without an excerpt of the reply.
      {http_response(200, "{\"refresh_token\":\"rt-secret\",\"access_token\":\"at-secret\x01\"}"),
       "token exchange returned invalid JSON: Failed to read JSON: "},
      {http_response(200, "{\"access_token\":\"at-secret\" \"refresh_token\":\"rt-secret\"}"),
       "token exchange returned invalid JSON: Failed to read JSON: "},
      // A token that could not be sent in a header is not stored.
      {http_response(200,
                     R"({"access_token":"at-secret\r\nX-Evil: 1","refresh_token":"rt-secret"})"),
       std::string(kUnusableAccessToken)},
      // Nor a record the store would not give back.
      {http_response(200, R"({"access_token":"at-secret","refresh_token":")" +
                              std::string(300 * 1024, 'r') + "\"}"),
       "the token record would be "},
  };
  for (const auto& c : cases) {
    as.route("/token", c.response);
    FakeBrowser browser(approve);
    const auto result = run(browser);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
    // The server's own error code is left out as well; the message gives the URL and the HTTP
    // status.
    EXPECT_EQ(result.error().find("invalid_grant"), std::string::npos);
    // Checked for each case, including those whose reply was valid JSON and was turned down later,
    // such as the token with a line break in it.
    for (const char* secret : {"at-secret", "rt-secret", "last read"}) {
      EXPECT_EQ(result.error().find(secret), std::string::npos) << result.error();
    }
    // No case may leave a record behind, which also means that the next case starts without one.
    EXPECT_FALSE(ServerRecord(paths, "srv", server_url).load_tokens().has_value());
  }
}

// The record is judged by its size as it is stored, issuer included: an
// issuer off the token endpoint's origin is one more member, and a record it
// pushes past the store's limit would be saved and then never read back.
TEST_F(BrowserFlowTest, TheIssuerCountsTowardsTheSizeOfTheRecord) {
  // The issuer has a path, so its metadata is looked up with that path after the well-known part:
  // /.well-known/oauth-authorization-server/tenant.
  const std::string issuer = as.url("/tenant");
  as.route("/.well-known/oauth-protected-resource/mcp",
           http_response(200, R"({"authorization_servers":[")" + issuer + R"("]})"));
  as.route(
      "/.well-known/oauth-authorization-server/tenant",
      http_response(200, R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" +
                             as.url("/authorize") + R"(","token_endpoint":")" + as.url("/token") +
                             R"(","registration_endpoint":")" + as.url("/register") + R"("})"));
  const auto token_reply = [&](const std::string& access_token) {
    as.route("/token", http_response(200, R"({"access_token":")" + access_token +
                                              R"(","refresh_token":"rt-1","expires_in":600})"));
  };
  // The raw text of the record as it is stored, or "" when there is none. Its length is what the
  // limit applies to, so the decoded tokens would not do here.
  const auto stored_text = [&] {
    return bridge::session::load(paths.quorvel_dir(), "srv").value_or("");
  };

  // A small record shows the frame around the access token.
  token_reply("at-1");
  FakeBrowser first(approve);
  ASSERT_TRUE(run(first).ok());
  const std::string small = stored_text();
  // The sums below hold only if the issuer is in the record, so the test stops here when it is
  // not.
  ASSERT_NE(small.find(R"(,"issuer":")" + issuer + '"'), std::string::npos) << small;
  const std::size_t limit = bridge::session::kMaxRecordFileBytes;
  // All bytes of the record except the token itself. If the small record has 400 bytes, the frame
  // is 396, and a token of 262144 - 396 = 261748 characters fills the limit exactly. This works
  // because the other values keep their length between the runs.
  const std::size_t frame = small.size() - std::string("at-1").size();

  // The two sides of the boundary: a record of exactly the limit is saved, one byte more is
  // refused.
  const struct {
    std::size_t token_chars;
    bool saved;
  } cases[] = {{limit - frame, true}, {limit - frame + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token_chars);
    // Removes the record of the run before. Otherwise the refused case would find the earlier
    // tokens and could not show that nothing was saved.
    ASSERT_TRUE(ServerRecord(paths, "srv", server_url).forget());
    // The letter needs no escaping in JSON, so each character adds exactly one byte to the stored
    // text.
    const std::string access_token(c.token_chars, 'a');
    token_reply(access_token);
    FakeBrowser browser(approve);
    const auto result = run(browser);
    const auto stored = ServerRecord(paths, "srv", server_url).load_tokens();
    if (c.saved) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(stored_text().size(), limit);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->access_token, access_token);
      EXPECT_EQ(stored->issuer, issuer);
    } else {
      ASSERT_FALSE(result.ok());
      // The limit is written out as a number, so a change to the store's constant makes this test
      // fail until the text is looked at again.
      EXPECT_EQ(result.error(), "the token record would be " + std::to_string(limit + 1) +
                                    " bytes, more than the 262144 the store reads back");
      EXPECT_FALSE(stored.has_value());
      EXPECT_EQ(stored_text(), "");
    }
  }
}

TEST_F(BrowserFlowTest, AnAuthorizationErrorFromTheBrowserEndsTheRun) {
  // The state is sent back with the error too, so the callback belongs to this login and its error
  // is the one reported.
  FakeBrowser browser(
      [](const std::string& state) { return "error=access_denied&state=" + state; });
  EXPECT_EQ(run(browser).error(), "authorization failed: access_denied");
  // Without a code there is nothing to exchange, so the token endpoint must not be contacted.
  EXPECT_EQ(request_to("POST /token"), "");
}

TEST_F(BrowserFlowTest, ABrowserThatCannotBeStartedGetsTheUrlPrintedAndTheWaitGoesOn) {
  // The opener reports failure but the callback still arrives, so a run that succeeds proves that
  // the flow kept listening after the failed start.
  FakeBrowser browser(approve, /*starts=*/false);
  ASSERT_TRUE(run(browser).ok());
  // The printed URL must be the very one handed to the opener, because its state and challenge
  // belong to the login that is waiting.
  EXPECT_EQ(stderr_text,
            "quorvel-bridge: authorizing `srv` \xE2\x80\x94 opening the browser\xE2\x80\xA6\n"
            "quorvel-bridge: could not open a browser; open this URL manually:\n" +
                browser.urls.at(0) + "\n");
}

TEST_F(BrowserFlowTest, ARecordThatCannotBeSavedFailsTheRun) {
  // A file where the record's directory must be.
  quorvel::testing::write_file(paths.quorvel_dir() / "auth", "");
  FakeBrowser browser(approve);
  const auto result = run(browser);
  ASSERT_FALSE(result.ok());
  // Any text will do, but there must be one: tokens that could not be stored may not pass for a
  // finished login.
  EXPECT_FALSE(result.error().empty());
  EXPECT_FALSE(ServerRecord(paths, "srv", server_url).load_tokens().has_value());
}

// The redirect's iss (RFC 9207) against the authorization server's issuer:
// a code from another issuer, or without the iss its server announced, is
// never taken to the token endpoint.
TEST_F(BrowserFlowTest, TheRedirectMustComeFromTheIssuerTheLoginStartedWith) {
  // The announcement only decides whether a missing iss is an error. An iss that is present gets
  // checked either way: the right one passes unannounced, the foreign one fails unannounced. The
  // comparison is exact, so the issuer with a slash added counts as another issuer.
  const struct {
    bool announced;   // metadata says authorization_response_iss_parameter_supported
    std::string iss;  // appended to the redirect's query; "" for none
    std::string error;
  } cases[] = {
      {false, "", ""},
      {true, "&iss=" + urlencode(as.url()), ""},
      {false, "&iss=" + urlencode(as.url()), ""},
      {false, "&iss=https%3A%2F%2Fevil.test",
       "authorization response from another issuer: https://evil.test"},
      {true, "&iss=" + urlencode(as.url("/")),
       "authorization response from another issuer: " + as.url("/")},
      {true, "", "authorization response without the iss parameter of " + as.url()},
  };
  for (const auto& c : cases) {
    as.route(
        "/.well-known/oauth-authorization-server",
        http_response(200, R"({"issuer":")" + as.url() + R"(","authorization_endpoint":")" +
                               as.url("/authorize") + R"(","token_endpoint":")" + as.url("/token") +
                               R"(","registration_endpoint":")" + as.url("/register") +
                               R"(","authorization_response_iss_parameter_supported":)" +
                               (c.announced ? "true" : "false") + "}"));
    // The request log grows over all the cases, so the number of exchanges before the run is kept
    // and a redeemed code shows as an increase.
    const auto exchanges = token_posts();
    // The lambda holds `c` by reference and runs on the browser's thread. That works because the
    // browser lives inside the loop body and is joined before the next case.
    FakeBrowser browser([&](const std::string& state) { return approve(state) + c.iss; });
    const auto tokens = run(browser);
    browser.finish();
    const bool redeemed = token_posts() > exchanges;
    if (c.error.empty()) {
      EXPECT_TRUE(tokens.ok()) << c.iss << ": " << tokens.error();
      EXPECT_TRUE(redeemed) << c.iss;
    } else {
      EXPECT_EQ(tokens.error(), c.error);
      EXPECT_FALSE(redeemed) << c.iss;
    }
  }
}

// A resource the server published is what the authorization, the exchange
// and the record name; one that does not cover the server ends the login
// before any registration.
TEST_F(BrowserFlowTest, ThePublishedResourceIsTheOneAskedForAndStored) {
  // The published resource is the bare origin, which covers the server at /mcp below it. It
  // differs from the server URL, so the checks can tell which of the two was used.
  as.route("/.well-known/oauth-protected-resource/mcp",
           http_response(200, R"({"resource":")" + as.url() + R"(","authorization_servers":[")" +
                                  as.url() + R"("]})"));
  FakeBrowser browser(approve);
  const auto tokens = run(browser);
  ASSERT_TRUE(tokens.ok()) << tokens.error();
  // This metadata lists no scopes, so the resource is the last parameter of the URL.
  EXPECT_TRUE(browser.urls.at(0).ends_with("&resource=" + urlencode(as.url())));
  EXPECT_NE(body_of(request_to("POST /token")).find("&" + form_urlencode({{"resource", as.url()}})),
            std::string::npos);
  EXPECT_EQ(tokens->resource, as.url());
  EXPECT_EQ(ServerRecord(paths, "srv", server_url).load_tokens()->resource, as.url());

  // "/mcpx" begins with the same letters as "/mcp" but is a different path, so a match on the bare
  // text would be too weak.
  as.route("/.well-known/oauth-protected-resource/mcp",
           http_response(200, R"({"resource":")" + as.url("/mcpx") +
                                  R"(","authorization_servers":[")" + as.url() + R"("]})"));
  // The login above has already registered once, so the count must stay the same and not be zero.
  const auto registrations = count_lines("POST /register");
  FakeBrowser refused(approve);
  EXPECT_EQ(run(refused).error(),
            "protected resource " + as.url("/mcpx") + " does not match " + server_url);
  EXPECT_TRUE(refused.urls.empty());
  EXPECT_EQ(count_lines("POST /register"), registrations);
}

// The header a request carries, when it does.
std::optional<std::string> header_of(const std::string& request, const std::string& name) {
  // Cuts the body off first, so that text in a form cannot be taken for a header.
  const std::string head = request.substr(0, request.find("\r\n\r\n"));
  // The leading line break ties the name to the start of a line: "Authorization" does not match
  // inside "Proxy-Authorization". Upper and lower case must match as written.
  const std::string prefix = "\r\n" + name + ": ";
  const auto start = head.find(prefix);
  if (start == std::string::npos) return std::nullopt;
  const auto value = start + prefix.size();
  // For the last header no further line break is found; npos minus `value` is then a very large
  // count, which substr cuts down to the end of the text.
  return head.substr(value, head.find("\r\n", value) - value);
}

TEST_F(BrowserFlowTest, ASecretFromTheRegistrationIsShownTheWayItSaysAndKept) {
  // The secret used below has a colon, which separates id and secret in Basic credentials, and a
  // plus sign, which means a space in form data. Both would come out wrong if they were sent
  // without encoding.
  const struct {
    std::string method;
    ClientAuthMethod expected;
  } cases[] = {{"client_secret_basic", ClientAuthMethod::basic},
               {"client_secret_post", ClientAuthMethod::post}};
  for (const auto& c : cases) {
    as.route("/register", http_response(201, R"({"client_id":"client-1","client_secret":"s3:c+",)"
                                             R"("token_endpoint_auth_method":")" +
                                                 c.method + R"("})"));
    FakeBrowser browser(approve);
    const auto tokens = run(browser);
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    // The second case finds the request of the first still in the log, so the latest one is taken.
    const std::string exchange = last_request_to("POST /token");
    const std::string body = body_of(exchange);
    if (c.expected == ClientAuthMethod::basic) {
      EXPECT_EQ(header_of(exchange, "Authorization"), basic_authorization("client-1", "s3:c+"));
      // With Basic the header alone identifies the client; neither the id nor the secret may be
      // repeated in the body.
      EXPECT_EQ(body.find("client_id="), std::string::npos) << body;
      EXPECT_EQ(body.find("client_secret="), std::string::npos) << body;
    } else {
      EXPECT_EQ(header_of(exchange, "Authorization"), std::nullopt);
      EXPECT_NE(body.find("&client_id=client-1&client_secret=s3%3Ac%2B&"), std::string::npos)
          << body;
    }
    const ClientSecret kept{"s3:c+", c.expected};
    EXPECT_EQ(tokens->client_secret, kept) << c.method;
    // The record from the first case is still there in the second. As the method differs, a stale
    // record would not compare equal.
    EXPECT_EQ(ServerRecord(paths, "srv", server_url).load_tokens(), *tokens) << c.method;
    // The secret is never told on standard error.
    EXPECT_EQ(stderr_text.find("s3:c+"), std::string::npos) << stderr_text;
  }
}

TEST_F(BrowserFlowTest, APreRegisteredClientIsUsedInsteadOfRegisteringWithItsScope) {
  using enum ClientAuthMethod;
  // A scope that is not set falls back to the server's, while an empty one means asking for none,
  // so that URL ends with the resource. A secret goes by Basic unless the metadata lists only the
  // post method, and a client without a secret shows nothing.
  const struct {
    ConfiguredClient client;
    std::string metadata_members;  // besides the endpoints
    std::optional<ClientAuthMethod> shown;
    std::string scope_param;  // as the authorization URL ends
  } cases[] = {
      // Without a scope of its own the server's is asked for.
      {{"pre-1"}, "", std::nullopt, "&scope=mcp%3Atools%20offline_access"},
      {{"pre-1", std::nullopt, "mcp:admin"}, "", std::nullopt, "&scope=mcp%3Aadmin"},
      {{"pre-1", std::nullopt, ""}, "", std::nullopt, "&resource=" + urlencode(server_url)},
      {{"pre-1", "pre-secret"}, "", basic, "&scope=mcp%3Atools%20offline_access"},
      {{"pre-1", "pre-secret", "a b"},
       R"(,"token_endpoint_auth_methods_supported":["client_secret_post"])",
       post,
       "&scope=a%20b"},
  };
  for (const auto& c : cases) {
    // Without a registration endpoint too: nothing is registered anywhere.
    metadata(false, "/authorize", c.metadata_members);
    FakeBrowser browser(approve);
    const auto tokens = run(browser, c.client);
    ASSERT_TRUE(tokens.ok()) << tokens.error();
    // Looks at the log of all cases so far, so a registration in an earlier one would be caught
    // too.
    EXPECT_EQ(count_lines("POST /register"), 0u);
    const std::string url = browser.urls.at(0);
    EXPECT_NE(url.find("&client_id=pre-1&"), std::string::npos) << url;
    EXPECT_TRUE(url.ends_with(c.scope_param)) << url;
    const std::string exchange = last_request_to("POST /token");
    const std::string body = body_of(exchange);
    EXPECT_EQ(
        header_of(exchange, "Authorization"),
        c.shown == basic ? std::optional(basic_authorization("pre-1", "pre-secret")) : std::nullopt)
        << body;
    // Compares two truths, so it works in both directions: the secret must be in the body for the
    // post method and must be absent for Basic and for a client without one.
    EXPECT_EQ(body.find("client_secret=pre-secret") != std::string::npos, c.shown == post) << body;
    EXPECT_EQ(tokens->client_id, "pre-1");
    EXPECT_EQ(tokens->client_secret.has_value(), c.shown.has_value());
    if (c.shown) {
      EXPECT_EQ(tokens->client_secret->method, *c.shown);
    }
  }
}

// Calls the function directly, without server or browser, so the values can be fixed and the
// expected URLs written out in full.
TEST(AuthorizationUrl, AppendsToAnEndpointQueryWithAnAmpersand) {
  // The scope and the client id have a space in them to show that it is written as %20 and not as
  // a plus sign.
  AuthEndpoints endpoints{"https://as.test/authorize?x=1", "t", std::nullopt, "a b"};
  const AuthorizationRequest request{"c id", "http://127.0.0.1:1/callback", "s", "ch",
                                     "https://m/x"};
  EXPECT_EQ(authorization_url(endpoints, request),
            "https://as.test/authorize?x=1&response_type=code&client_id=c%20id&redirect_uri="
            "http%3A%2F%2F127.0.0.1%3A1%2Fcallback&state=s&code_challenge=ch&code_challenge_method="
            "S256&resource=https%3A%2F%2Fm%2Fx&scope=a%20b");
  // The same request again without a query and without a scope: the joining character changes to
  // "?" and the scope parameter disappears.
  endpoints.authorization_endpoint = "https://as.test/authorize";
  endpoints.scope.reset();
  EXPECT_EQ(authorization_url(endpoints, request),
            "https://as.test/authorize?response_type=code&client_id=c%20id&redirect_uri="
            "http%3A%2F%2F127.0.0.1%3A1%2Fcallback&state=s&code_challenge=ch&code_challenge_method="
            "S256&resource=https%3A%2F%2Fm%2Fx");
}

}  // namespace
}  // namespace quorvel::auth

namespace quorvel::auth {
namespace {

// Every endpoint of the login is judged before anything is opened, printed or
// sent: the browser gets only web pages, and nothing secret goes in clear
// text to another machine.
TEST_F(BrowserFlowTest, EndpointsThatAreNotWebPagesOrInClearTextElsewhereEndTheRunFirst) {
  const struct {
    std::string authorize;
    std::string token;
    std::string registration;
    std::string error;
  } cases[] = {
      {"file:///etc/passwd#", as.url("/token"), as.url("/register"),
       R"(refusing the authorization_endpoint "file:///etc/passwd#": only https, or http to this machine, may be used)"},
      {"javascript:alert(1)//", as.url("/token"), as.url("/register"),
       R"(refusing the authorization_endpoint "javascript:alert(1)//": only https, or http to this machine, may be used)"},
      {"http://as.example/authorize\x1b]8;;", as.url("/token"), as.url("/register"),
       R"(refusing the authorization_endpoint "http://as.example/authorize\u001b]8;;": only https, or http to this machine, may be used)"},
      {as.url("/authorize"), "http://as.example/token", as.url("/register"),
       R"(refusing the token_endpoint "http://as.example/token": only https, or http to this machine, may be used)"},
      {as.url("/authorize"), as.url("/token"), "http://as.example/register",
       R"(refusing the registration_endpoint "http://as.example/register": only https, or http to this machine, may be used)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Written by the JSON writer rather than pasted together, because the escape character must be
    // escaped for the metadata to be valid JSON; otherwise the run would fail on reading it and
    // not on the endpoint.
    as.route("/.well-known/oauth-authorization-server",
             http_response(
                 200, json::write_compact(json::Value{{"authorization_endpoint", c.authorize},
                                                      {"token_endpoint", c.token},
                                                      {"registration_endpoint", c.registration}})));
    FakeBrowser browser(approve);
    EXPECT_EQ(run(browser).error(), c.error);
    EXPECT_TRUE(browser.urls.empty());
    // Not even the line that announces the browser is printed, so the check has to come before it.
    EXPECT_EQ(stderr_text, "");
    // Holds for a bad token endpoint too: the client must not be registered when the login could
    // not be completed afterwards.
    EXPECT_EQ(request_to("POST /register"), "");
    EXPECT_EQ(request_to("POST /token"), "");
  }
}

}  // namespace
}  // namespace quorvel::auth
