// Finishing a login by pasting the address the browser ended on: which lines
// count, and the pasted answers racing the loopback listener (through a pipe
// standing in for the terminal).
#include "src/auth/login/paste_back.h"
#include "tests/unit/support/printers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "src/auth/login/callback_listener.h"
#include "tests/unit/support/portable_descriptors.h"

namespace quorvel::auth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPasteState = "pasteState0123456789ab";

TEST(PastedQuery, AcceptsFullAddressesTargetsAndBareQueries) {
  const struct {
    std::string line;
    std::optional<std::string> query;
  } cases[] = {
      {"http://127.0.0.1:4321/callback?code=c&state=S", "code=c&state=S"},
      {"  http://localhost:9/callback?code=a%2Bb&state=S \r", "code=a%2Bb&state=S"},
      {"https://my-laptop.example/callback?error=access_denied&state=S",
       "error=access_denied&state=S"},
      {"/callback?code=c&state=S", "code=c&state=S"},
      {"?code=c&state=S", "code=c&state=S"},
      {"code=c&state=S", "code=c&state=S"},
      {"state=S", "state=S"},
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {"hello", std::nullopt},
      {"http://127.0.0.1:4321/other?code=c&state=S", std::nullopt},
      {"http://127.0.0.1:4321", std::nullopt},
      {"/favicon.ico", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pasted_query(c.line), c.query) << c.line;
}

class PasteBackTest : public ::testing::Test {
 protected:
  PasteBackTest() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read_end_ = fds[0];
    write_end_ = fds[1];
  }
  ~PasteBackTest() override {
    close_terminal();
    ::close(read_end_);
  }

  void start() {
    bound_ = std::make_unique<BoundListener>(bind_callback_listener().value());
    pasted_ = std::make_unique<PastedRedirect>(read_end_);
    ::testing::internal::CaptureStderr();
    result_ = std::async(std::launch::async, [this] {
      return wait_for_callback(bound_->listener, kPasteState,
                               std::chrono::steady_clock::now() + 60s, pasted_.get());
    });
  }
  void paste(const std::string& text) {
    ASSERT_EQ(::write(write_end_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_terminal() {
    if (write_end_ >= 0) ::close(write_end_);
    write_end_ = -1;
  }
  bool still_waiting() { return result_.wait_for(600ms) == std::future_status::timeout; }
  Result<std::string> result() {
    EXPECT_EQ(result_.wait_for(30s), std::future_status::ready);
    auto r = result_.get();
    stderr_ = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // The browser's redirect reaching the listener after all.
  void deliver_over_http(const std::string& query) {
    const std::string uri = bound_->redirect_uri;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(uri.substr(uri.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /callback?" + query + " HTTP/1.1\r\n\r\n";
    ASSERT_EQ(quorvel::testing::send_quietly(fd, request.data(), request.size()),
              static_cast<ssize_t>(request.size()));
    char buffer[1024];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }

  int read_end_ = -1;
  int write_end_ = -1;
  std::unique_ptr<BoundListener> bound_;
  std::unique_ptr<PastedRedirect> pasted_;
  std::future<Result<std::string>> result_;
  std::string stderr_;
};

TEST_F(PasteBackTest, RefusedLinesAreExplainedAndTheRightAddressWins) {
  start();
  paste("\n");
  paste("nonsense\n");
  paste("http://127.0.0.1:1/callback?code=c&state=wrong\n");
  paste("?code=c\n");
  EXPECT_TRUE(still_waiting());
  // Pieces of a line arrive as the terminal delivers them.
  paste("http://127.0.0.1:1/callback?code=a%2Bb+c&sta");
  EXPECT_TRUE(still_waiting());
  paste(std::string("te=") + kPasteState + "\n");
  const auto code = result();
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, "a+b c");
  EXPECT_EQ(stderr_, "quorvel-bridge: " + std::string(kPasteHint) + "\n" +
                         "quorvel-bridge: " + std::string(kPasteHint) + "\n" +
                         "quorvel-bridge: " + std::string(kPasteMismatch) + "\n" +
                         "quorvel-bridge: " + std::string(kPasteMismatch) + "\n");
}

TEST_F(PasteBackTest, APastedErrorIsTheAuthorizationError) {
  start();
  paste(std::string("error=access_denied&error_description=no&state=") + kPasteState + "\n");
  EXPECT_EQ(result().error(), "authorization failed: access_denied");
}

TEST_F(PasteBackTest, TheListenerStillWinsWhileTheTerminalIsIdle) {
  start();
  EXPECT_TRUE(still_waiting());
  deliver_over_http(std::string("code=from-browser&state=") + kPasteState);
  EXPECT_EQ(*result(), "from-browser");
  EXPECT_EQ(stderr_, "");
}

TEST_F(PasteBackTest, EndOfInputStopsReadingButNotTheListener) {
  start();
  close_terminal();
  EXPECT_TRUE(still_waiting());
  deliver_over_http(std::string("code=late&state=") + kPasteState);
  EXPECT_EQ(*result(), "late");
}

// The listener asks the terminal again and again for as long as the login
// waits; once input has ended, each ask must still take its whole pause, or
// the loop spins and burns a core for the rest of the login. sleep_for never
// returns early, so a lower bound on each ask holds on any machine load.
TEST_F(PasteBackTest, AfterEndOfInputEachWaitStillTakesItsPause) {
  PastedRedirect pasted(read_end_);
  paste("partial line without its end");
  close_terminal();
  constexpr auto kPause = 40ms;
  constexpr int kAsks = 6;
  int quick = 0;
  for (int ask = 0; ask < kAsks; ++ask) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pasted.wait(kPause, kPasteState), std::nullopt);
    if (std::chrono::steady_clock::now() - start < kPause) ++quick;
  }
  // Reading the pending bytes and then the end may each return at once.
  EXPECT_LE(quick, 2) << "asks that returned before their pause";
}

}  // namespace
}  // namespace quorvel::auth
