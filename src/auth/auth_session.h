// One server's authorization context: its stored record (server_record.h)
// and the operations that keep a usable token in it.
//
// An AuthSession holds no token, cache or lock: every operation reads the
// stored record afresh, so one instance is shared by all threads of a serve run
// without locking, and processes serving the same server see each other's
// refreshes and logins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/paths/paths.h"
#include "src/auth/login/browser_flow.h"
#include "src/auth/login/interactive_login.h"
#include "src/auth/tokens/server_record.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

class AuthSession {
 public:
  // Does no input or output and cannot fail. `client` is the server's
  // pre-registered client, when its entry names one; `settings` what else its
  // entry says about reaching it.
  AuthSession(const paths::Paths& paths, std::string server_id, std::string server_url,
              std::optional<ConfiguredClient> client = std::nullopt, ServerSettings settings = {});

  // The server and its stored record.
  const ServerRecord& record() const { return record_; }

  // A bearer token for the next upstream request: the stored one while it has
  // more than the freshness margin left (no request), else a refreshed one
  // (one refresh per server at a time, see token_refresh.h), else, when
  // `interactive`, one from interactive_login(). Without `interactive` the
  // last case is the error "not authorized; run `quorvel-bridge login <id>`".
  Result<std::string> access_token(bool interactive) const;

  // As access_token(interactive), except that with no record stored at all
  // it gives none, without a login: the caller first asks the server whether
  // it wants authorization (see first_login).
  Result<std::optional<std::string>> stored_access_token(bool interactive) const;

  // With no record stored, after the discovery request was `answered` with a
  // 401: the login that access_token(true) runs, whose discovery starts from
  // that answer instead of asking again.
  Result<std::string> first_login(const ProbeAnswer& answered) const;

  // After the server rejected a token: marks the stored record expired, so
  // that every process serving the server refreshes, then gets a token as
  // access_token(interactive) does. Given the `rejected` token, the mark is
  // made only while the record still holds it: when many requests are
  // rejected for the same token at once, the first refreshes and the others
  // take its result.
  Result<std::string> reauthorize(bool interactive,
                                  std::optional<std::string_view> rejected = std::nullopt) const;

  // After the server refused the token `rejected` for lacking the scopes
  // `required` (space-separated): a token that has them. When `interactive`,
  // from step_up_login() (one login at a time, none for a set `history` saw
  // asked last, none when the record already has the scopes, none within
  // kStepUpSpacing of the last step-up login for the server). Without
  // `interactive` only a record another process stepped up is taken;
  // otherwise, as whenever no login may help, the error is kInsufficientScope.
  Result<std::string> step_up(bool interactive, std::string_view rejected,
                              const std::string& required, StepUpHistory& history) const;

  // Runs the browser login under the login lock, or waits for the one another
  // process or thread is running (see interactive_login.h). The user is
  // reached as `options` say; by default nothing is pasted, since while
  // serving standard input is the AI client's.
  Result<Tokens> interactive_login(const LoginOptions& options = {}) const;

  // Revokes what can be revoked and forgets the stored record; true when a
  // stored session was found and deleted. Fails only for a server id that
  // cannot name files (see logout.h).
  Result<bool> logout() const;

 private:
  // A token from interactive_login() when `interactive`, else the error that
  // asks the user to log in.
  Result<std::string> login_or_refuse(bool interactive, const LoginOptions& options = {}) const;

  ServerRecord record_;
};

}  // namespace quorvel::auth
