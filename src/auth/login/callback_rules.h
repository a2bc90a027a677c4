// The rules for reading the browser's redirect at the end of an
// authorization, whoever receives it (the loopback listener, a pasted
// address): what its query means for the waiting login, and the page the
// browser is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::auth {

// The target of a redirect, up to its query: the redirect URI's path and '?'.
inline constexpr std::string_view kCallbackPrefix = "/callback?";

// What a redirect's query (the part after "/callback?") means for a login
// waiting with `expected_state`.
struct CallbackVerdict {
  enum class Kind {
    state_mismatch,  // refuse it and keep waiting
    code,            // done: `value` is the authorization code
    error,           // done: `value` is the authorization error
  };
  Kind kind;
  std::string value;
  // The redirect's "iss" parameter (RFC 9207) when it carried one; judged by
  // the login against the authorization server's issuer, not here.
  std::optional<std::string> iss = std::nullopt;
};
CallbackVerdict judge_callback_query(std::string_view query, std::string_view expected_state);

// The page shown for a verdict: status and message.
struct CallbackPage {
  std::uint16_t status;
  std::string message;
};
CallbackPage page_for(const CallbackVerdict& verdict);

// Another way the redirect may arrive while the listener waits: the address
// the browser ended on, pasted into the terminal by the user.
class RedirectSource {
 public:
  virtual ~RedirectSource() = default;
  // Called whenever no connection is pending, in place of the listener's
  // pause: waits at most `limit` and returns the verdict of an answer carrying
  // `expected_state` (code or error), or none. Refusing anything else is the
  // source's own business.
  virtual std::optional<CallbackVerdict> wait(std::chrono::milliseconds limit,
                                              std::string_view expected_state) = 0;
};

// The HTML page body for `message`, with &, <, >, " and ' escaped.
std::string callback_page_body(std::string_view message);

}  // namespace quorvel::auth
