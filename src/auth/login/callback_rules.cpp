/*
 * Takes a redirect through three steps: judge_callback_query turns its query into a verdict,
 * page_for turns the verdict into a status and a message, and callback_page_body wraps the message
 * in HTML. They share no state beyond the values handed on. Error text from the query stays raw in
 * the verdict and in the page's message; it is escaped only in callback_page_body, so a message
 * has to pass through there before a browser gets it.
 */
#include "src/auth/login/callback_rules.h"

#include <utility>

#include "src/auth/urlencode.h"

namespace quorvel::auth {
namespace {

constexpr std::string_view kStateMismatch = "State mismatch. Close this tab and retry.";
constexpr std::string_view kAuthorized =
    "Authorized. You can close this tab and return to your AI client.";
constexpr std::string_view kUnknownError = "unknown error";

}  // namespace

CallbackVerdict judge_callback_query(std::string_view query, std::string_view expected_state) {
  const auto state = query_param(query, "state");
  // Checked before all else: with an absent or different state, neither a code nor an error from
  // the query reaches the verdict.
  if (!state || *state != expected_state) {
    return {CallbackVerdict::Kind::state_mismatch, {}};
  }
  // A query that carries both a code and an error counts as a success.
  if (auto code = query_param(query, "code")) {
    return {CallbackVerdict::Kind::code, std::move(*code), query_param(query, "iss")};
  }
  auto error = query_param(query, "error");
  return {CallbackVerdict::Kind::error, error ? std::move(*error) : std::string(kUnknownError),
          std::nullopt};
}

CallbackPage page_for(const CallbackVerdict& verdict) {
  switch (verdict.kind) {
    case CallbackVerdict::Kind::state_mismatch:
      return {400, std::string(kStateMismatch)};
    case CallbackVerdict::Kind::code:
      return {200, std::string(kAuthorized)};
    case CallbackVerdict::Kind::error:
      break;
  }
  return {400, "Authorization failed: " + verdict.value};
}

std::string callback_page_body(std::string_view message) {
  std::string body =
      R"(<html><body style="font-family: sans-serif; margin: 4em auto; max-width: 32em"><h2>Quorvel</h2><p>)";
  // One pass over the input, so the '&' that an escape adds to the body is not escaped a second
  // time.
  for (const char c : message) {
    switch (c) {
      case '&':
        body += "&amp;";
        break;
      case '<':
        body += "&lt;";
        break;
      case '>':
        body += "&gt;";
        break;
      case '"':
        body += "&quot;";
        break;
      case '\'':
        body += "&#39;";
        break;
      default:
        body += c;
    }
  }
  body += "</p></body></html>";
  return body;
}

}  // namespace quorvel::auth
