#include "src/auth/tokens/logout.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/json/reader.h"
#include "src/auth/auth_http.h"
#include "src/auth/login/client_auth.h"
#include "src/auth/login/discovery.h"
#include "src/auth/login/endpoint_rule.h"
#include "src/auth/login/metadata_rules.h"
#include "src/auth/tokens/refresh_lock.h"
#include "src/auth/tokens/token_refresh.h"

namespace quorvel::auth {

http::Request revocation_request(const std::string& endpoint, const std::string& token,
                                 const std::string& client_id,
                                 const std::optional<ClientSecret>& secret) {
  return form_post_as_client(endpoint, {{"token", token}, {"client_id", client_id}}, secret);
}

// The metadata of the authorization server that issued the record's client:
// its issuer when the record names one (the metadata must then name it too,
// so the client id and tokens go nowhere else), else the token endpoint's
// origin.
std::optional<json::Value> issuing_server_metadata(const Tokens& tokens) {
  if (tokens.issuer) {
    auto metadata = fetch_auth_server_metadata(*tokens.issuer);
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const json::Value* named = json::member(*metadata, "issuer");
    if (named != nullptr && named->is_string() &&
        !same_issuer(*tokens.issuer, named->get_ref<const std::string&>())) {
      return std::nullopt;
    }
    return std::move(*metadata);
  }
  const auto origin = origin_of(tokens.token_endpoint);
  if (!origin) return std::nullopt;
  auto metadata = fetch_auth_server_metadata(*origin);
  if (!metadata || !metadata->is_object()) return std::nullopt;
  return std::move(*metadata);
}

void revoke_tokens(const Tokens& tokens) {
  const auto metadata = issuing_server_metadata(tokens);
  if (!metadata) return;
  const auto endpoint = metadata->find("revocation_endpoint");
  if (endpoint == metadata->end() || !endpoint->is_string()) return;
  const auto& url = endpoint->get_ref<const std::string&>();
  // Tokens are not sent in clear text to another machine; like any other
  // failed revocation, this one is passed over.
  if (!is_allowed_endpoint(url)) return;

  // Outcomes do not matter: the record is forgotten either way.
  (void)send_auth_request(
      revocation_request(url, tokens.access_token, tokens.client_id, tokens.client_secret));
  if (tokens.refresh_token) {
    (void)send_auth_request(
        revocation_request(url, *tokens.refresh_token, tokens.client_id, tokens.client_secret));
  }
}

Result<bool> logout(const ServerRecord& record) {
  if (auto usable = record.usable_for_files(); !usable) return fail(usable.error());
  if (const auto tokens = record.load_tokens()) revoke_tokens(*tokens);

  // Everything kept for the server goes, so the next login starts afresh:
  // its step-ups are not held back by one made before the logout.
  std::error_code ignored;
  std::filesystem::remove(record.login_lock_file(), ignored);
  std::filesystem::remove(record.step_up_stamp_file(), ignored);

  // The record is deleted under the refresh lock, so that a refresh in flight
  // in a serving bridge cannot store its new tokens after we forgot the old
  // ones; the lock file goes with it. Forgetting happens even when the lock
  // cannot be had.
  std::optional<RefreshLock> held;
  if (std::filesystem::exists(record.auth_dir(), ignored)) {
    if (auto lock = RefreshLock::acquire(record.refresh_lock_file(), kRefreshLockWait);
        lock && *lock) {
      held.emplace(std::move(**lock));
    }
  }
  const bool deleted = record.forget();
  if (held) held->remove_file();
  return deleted;
}

}  // namespace quorvel::auth
