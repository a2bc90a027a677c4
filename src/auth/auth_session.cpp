#include "src/auth/auth_session.h"

#include <thread>
#include <utility>

#include "src/auth/login/interactive_login.h"
#include "src/auth/login/scope_set.h"
#include "src/auth/login/step_up_pace.h"
#include "src/auth/tokens/logout.h"
#include "src/auth/tokens/token_expiry.h"
#include "src/auth/tokens/token_refresh.h"

namespace quorvel::auth {

AuthSession::AuthSession(const paths::Paths& paths, std::string server_id, std::string server_url,
                         std::optional<ConfiguredClient> client, ServerSettings settings)
    : record_(paths, std::move(server_id), std::move(server_url), std::move(client),
              std::move(settings)) {}

Result<std::string> AuthSession::access_token(bool interactive) const {
  auto token = stored_access_token(interactive);
  if (!token) return fail(token.error());
  if (*token) return std::move(**token);
  return login_or_refuse(interactive);
}

Result<std::optional<std::string>> AuthSession::stored_access_token(bool interactive) const {
  auto stored = record_.read_tokens();
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<std::string>();
  if (is_usable(**stored, unix_now())) return std::optional(std::move((*stored)->access_token));
  if ((*stored)->refresh_token) {
    auto refreshed = refresh_serialised(record_, ExpiryMark{});
    if (!refreshed) return fail(refreshed.error());
    if (*refreshed) return std::optional(std::move(**refreshed));
  }
  auto login = login_or_refuse(interactive);
  if (!login) return fail(login.error());
  return std::optional(std::move(*login));
}

Result<std::string> AuthSession::first_login(const ProbeAnswer& answered) const {
  LoginOptions options;
  options.probe_answer = answered;
  return login_or_refuse(/*interactive=*/true, options);
}

Result<std::string> AuthSession::reauthorize(bool interactive,
                                             std::optional<std::string_view> rejected) const {
  // Marked expired rather than dropped: the refresh token stays for the
  // refresh. The mark is made under the refresh lock, so that it can never
  // write back a record whose refresh token another thread has just spent.
  // With nothing stored there is nothing to mark or refresh.
  auto stored = record_.read_tokens();
  if (!stored) return fail(stored.error());
  if (!*stored) return login_or_refuse(interactive);
  auto refreshed = refresh_serialised(record_, ExpiryMark{.requested = true, .only_for = rejected});
  if (!refreshed) return fail(refreshed.error());
  if (*refreshed) return std::move(**refreshed);
  return login_or_refuse(interactive);
}

Result<std::string> AuthSession::step_up(bool interactive, std::string_view rejected,
                                         const std::string& required,
                                         StepUpHistory& history) const {
  if (interactive) {
    LoginOptions options;
    options.step_up_spacing = kStepUpSpacing;
    auto tokens = step_up_login(record_, rejected, required, history, options);
    if (!tokens) return fail(tokens.error());
    return std::move(tokens->access_token);
  }
  auto stored = record_.read_tokens();
  if (!stored) return fail(stored.error());
  if (*stored && (*stored)->access_token != rejected &&
      scope_covers((*stored)->scope.value_or(""), required)) {
    return access_token(/*interactive=*/false);
  }
  return fail(std::string(kInsufficientScope));
}

Result<Tokens> AuthSession::interactive_login(const LoginOptions& options) const {
  return auth::interactive_login(record_, options);
}

Result<bool> AuthSession::logout() const { return auth::logout(record_); }

Result<std::string> AuthSession::login_or_refuse(bool interactive,
                                                 const LoginOptions& options) const {
  if (!interactive) {
    return fail("not authorized; run `quorvel-bridge login " + record_.server_id() + "`");
  }
  std::this_thread::sleep_for(kServingLoginGrace);
  auto login = interactive_login(options);
  if (!login) return fail(login.error());
  return std::move(login->access_token);
}

}  // namespace quorvel::auth
