#include "src/auth/tokens/token_refresh.h"

#include <utility>

#include "core/json/reader.h"
#include "src/auth/auth_http.h"
#include "src/auth/auth_log.h"
#include "src/auth/login/client_auth.h"
#include "src/auth/login/endpoint_rule.h"
#include "src/auth/tokens/refresh_lock.h"
#include "src/auth/tokens/token_expiry.h"

namespace quorvel::auth {

http::Request refresh_request(const Tokens& tokens, bool send_resource) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "refresh_token"},
      {"refresh_token", tokens.refresh_token.value_or("")},
      {"client_id", tokens.client_id},
  };
  if (send_resource) fields.emplace_back("resource", tokens.resource);
  return form_post_as_client(tokens.token_endpoint, std::move(fields), tokens.client_secret);
}

bool refresh_token_refused(const http::Response& response) {
  if (response.head.status != 400) return false;
  const auto reply = response.json();
  if (!reply || !reply->is_object()) return false;
  const auto error = reply->find("error");
  return error != reply->end() && error->is_string() && *error == "invalid_grant";
}

namespace {

// Sends the refresh grant for `tokens` and makes the new record from the
// reply (not saved), telling the caller whether the server refused the
// refresh token itself. What the reply leaves out is carried over. Fails on a
// transport failure, a status of 400 or more, a body that is not JSON, a
// reply without a usable access token, or a record the store would not give
// back.
Result<StorableTokens> refresh_tokens(const ServerRecord& record, const Tokens& tokens,
                                      bool& refused) {
  // The stored record is read back from a file, which may name any endpoint;
  // the refresh token is not sent in clear text to another machine.
  if (auto checked = check_endpoint("token_endpoint", tokens.token_endpoint); !checked) {
    return fail(checked.error());
  }
  const std::string url = tokens.token_endpoint;
  auto response = send_auth_request(refresh_request(tokens, record.settings().send_resource));
  if (!response) return fail(response.error());
  refused = refresh_token_refused(*response);
  if (response->head.status >= 400) {
    return fail(url + ": HTTP status " + std::to_string(response->head.status));
  }
  auto reply = read_json_body(*response);
  if (!reply) return fail(reply.error());
  auto refreshed =
      record.tokens_from_response(*reply, tokens.token_endpoint, tokens.client_id, tokens.resource);
  if (!refreshed) return fail(refreshed.error());
  refreshed->issuer = tokens.issuer;
  refreshed->client_secret = tokens.client_secret;
  if (!refreshed->refresh_token) refreshed->refresh_token = tokens.refresh_token;
  // A refresh grants the same scopes unless its reply names others; a record
  // that keeps no scope (any but a step-up's) keeps none.
  if (!tokens.scope) {
    refreshed->scope.reset();
  } else if (!refreshed->scope) {
    refreshed->scope = tokens.scope;
  }
  return record.storable(std::move(*refreshed));
}

}  // namespace

Result<std::optional<std::string>> refresh_serialised(const ServerRecord& record, ExpiryMark mark) {
  if (auto usable = record.usable_for_files(); !usable) return fail(usable.error());
  auto lock = RefreshLock::acquire(record.refresh_lock_file(), kRefreshLockWait);
  if (!lock) return fail(lock.error());
  if (!*lock) {
    return fail("timed out waiting for the token refresh running in another process");
  }
  // Held until this function returns, on every path.
  const std::optional<RefreshLock> held = std::move(*lock);

  auto stored = record.read_tokens();
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<std::string>();
  Tokens tokens = std::move(**stored);

  if (mark.requested && (!mark.only_for || tokens.access_token == *mark.only_for)) {
    tokens.expires_at = 0;
    // A failed mark only means other processes do not learn of it.
    (void)record.save_tokens(tokens);
  }
  if (is_usable(tokens, unix_now())) return std::optional(std::move(tokens.access_token));
  if (!tokens.refresh_token) return std::optional<std::string>();

  // Why a refresh failed is not told: the caller goes on as with no record.
  bool refused = false;
  log_refresh_started(record, mark.requested);
  auto refreshed = refresh_tokens(record, tokens, refused);
  if (!refreshed) {
    // A refused refresh token is dropped from the record while we still
    // hold the lock, so that whoever comes next goes straight to a login
    // instead of spending a request on it again. A failed save only costs
    // that request.
    if (refused) {
      tokens.refresh_token.reset();
      (void)record.save_tokens(tokens);
    }
    return std::optional<std::string>();
  }
  if (auto saved = record.save(*refreshed); !saved) return fail(saved.error());
  return std::optional(std::move(*refreshed).take().access_token);
}

}  // namespace quorvel::auth
