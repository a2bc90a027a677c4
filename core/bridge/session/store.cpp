#include "core/bridge/session/store.h"

#include <system_error>
#include <utility>

#include "core/base/file_io.h"
#include "core/base/utf8.h"
#include "core/bridge/session/legacy_file.h"
#include "core/paths/paths.h"
#include "core/platform/keychain.h"

namespace quorvel::bridge::session {
namespace {

namespace keychain = platform::keychain;

// The keychain item's record; none when the keychain has nothing usable.
std::optional<std::string> keychain_load(std::string_view server_id) {
  const auto data = keychain::find_generic_password(kKeychainService, server_id);
  if (!data) return std::nullopt;
  const std::string text = utf8::decode_lossy(*data);
  const std::string_view record = utf8::trim(text);
  if (record.empty()) return std::nullopt;
  return std::string(record);
}

}  // namespace

std::filesystem::path auth_dir(const std::filesystem::path& data_dir) {
  return paths::join(data_dir, "auth");
}

std::filesystem::path legacy_path(const std::filesystem::path& data_dir,
                                  std::string_view server_id) {
  std::string file_name(server_id);
  file_name += ".json";
  return paths::join(auth_dir(data_dir), file_name);
}

Result<std::optional<std::string>> read_record(const std::filesystem::path& data_dir,
                                               std::string_view server_id) {
  return read_record_at(
      usable_as_file_name(server_id) ? legacy_path(data_dir, server_id) : std::filesystem::path(),
      server_id);
}

Result<std::optional<std::string>> read_record_at(const std::filesystem::path& record_file,
                                                  std::string_view server_id) {
  if (auto record = keychain_load(server_id)) return record;
  if (record_file.empty()) return std::optional<std::string>();

  auto content = read_record_file(record_file);
  if (!content || !*content) return content;
  // Move the record into the keychain; while the keychain refuses, the file
  // stays and is read again next time.
  if (keychain_save(server_id, **content)) (void)remove_file(record_file);
  return content;
}

std::optional<std::string> load(const std::filesystem::path& data_dir, std::string_view server_id) {
  auto record = read_record(data_dir, server_id);
  if (!record) return std::nullopt;
  return std::move(*record);
}

Status save(const std::filesystem::path& data_dir, std::string_view server_id,
            std::string_view record) {
  const bool file_usable = usable_as_file_name(server_id);
  if (keychain_save(server_id, record)) {
    // A file left behind would be read if the item ever disappeared.
    if (file_usable) (void)remove_file(legacy_path(data_dir, server_id));
    remove_stale_temporaries(auth_dir(data_dir));
    return Ok{};
  }
  if (auto usable = check_file_name(server_id); !usable) return usable;
  std::error_code error;
  // Only its user may enter it, whatever the file-creation mask.
  make_private_directories(auth_dir(data_dir), error);
  if (error) return fail(system_error_text(error.value()));
  auto replaced = replace_file(legacy_path(data_dir, server_id), record);
  // What a save that died half-way left (a whole record, of any server's)
  // goes with the next save.
  remove_stale_temporaries(auth_dir(data_dir));
  return replaced;
}

bool delete_session(const std::filesystem::path& data_dir, std::string_view server_id) {
  const bool item_removed = keychain::delete_generic_password(kKeychainService, server_id);
  const bool file_removed =
      usable_as_file_name(server_id) && remove_file(legacy_path(data_dir, server_id));
  // Nothing of a token may outlive a logout, not even in the temporary file
  // of a save that died half-way.
  remove_stale_temporaries(auth_dir(data_dir));
  return item_removed || file_removed;
}

bool keychain_save(std::string_view server_id, std::string_view record) {
  return keychain::add_or_update_generic_password(kKeychainService, server_id, record);
}

}  // namespace quorvel::bridge::session
