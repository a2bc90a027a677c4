// The loopback callback listener, driven over raw TCP: the exact pages it
// answers, which requests end the wait, and the query decoding rules.
#include "src/auth/login/callback_listener.h"
#include "tests/unit/support/portable_descriptors.h"
#include "tests/unit/support/printers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::auth {
namespace {

using namespace std::chrono_literals;

// The fixture's start() binds a listener and runs wait_for_callback on a second thread, while the
// test thread plays the browser with blocking sockets. An exchange reads until the listener
// closes, so comparisons cover the whole answer, headers included, against pages rebuilt here.
// start() has to come first because it sets the port and the future that the other helpers use.
// Tests about parsing and page text skip the sockets and call judge_request, RequestHead and
// callback_page_body directly.
constexpr const char* kState = "S-tate_0123456789abcd";

int port_of(const std::string& redirect_uri) {
  const auto colon = redirect_uri.rfind(':');
  return std::stoi(redirect_uri.substr(colon + 1));
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT, not ASSERT: a fatal assertion needs a function returning void. After a failed connect
  // the test therefore goes on with this descriptor.
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A listener that stopped serving must fail the test, not hang it.
  timeval patience{};
  // Twenty seconds is well above the five or so after which a silent connection gets its 404, so a
  // late but correct answer is not cut off.
  patience.tv_sec = 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

std::string read_to_end(int fd) {
  std::string all;
  char buffer[1024];
  ssize_t n = 0;
  // recv gives 0 when the listener closes and -1 on an error or time-out. Both end the loop, and
  // whatever has arrived by then is returned.
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

// Sends `bytes` (nothing at all when empty) and returns the whole answer.
std::string raw_exchange(int port, const std::string& bytes) {
  const int fd = connect_to(port);
  if (!bytes.empty()) {
    EXPECT_EQ(quorvel::testing::send_quietly(fd, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
  }
  // The sending side is not shut down first, so the listener sees no end of input and has to
  // decide from the bytes it has or from its own time limit.
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

std::string get(int port, const std::string& target) {
  return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Builds the expected answer without callback_page_body, so a change to the listener's markup or
// headers shows up as a mismatch. The message is pasted in as it stands and must already be
// escaped.
std::string page(int status, const std::string& escaped_message) {
  const std::string body =
      "<html><body style=\"font-family: sans-serif; margin: 4em auto; max-width: 32em\">"
      "<h2>Quorvel</h2><p>" +
      escaped_message + "</p></body></html>";
  // Any status but 200 carries the reason "Error", so a missing page reads "404 Error", not "404
  // Not Found".
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kNotFound = page(404, "Not found");
const std::string kMismatch = page(400, "State mismatch. Close this tab and retry.");
const std::string kAuthorized =
    page(200, "Authorized. You can close this tab and return to your AI client.");

class CallbackListenerTest : public ::testing::Test {
 protected:
  // A default argument is evaluated at each call, so the 60 s count from the moment start() runs.
  void start(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() +
                                                              60s) {
    bound_ = std::make_unique<BoundListener>(bind_callback_listener().value());
    port_ = port_of(bound_->redirect_uri);
    // The task reads bound_ from the other thread, so bound_ must not be replaced or reset until
    // the future is ready.
    result_ = std::async(std::launch::async, [this, deadline] {
      return wait_for_callback(bound_->listener, kState, deadline);
    });
  }
  // Call this once per start(): get() empties the future, and still_waiting() may not be used
  // afterwards. A failed 30 s wait is only recorded, and get() then blocks until the listener
  // returns.
  Result<std::string> result() {
    EXPECT_EQ(result_.wait_for(30s), std::future_status::ready);
    return result_.get();
  }
  bool still_waiting() { return result_.wait_for(0ms) == std::future_status::timeout; }

  std::unique_ptr<BoundListener> bound_;
  int port_ = 0;
  // Must stay declared after bound_. Members are destroyed in reverse order, and a future from
  // std::async blocks in its destructor until the task ends, so the listener outlives the thread
  // using it. A test that leaves the wait open is held up here until the deadline.
  std::future<Result<std::string>> result_;
};

TEST_F(CallbackListenerTest, RedirectUriIsLoopbackWithTheBoundPort) {
  auto bound = bind_callback_listener();
  ASSERT_TRUE(bound.ok()) << bound.error();
  const int port = port_of(bound->redirect_uri);
  EXPECT_GT(port, 0);
  EXPECT_EQ(bound->redirect_uri, "http://127.0.0.1:" + std::to_string(port) + "/callback");
}

TEST_F(CallbackListenerTest, TheSocketIsBoundToTheLoopbackAddressOnly) {
  auto bound = bind_callback_listener();
  ASSERT_TRUE(bound.ok()) << bound.error();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // Asks the kernel for the real binding, since the redirect URI would read the same for a socket
  // open on every interface.
  ASSERT_EQ(::getsockname(bound->listener.fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(address.sin_port), port_of(bound->redirect_uri));
}

// Far more silent connections than a one-at-a-time listener could sit out
// (5 s each), some slow ones and an oversized one: the right redirect still
// ends the wait at once, and each of them is answered in its turn.
TEST_F(CallbackListenerTest, IdleSlowAndOversizedConnectionsDelayNothing) {
  start();
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(connect_to(port_));
  const int slow = connect_to(port_);
  ASSERT_EQ(quorvel::testing::send_quietly(slow, "GE", 2), 2);
  const std::string oversized =
      "GET /callback?code=x&state=X&pad=" + std::string(20000, 'p') + " HTTP/1.1\r\n\r\n";
  // The send below must not block, and its count is ignored, because the listener may stop reading
  // before the 20,000 padding bytes are through.
  const int big = connect_to(port_);
  (void)quorvel::testing::send_quietly(big, oversized.data(), oversized.size(), MSG_DONTWAIT);
  EXPECT_EQ(get(port_, "/callback?code=c&state=X"), kMismatch);
  // The clock starts after the mismatch answer, so the bound below covers only the right redirect
  // and the end of the wait.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get(port_, "/callback?code=right&state=" + std::string(kState)), kAuthorized);
  const auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "right");
  // Not a timing goal: forty silent connections served one by one would take
  // 200 s; anything near that means they were waited on.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  // The idle sockets stay open until here; closing them earlier would free the listener from the
  // very load under test.
  for (const int fd : idle) ::close(fd);
  ::close(slow);
  ::close(big);
}

// judge_request works on text alone. Its verdict is filled when the wait should end and stays
// empty when only a page is due: 404 for an empty request, 400 for a wrong state.
TEST(CallbackRequest, TheFirstBytesDecideThePage) {
  const std::string state(kState);
  const auto outcome = judge_request("GET /callback?code=c&state=" + state + " HTTP/1.1", kState);
  ASSERT_TRUE(outcome.verdict.has_value());
  EXPECT_EQ(outcome.verdict->value, "c");
  EXPECT_EQ(outcome.page.status, 200);
  EXPECT_EQ(judge_request("", kState).page.status, 404);
  EXPECT_FALSE(judge_request("GET /callback?code=c&state=X", kState).verdict.has_value());
  EXPECT_EQ(judge_request("GET /callback?code=c&state=X", kState).page.status, 400);
}

TEST_F(CallbackListenerTest, StrayRequestsGet404AndTheWaitGoesOn) {
  start();
  EXPECT_EQ(get(port_, "/favicon.ico"), kNotFound);
  // Without a '?' this is a stray request. "/callback?" with an empty query counts as a callback
  // and gets the mismatch page, as the next test shows.
  EXPECT_EQ(get(port_, "/callback"), kNotFound);
  EXPECT_EQ(get(port_, "/Callback?code=c&state=" + std::string(kState)), kNotFound);
  EXPECT_EQ(raw_exchange(port_, "GET\r\n\r\n"), kNotFound);
  // Neither the method nor the separator matters: POST and a tab are accepted. The head has no
  // empty line, so the answer comes only once the connection's time is up.
  EXPECT_EQ(raw_exchange(port_, "POST\t/callback?code=c&state=" + std::string(kState) + "\r\n"),
            kAuthorized);
  const auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "c");
}

TEST_F(CallbackListenerTest, WrongOrMissingStateIsRefusedUntilTheRightOneArrives) {
  start();
  const std::string state(kState);
  // The state must match in full and under its exact name: "State" does not count, nor does the
  // right value with one more character.
  for (const std::string& target :
       {std::string("/callback?code=c&state=X"), std::string("/callback?code=c"),
        "/callback?code=c&State=" + state, "/callback?code=c&state=" + state + "x",
        std::string("/callback?")}) {
    EXPECT_EQ(get(port_, target), kMismatch) << target;
    EXPECT_TRUE(still_waiting());
  }
  // The order of the parameters is free. "%2B" decodes to a plus and a bare '+' to a space, so
  // "a%2Bb+c" becomes "a+b c".
  EXPECT_EQ(get(port_, "/callback?state=" + std::string(kState) + "&code=a%2Bb+c"), kAuthorized);
  const auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "a+b c");
}

TEST_F(CallbackListenerTest, AnErrorIsShownEscapedAndReturnedUnchanged) {
  start();
  // The query decodes to <b>&"' and a UTF-8 letter. The page shows the markup characters as
  // entities, while the returned error keeps them raw for callers that do not print HTML.
  EXPECT_EQ(get(port_, "/callback?error=%3Cb%3E%26%22%27+%C3%A9&state=" + std::string(kState)),
            page(400, "Authorization failed: &lt;b&gt;&amp;&quot;&#39; \xC3\xA9"));
  const auto code = result();
  ASSERT_FALSE(code.ok());
  EXPECT_EQ(code.error(), "authorization failed: <b>&\"' \xC3\xA9");
}

TEST_F(CallbackListenerTest, RightStateWithoutCodeOrErrorIsAnUnknownError) {
  start();
  EXPECT_EQ(get(port_, "/callback?state=" + std::string(kState)),
            page(400, "Authorization failed: unknown error"));
  EXPECT_EQ(result().error(), "authorization failed: unknown error");
}

TEST_F(CallbackListenerTest, ASilentConnectionGets404AfterTheReadTimeOut) {
  start();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(raw_exchange(port_, ""), kNotFound);
  const auto waited = std::chrono::steady_clock::now() - before;
  // The bound sits half a second under the 5 s limit to allow for timer slack.
  EXPECT_GE(waited, 4500ms);
  EXPECT_TRUE(still_waiting());
  EXPECT_EQ(get(port_, "/callback?code=late&state=" + std::string(kState)), kAuthorized);
  EXPECT_EQ(*result(), "late");
}

// A redirect whose request line and head come in several segments, with
// pauses between them (a port forward, a slow link), is judged whole: cut
// after 1 byte and after 20, the right state and code still end the login.
TEST_F(CallbackListenerTest, ARequestHeadInSeveralSegmentsIsJudgedWhole) {
  start();
  const std::string request =
      "GET /callback?code=split-code&state=" + std::string(kState) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  const int fd = connect_to(port_);
  std::size_t at = 0;
  // The cut at 20 ends in "code=s", inside the code. The cut at size - 3 leaves out "\n\r\n", so
  // the request line is whole but the head is not, and the listener must still wait.
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{20}, request.size() - 3, request.size()}) {
    ASSERT_EQ(quorvel::testing::send_quietly(fd, request.data() + at, cut - at),
              static_cast<ssize_t>(cut - at));
    at = cut;
    // The pause lets each piece arrive alone instead of merging with the next. Four pauses make
    // 600 ms, far below the connection's time limit.
    std::this_thread::sleep_for(150ms);
    if (at < request.size()) {
      EXPECT_TRUE(still_waiting()) << "judged after " << at << " bytes";
    }
  }
  EXPECT_EQ(read_to_end(fd), kAuthorized);
  ::close(fd);
  const auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "split-code");
}

// A head that never ends is judged on its whole request line once the
// connection's time is up; a request line still cut short is never taken.
TEST_F(CallbackListenerTest, AnUnendedHeadIsJudgedOnItsWholeRequestLineOnly) {
  start();
  // The state is right, but "ha" may be the start of a longer code, so nothing is handed back
  // without a line end.
  EXPECT_EQ(raw_exchange(port_, "GET /callback?state=" + std::string(kState) + "&code=ha"),
            kNotFound);
  EXPECT_TRUE(still_waiting());
  EXPECT_EQ(raw_exchange(port_, "GET /callback?state=" + std::string(kState) + "&code=whole\r\n"),
            kAuthorized);
  EXPECT_EQ(*result(), "whole");
}

TEST(CallbackRequestHead, CompleteAtTheEmptyLineOrTheLimit) {
  struct Case {
    std::vector<std::string> pieces;
    bool complete;
    std::string line;
  };
  // A bare "\n" ends a line as "\r\n" does, and the empty line may be split across pieces. The
  // request line keeps its line end and is empty until that arrives. The last row is one byte over
  // the limit: "b" is kept, "c" is dropped, and the head counts as complete.
  const std::vector<Case> cases = {
      {{"G", "ET / HTTP/1.1\r\n", "\r\n"}, true, "GET / HTTP/1.1\r\n"},
      {{"GET / HTTP/1.1\n\n"}, true, "GET / HTTP/1.1\n"},
      {{"GET / HTTP/1.1\r", "\n\r", "\n"}, true, "GET / HTTP/1.1\r\n"},
      {{"GET / HTTP/1.1\r\nHost: h\r\n"}, false, "GET / HTTP/1.1\r\n"},
      {{"GET /callback?code=c&st"}, false, ""},
      {{std::string(kRequestHeadLimit - 1, 'a'), "bc"}, true, ""},
  };
  for (const Case& c : cases) {
    RequestHead head;
    bool complete = false;
    std::string all;
    for (const std::string& piece : c.pieces) {
      // Only the last add() is compared, and it must agree with complete() afterwards.
      complete = head.add(piece);
      all += piece;
    }
    const std::string context = all.substr(0, 40);
    EXPECT_EQ(complete, c.complete) << context;
    EXPECT_EQ(head.complete(), c.complete) << context;
    EXPECT_EQ(head.request_line(), c.line) << context;
    EXPECT_EQ(head.bytes(), all.substr(0, kRequestHeadLimit)) << context;
  }
}

TEST_F(CallbackListenerTest, TheDeadlineEndsTheWait) {
  start(std::chrono::steady_clock::now() + 300ms);
  EXPECT_EQ(result().error(), "timed out waiting for the browser authorization");
}

TEST(CallbackPage, ContentLengthCountsBytes) {
  const std::string body = callback_page_body("\xE2\x80\x94<");
  EXPECT_NE(body.find("\xE2\x80\x94&lt;"), std::string::npos);
  // find() gives the offset right after the first two header lines only if both bodies have the
  // same byte length. The dash counts as three bytes and the escaped '<' as four.
  EXPECT_EQ(page(400, "\xE2\x80\x94&lt;").find("Content-Length: " + std::to_string(body.size())),
            std::string("HTTP/1.1 400 Error\r\nContent-Type: text/html; charset=utf-8\r\n").size());
}

}  // namespace
}  // namespace quorvel::auth
