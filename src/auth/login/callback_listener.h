// The one-shot HTTP listener on 127.0.0.1 that receives the browser's
// redirect at the end of an authorization. What a redirect means and the page
// it gets are callback_rules.h's.
//
// Connections are served on the calling thread, all watched at once, so that
// idle or slow ones delay nobody: each is read until its request head ends
// (at most 4096 bytes, in as many segments as it comes), answered with a short
// HTML page and closed; one whose head has not ended after 5 s is judged on
// its request line, and gets "Not found" when it sent no whole line. At most 64 are watched; more
// push out the oldest. Stray requests get 404, a wrong or missing state 400,
// and the wait goes on until a request with the right state arrives or the
// deadline passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/descriptor.h"
#include "core/base/result.h"
#include "src/auth/login/callback_rules.h"

namespace quorvel::auth {

// How long a browser authorization may take.
inline constexpr std::chrono::seconds kCallbackWait{300};

// A listening socket, closed when the object ends.
class CallbackListener {
 public:
  explicit CallbackListener(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct BoundListener {
  CallbackListener listener;
  std::string redirect_uri;  // "http://127.0.0.1:<port>/callback"
};

// The longest request head the listener reads; more is not read.
inline constexpr std::size_t kRequestHeadLimit = 4096;

// The request head of one connection as it arrives, in any number of pieces,
// kept up to kRequestHeadLimit bytes.
class RequestHead {
 public:
  // Adds the next bytes received; whether the head is now complete: ended
  // by an empty line, or as long as it may be.
  bool add(std::string_view chunk);
  bool complete() const;
  std::string_view bytes() const { return bytes_; }
  // The first line with its line break, or nothing while that has not come.
  std::string_view request_line() const;

 private:
  std::string bytes_;
};

// What the first bytes of a connection (`bytes`, as read) ask, for a login
// waiting with `expected_state`: the page to answer with, and the verdict when
// they carried that state. A request whose target is not "/callback?…" gets
// 404 "Not found".
struct RequestOutcome {
  CallbackPage page;
  std::optional<CallbackVerdict> verdict;
};
RequestOutcome judge_request(std::string_view bytes, std::string_view expected_state);

// Binds 127.0.0.1 at `port`, or at a free port chosen by the system when none
// is given. Fails with "cannot bind callback: <os text>", "cannot bind
// callback: port <port> of 127.0.0.1 is in use (oauth.redirect_port)" for a
// fixed port something else holds, or the bare operating-system text when
// the bound port cannot be read.
Result<BoundListener> bind_callback_listener(std::optional<std::uint16_t> port = std::nullopt);

// Serves `listener` until a request carries `expected_state` (or `other`
// delivers an answer that does), or `deadline` (on the monotonic clock) is
// reached. Returns the code, or fails with "authorization failed: <error>",
// "timed out waiting for the browser authorization", "callback listener
// failed: <os text>", or the bare operating-system text when the listener
// cannot be made non-blocking.
Result<std::string> wait_for_callback(const CallbackListener& listener,
                                      std::string_view expected_state,
                                      std::chrono::steady_clock::time_point deadline =
                                          std::chrono::steady_clock::now() + kCallbackWait,
                                      RedirectSource* other = nullptr);

// What a successful redirect delivered: the code and, when present, the
// issuer the authorization server named (RFC 9207).
struct AuthorizationResponse {
  std::string code;
  std::optional<std::string> iss;
};

// As wait_for_callback, returning the redirect's issuer with its code.
Result<AuthorizationResponse> wait_for_authorization_response(
    const CallbackListener& listener, std::string_view expected_state,
    std::chrono::steady_clock::time_point deadline, RedirectSource* other = nullptr);

// Writes one complete HTTP response with the HTML page for `message` to the
// connection `fd` (errors ignored); the caller closes it.
void respond(int fd, std::uint16_t status, std::string_view message);

}  // namespace quorvel::auth
