#include "src/auth/auth_session.h"

#include <utility>

#include "core/bridge/session/store.h"
#include "src/auth/token_expiry.h"
#include "src/auth/token_record.h"

namespace quorvel::auth {

AuthSession::AuthSession(const paths::Paths& paths, std::string server_id, std::string server_url)
    : server_id_(std::move(server_id)),
      server_url_(std::move(server_url)),
      data_dir_(paths.quorvel_dir()) {}

std::optional<Tokens> AuthSession::load_tokens() const {
  const auto text = bridge::session::load(data_dir_, server_id_);
  if (!text) return std::nullopt;
  return read_token_record(*text);
}

Status AuthSession::save_tokens(const Tokens& tokens) const {
  return bridge::session::save(data_dir_, server_id_, write_token_record(tokens));
}

Result<Tokens> AuthSession::tokens_from_response(const json::Value& response,
                                                 const std::string& token_endpoint,
                                                 const std::string& client_id) const {
  return auth::tokens_from_response(response, token_endpoint, client_id, server_url_, unix_now());
}

// Refreshing an expired record arrives with the token endpoint client; until
// then an unusable record is treated like no record.
Result<std::string> AuthSession::access_token(bool interactive) const {
  if (auto tokens = load_tokens(); tokens && is_usable(*tokens, unix_now())) {
    return std::move(tokens->access_token);
  }
  if (!interactive) return fail("not authorized; run `quorvel-bridge login " + server_id_ + "`");
  auto login = interactive_login();
  if (!login) return fail(login.error());
  return std::move(login->access_token);
}

Result<std::string> AuthSession::reauthorize(bool interactive) const {
  if (auto tokens = load_tokens()) {
    // Marked expired rather than dropped: the refresh token stays for the
    // refresh, and every process serving this server refreshes next time.
    tokens->expires_at = 0;
    (void)save_tokens(*tokens);
  }
  return access_token(interactive);
}

Result<Tokens> AuthSession::interactive_login() const {
  return fail("browser login is not available in this build");
}

// Revocation arrives with the authorization server discovery; until then
// logging out forgets the stored record.
bool AuthSession::logout() const { return bridge::session::delete_session(data_dir_, server_id_); }

}  // namespace quorvel::auth
