#include "src/auth/logout.h"

#include <filesystem>
#include <system_error>

#include "core/bridge/session/store.h"
#include "core/json/reader.h"
#include "src/auth/auth_http.h"
#include "src/auth/auth_session.h"
#include "src/auth/discovery.h"
#include "src/auth/interactive_login.h"
#include "src/auth/refresh_lock.h"
#include "src/auth/token_refresh.h"
#include "src/auth/urlencode.h"

namespace quorvel::auth {

http::Request revocation_request(const std::string& endpoint, const std::string& token,
                                 const std::string& client_id) {
  http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = form_urlencode({{"token", token}, {"client_id", client_id}});
  return request;
}

void revoke_tokens(const Tokens& tokens) {
  const auto origin = origin_of(tokens.token_endpoint);
  if (!origin) return;
  const auto metadata = fetch_auth_server_metadata(*origin);
  if (!metadata || !metadata->is_object()) return;
  const auto endpoint = metadata->find("revocation_endpoint");
  if (endpoint == metadata->end() || !endpoint->is_string()) return;
  const auto& url = endpoint->get_ref<const std::string&>();

  // Outcomes do not matter: the record is forgotten either way.
  (void)send_auth_request(revocation_request(url, tokens.access_token, tokens.client_id));
  if (tokens.refresh_token) {
    (void)send_auth_request(revocation_request(url, *tokens.refresh_token, tokens.client_id));
  }
}

bool AuthSession::logout() const {
  if (const auto tokens = load_tokens()) revoke_tokens(*tokens);

  std::error_code ignored;
  std::filesystem::remove(login_lock_path(*this), ignored);

  // The record is deleted under the refresh lock, so that a refresh in flight
  // in a serving bridge cannot store its new tokens after we forgot the old
  // ones; the lock file goes with it. Forgetting happens even when the lock
  // cannot be had.
  std::optional<RefreshLock> held;
  if (std::filesystem::exists(auth_dir(), ignored)) {
    if (auto lock =
            RefreshLock::acquire(refresh_lock_path(auth_dir(), server_id_), kRefreshLockWait);
        lock && *lock) {
      held.emplace(std::move(**lock));
    }
  }
  const bool deleted = bridge::session::delete_session(data_dir_, server_id_);
  if (held) held->remove_file();
  return deleted;
}

}  // namespace quorvel::auth
