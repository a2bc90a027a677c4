// One server's token record where the session store keeps it: which server,
// the names of its files, reading and saving its tokens, and the records made
// for it from token endpoint replies.
//
// This is the one place that names a server's files: the record's legacy file
// (composed by the session store), the login lock, the refresh lock and the
// step-up stamp. All are `<auth dir>/<server id><suffix>` with suffixes that
// cannot end one another (".json", ".lock", ".refresh-lock", ".step-up"), so
// no server id can make them
// collide with another server's files.
//
// A server id is a name, never a path: the store's file-name rule
// (bridge::session::usable_as_file_name) decides which ids may name files.
// For any other id ("/tmp/x", "a/../../x", "..") every file name here is
// empty, so that nothing can reach outside the auth directory, and every
// operation that needs a file refuses first with usable_for_files()'s error.
//
// A ServerRecord holds no token: every read asks the store afresh, so one
// instance may be shared by all threads without locking, and processes serving
// the same server see each other's writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/paths/paths.h"
#include "src/auth/login/configured_client.h"
#include "src/auth/server_settings.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

// A record and the text the store keeps of it, small enough for the store to
// give back. Only ServerRecord::storable() makes one, so a record that is
// both judged by its size and saved is written out once.
class StorableTokens {
 public:
  const Tokens& tokens() const { return tokens_; }
  Tokens take() && { return std::move(tokens_); }

 private:
  friend class ServerRecord;
  StorableTokens(Tokens tokens, std::string text)
      : tokens_(std::move(tokens)), text_(std::move(text)) {}

  Tokens tokens_;
  std::string text_;  // the record as stored
};

class ServerRecord {
 public:
  // Does no input or output and cannot fail. `client` is the server's
  // pre-registered client, when its entry names one; `settings` what else its
  // entry says about reaching it.
  ServerRecord(const paths::Paths& paths, std::string server_id, std::string server_url,
               std::optional<ConfiguredClient> client = std::nullopt, ServerSettings settings = {});

  const std::string& server_id() const { return server_id_; }
  const std::string& server_url() const { return server_url_; }
  const std::optional<ConfiguredClient>& configured_client() const { return configured_client_; }
  // The URL of the client-ID metadata document logins may name the bridge by:
  // the entry's, else the build's; none when neither names one.
  const std::optional<std::string>& client_metadata_url() const { return client_metadata_url_; }
  const ServerSettings& settings() const { return settings_; }
  // Where the legacy record file and the locks of this server live.
  std::filesystem::path auth_dir() const;

  // Ok when the server id may name files; else "server id `<id>` cannot be
  // used as a file name". Called by every file-based operation (login,
  // logout, refresh) before it touches a file or the network.
  Status usable_for_files() const;

  // "<auth dir>/<server id>.json", where the store keeps the record when the
  // keychain refuses it.
  std::filesystem::path record_file() const;
  // "<auth dir>/<server id>.lock": the login lock (file_lock.h).
  std::filesystem::path login_lock_file() const;
  // "<auth dir>/<server id>.refresh-lock": the refresh lock (refresh_lock.h).
  std::filesystem::path refresh_lock_file() const;
  // "<auth dir>/<server id>.step-up": when the last step-up login started
  // (step_up_pace.h).
  std::filesystem::path step_up_stamp_file() const;

  // The stored record, or none when there is none or it breaks the format.
  std::optional<Tokens> load_tokens() const;

  // As load_tokens(), but a store that cannot be read for any reason other
  // than the record's absence (not a regular file, too large, a descriptor
  // shortage) is an error "cannot read the token record: <system text>", so
  // that it is never taken for a missing login.
  Result<std::optional<Tokens>> read_tokens() const;

  // `tokens` with the text the store keeps of it, written once here, when
  // the store can give that text back once saved; otherwise the error "the
  // token record would be <n> bytes, more than the <limit> the store reads
  // back". A record saved but never read back would count as no record:
  // reported as a login, it would be followed by a login at every request.
  Result<StorableTokens> storable(Tokens tokens) const;

  // Stores a record storable() accepted; the error is the bare system text of
  // the failed step.
  Status save(const StorableTokens& record) const;

  // storable(), then save(): a record the store would not give back is
  // refused with storable()'s error and nothing is written.
  Status save_tokens(const Tokens& tokens) const;

  // Deletes the stored record wherever the store keeps it; true when there
  // was one. Never fails.
  bool forget() const;

  // A record for this server from a token endpoint's reply, issued now (not
  // saved, nor judged by its size: what the caller adds to it counts too);
  // see token_record.h. The resource is `resource`, or the server URL when
  // none is given.
  Result<Tokens> tokens_from_response(
      const json::Value& response, const std::string& token_endpoint, const std::string& client_id,
      const std::optional<std::string>& resource = std::nullopt) const;

 private:
  // `auth_dir()`/`server_id_` followed by `suffix`; empty when the id
  // cannot name a file.
  std::filesystem::path file_named(std::string_view suffix) const;

  std::string server_id_;
  std::string server_url_;
  std::optional<ConfiguredClient> configured_client_;
  std::optional<std::string> client_metadata_url_;
  ServerSettings settings_;
  std::filesystem::path data_dir_;  // the product's data directory, where the store keeps records
  // record_file(), made once: the record is read for every message.
  std::filesystem::path record_file_;
};

}  // namespace quorvel::auth
