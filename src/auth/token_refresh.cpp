#include "src/auth/token_refresh.h"

#include <utility>

#include "core/json/reader.h"
#include "src/auth/auth_http.h"
#include "src/auth/refresh_lock.h"
#include "src/auth/token_expiry.h"

namespace quorvel::auth {

http::Request refresh_request(const Tokens& tokens) {
  return form_post(tokens.token_endpoint, {
                                              {"grant_type", "refresh_token"},
                                              {"refresh_token", tokens.refresh_token.value_or("")},
                                              {"client_id", tokens.client_id},
                                              {"resource", tokens.resource},
                                          });
}

Result<Tokens> refresh_tokens(const ServerRecord& record, const Tokens& tokens) {
  auto response = send_auth_request_checked(refresh_request(tokens));
  if (!response) return fail(response.error());
  auto reply = read_json_body(*response);
  if (!reply) return fail(reply.error());
  auto refreshed =
      record.tokens_from_response(*reply, tokens.token_endpoint, tokens.client_id, tokens.resource);
  if (!refreshed) return refreshed;
  if (!refreshed->refresh_token) refreshed->refresh_token = tokens.refresh_token;
  refreshed->issuer = tokens.issuer;
  return refreshed;
}

Result<std::optional<std::string>> refresh_serialised(const ServerRecord& record, ExpiryMark mark) {
  auto lock = RefreshLock::acquire(record.refresh_lock_file(), kRefreshLockWait);
  if (lock && !*lock) {
    return fail("timed out waiting for the token refresh running in another process");
  }
  // Held until this function returns, on every path.
  const std::optional<RefreshLock> held = lock ? std::move(*lock) : std::nullopt;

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
  auto refreshed = refresh_tokens(record, tokens);
  if (!refreshed) return std::optional<std::string>();
  if (auto saved = record.save_tokens(*refreshed); !saved) return fail(saved.error());
  return std::optional(std::move(refreshed->access_token));
}

}  // namespace quorvel::auth
