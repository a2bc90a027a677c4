// One server's authorization context: which server, where its token record
// lives, and the operations on that record.
//
// An AuthSession holds no token, cache or lock: every operation reads the
// stored record afresh, so one instance is shared by all threads of a serve run
// without locking, and processes serving the same server see each other's
// refreshes and logins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/paths/paths.h"
#include "src/auth/tokens.h"

namespace quorvel::auth {

class AuthSession {
 public:
  // Does no input or output and cannot fail.
  AuthSession(const paths::Paths& paths, std::string server_id, std::string server_url);

  const std::string& server_id() const { return server_id_; }
  const std::string& server_url() const { return server_url_; }
  // Where the login and refresh locks of this server live.
  std::filesystem::path auth_dir() const;

  // The stored record, or none when there is none or it breaks the format.
  std::optional<Tokens> load_tokens() const;

  // As load_tokens(), but a store that cannot be read for any reason other
  // than the record's absence (not a regular file, too large, a descriptor
  // shortage) is an error "cannot read the token record: <system text>", so
  // that it is never taken for a missing login.
  Result<std::optional<Tokens>> read_tokens() const;

  // Stores `tokens`; the error is the bare system text of the failed step.
  Status save_tokens(const Tokens& tokens) const;

  // A record from a token endpoint's reply (not saved).
  Result<Tokens> tokens_from_response(const json::Value& response,
                                      const std::string& token_endpoint,
                                      const std::string& client_id) const;

  // A bearer token for the next upstream request: the stored one while it has
  // more than the freshness margin left (no request), else a refreshed one
  // (one refresh per server at a time, see token_refresh.h), else, when
  // `interactive`, one from interactive_login(). Without `interactive` the
  // last case is the error "not authorized; run `quorvel-bridge login <id>`".
  Result<std::string> access_token(bool interactive) const;

  // After the server rejected a token: marks the stored record expired, so
  // that every process serving the server refreshes, then gets a token as
  // access_token(interactive) does. Given the `rejected` token, the mark is
  // made only while the record still holds it: when many requests are
  // rejected for the same token at once, the first refreshes and the others
  // take its result.
  Result<std::string> reauthorize(bool interactive,
                                  std::optional<std::string_view> rejected = std::nullopt) const;

  // Runs the browser login under the login lock, or waits for the one another
  // process or thread is running.
  Result<Tokens> interactive_login() const;

  // Revokes what can be revoked and forgets the stored record; true when a
  // stored session was found and deleted. Never fails.
  bool logout() const;

 private:
  // A token from interactive_login() when `interactive`, else the error that
  // asks the user to log in.
  Result<std::string> login_or_refuse(bool interactive) const;

  std::string server_id_;
  std::string server_url_;
  std::filesystem::path data_dir_;  // the product's data directory, where the store keeps records
};

}  // namespace quorvel::auth
