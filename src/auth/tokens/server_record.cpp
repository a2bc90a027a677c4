#include "src/auth/tokens/server_record.h"

#include "src/auth/login/client_metadata_document.h"

#include <utility>

#include "core/bridge/session/legacy_file.h"
#include "core/bridge/session/store.h"
#include "src/auth/tokens/token_expiry.h"
#include "src/auth/tokens/token_record.h"

namespace quorvel::auth {

ServerRecord::ServerRecord(const paths::Paths& paths, std::string server_id, std::string server_url,
                           std::optional<ConfiguredClient> client, ServerSettings settings)
    : server_id_(std::move(server_id)),
      server_url_(std::move(server_url)),
      configured_client_(std::move(client)),
      client_metadata_url_(client_metadata_url_for(settings.client_metadata_url)),
      settings_(std::move(settings)),
      data_dir_(paths.quorvel_dir()),
      record_file_(bridge::session::usable_as_file_name(server_id_)
                       ? bridge::session::legacy_path(data_dir_, server_id_)
                       : std::filesystem::path()) {}

std::filesystem::path ServerRecord::auth_dir() const {
  return bridge::session::auth_dir(data_dir_);
}

Status ServerRecord::usable_for_files() const {
  return bridge::session::check_file_name(server_id_);
}

std::filesystem::path ServerRecord::file_named(std::string_view suffix) const {
  if (!bridge::session::usable_as_file_name(server_id_)) return {};
  std::string name = server_id_;
  name += suffix;
  return paths::join(auth_dir(), name);
}

std::filesystem::path ServerRecord::record_file() const { return record_file_; }

std::filesystem::path ServerRecord::login_lock_file() const { return file_named(".lock"); }

std::filesystem::path ServerRecord::refresh_lock_file() const {
  return file_named(".refresh-lock");
}

std::filesystem::path ServerRecord::step_up_stamp_file() const { return file_named(".step-up"); }

std::optional<Tokens> ServerRecord::load_tokens() const {
  auto tokens = read_tokens();
  if (!tokens) return std::nullopt;
  return std::move(*tokens);
}

Result<std::optional<Tokens>> ServerRecord::read_tokens() const {
  const auto text = bridge::session::read_record_at(record_file_, server_id_);
  if (!text) return fail("cannot read the token record: " + text.error());
  if (!*text) return std::optional<Tokens>();
  return read_token_record(**text);
}

Result<StorableTokens> ServerRecord::storable(Tokens tokens) const {
  std::string text = write_token_record(tokens);
  if (text.size() > bridge::session::kMaxRecordFileBytes) {
    return fail("the token record would be " + std::to_string(text.size()) +
                " bytes, more than the " + std::to_string(bridge::session::kMaxRecordFileBytes) +
                " the store reads back");
  }
  return StorableTokens(std::move(tokens), std::move(text));
}

Status ServerRecord::save(const StorableTokens& record) const {
  return bridge::session::save(data_dir_, server_id_, record.text_);
}

Status ServerRecord::save_tokens(const Tokens& tokens) const {
  auto record = storable(tokens);
  if (!record) return fail(record.error());
  return save(*record);
}

bool ServerRecord::forget() const { return bridge::session::delete_session(data_dir_, server_id_); }

Result<Tokens> ServerRecord::tokens_from_response(
    const json::Value& response, const std::string& token_endpoint, const std::string& client_id,
    const std::optional<std::string>& resource) const {
  return auth::tokens_from_response(response, token_endpoint, client_id,
                                    resource.value_or(server_url_), unix_now());
}

}  // namespace quorvel::auth
