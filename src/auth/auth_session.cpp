#include "src/auth/auth_session.h"

#include <utility>

#include "core/bridge/session/store.h"
#include "core/json/reader.h"
#include "src/auth/token_expiry.h"
#include "src/auth/token_record.h"
#include "src/auth/token_refresh.h"

namespace quorvel::auth {

AuthSession::AuthSession(const paths::Paths& paths, std::string server_id, std::string server_url)
    : server_id_(std::move(server_id)),
      server_url_(std::move(server_url)),
      data_dir_(paths.quorvel_dir()) {}

std::filesystem::path AuthSession::auth_dir() const { return bridge::session::auth_dir(data_dir_); }

std::optional<Tokens> AuthSession::load_tokens() const {
  auto tokens = read_tokens();
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

Result<std::optional<Tokens>> AuthSession::read_tokens() const {
  const auto text = bridge::session::read_record(data_dir_, server_id_);
  if (!text) return fail("cannot read the token record: " + text.error());
  if (!*text) return std::optional<Tokens>();
  return read_token_record(**text);
}

Status AuthSession::save_tokens(const Tokens& tokens) const {
  return bridge::session::save(data_dir_, server_id_, write_token_record(tokens));
}

Result<Tokens> AuthSession::tokens_from_response(const json::Value& response,
                                                 const std::string& token_endpoint,
                                                 const std::string& client_id) const {
  return auth::tokens_from_response(response, token_endpoint, client_id, server_url_, unix_now());
}

Result<std::string> AuthSession::access_token(bool interactive) const {
  auto stored = read_tokens();
  if (!stored) return fail(stored.error());
  if (*stored && is_usable(**stored, unix_now())) return std::move((*stored)->access_token);
  if (*stored && (*stored)->refresh_token) {
    auto refreshed = refresh_serialised(*this, ExpiryMark{});
    if (!refreshed) return fail(refreshed.error());
    if (*refreshed) return std::move(**refreshed);
  }
  return login_or_refuse(interactive);
}

Result<std::string> AuthSession::reauthorize(bool interactive,
                                             std::optional<std::string_view> rejected) const {
  // Marked expired rather than dropped: the refresh token stays for the
  // refresh. The mark is made under the refresh lock, so that it can never
  // write back a record whose refresh token another thread has just spent.
  // With nothing stored there is nothing to mark or refresh.
  auto stored = read_tokens();
  if (!stored) return fail(stored.error());
  if (!*stored) return login_or_refuse(interactive);
  auto refreshed = refresh_serialised(*this, ExpiryMark{.requested = true, .only_for = rejected});
  if (!refreshed) return fail(refreshed.error());
  if (*refreshed) return std::move(**refreshed);
  return login_or_refuse(interactive);
}

Result<std::string> AuthSession::login_or_refuse(bool interactive) const {
  if (!interactive) return fail("not authorized; run `quorvel-bridge login " + server_id_ + "`");
  auto login = interactive_login();
  if (!login) return fail(login.error());
  return std::move(login->access_token);
}

}  // namespace quorvel::auth
