#include "src/auth/auth_session.h"

#include <utility>

namespace quorvel::auth {

AuthSession::AuthSession(const paths::Paths& paths, std::string server_id, std::string server_url)
    : server_id_(std::move(server_id)),
      server_url_(std::move(server_url)),
      data_dir_(paths.quorvel_dir()),
      auth_dir_(paths::join(data_dir_, "auth")) {}

// The credential store and the login arrive in their own changes; until then
// nothing is stored and nothing can be authorized.
std::optional<Tokens> AuthSession::load_tokens() const { return std::nullopt; }

Status AuthSession::save_tokens(const Tokens&) const {
  return fail("the credential store is not available in this build");
}

Result<Tokens> AuthSession::tokens_from_response(const json::Value&, const std::string&,
                                                 const std::string&) const {
  return fail("token responses are not understood by this build");
}

Result<std::string> AuthSession::access_token(bool) const {
  return fail("not authorized; run `quorvel-bridge login " + server_id_ + "`");
}

Result<std::string> AuthSession::reauthorize(bool interactive) const {
  return access_token(interactive);
}

Result<Tokens> AuthSession::interactive_login() const {
  return fail("browser login is not available in this build");
}

bool AuthSession::logout() const { return false; }

}  // namespace quorvel::auth
