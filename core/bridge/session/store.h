// The session store: one opaque text record per server id, kept in the user's
// login keychain when it takes it, otherwise in a legacy file
// `<data dir>/auth/<server id>.json` (mode 0600).
//
// Every operation asks the keychain first and uses the file only when the
// keychain has nothing or refuses. A file found while the keychain has no item
// is moved into the keychain the first time it is read. Keychain failures are
// never reported: they only route the operation to the file.
//
// The server id is used verbatim as the keychain account and in the file name.
// An id that cannot be a single file name (it holds "/" or NUL, or is "." or
// "..") still works with the keychain but never reaches the file system: for
// it there is no file to read or delete, and saving to the file is refused.
//
// A save writes the file through a temporary file beside it (".record-"
// followed by six characters). Every save and every deletion removes the
// temporary files that a process left when it died while saving, whatever
// server they were for; temporaries of saves still running are kept.
//
// The store keeps no state and takes no locks; any thread of any process may
// call it. Concurrent saves of one server end with one whole record, the last
// writer's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::bridge::session {

// The keychain service of every server's item; the account is the server id.
inline constexpr std::string_view kKeychainService = "Quorvel MCP";

// `data_dir`/auth: where the legacy record files (and whatever else belongs to
// one server's authorization) live; pure composition, no file-system access.
std::filesystem::path auth_dir(const std::filesystem::path& data_dir);

// `data_dir`/auth/`server_id`.json; pure composition, no file-system access.
std::filesystem::path legacy_path(const std::filesystem::path& data_dir,
                                  std::string_view server_id);

// The stored record, or none. A keychain item's data is read as UTF-8 (invalid
// sequences replaced) and trimmed of white space; an empty item counts as
// absent. The file's content is returned exactly as stored, and only when it
// is valid UTF-8. A file that cannot be read for any reason but its absence
// (not a regular file, too large, a descriptor shortage, no permission) is an
// error with the system's text: it is not "no record", which would send the
// caller to a browser login.
Result<std::optional<std::string>> read_record(const std::filesystem::path& data_dir,
                                               std::string_view server_id);

// read_record() with the file's path given: `legacy_path(data_dir, server_id)`
// made once by a caller that reads the record for every message, or empty
// when the id cannot name a file (only the keychain is asked then).
Result<std::optional<std::string>> read_record_at(const std::filesystem::path& record_file,
                                                  std::string_view server_id);

// read_record(), with every failure taken as no record.
std::optional<std::string> load(const std::filesystem::path& data_dir, std::string_view server_id);

// Stores `record`. When the keychain takes it, any legacy file is removed;
// otherwise the file is written, with its missing ancestor directories. The
// error is the operating system's description of the failed directory
// creation or file write.
Status save(const std::filesystem::path& data_dir, std::string_view server_id,
            std::string_view record);

// Removes the keychain item and the legacy file, whichever exist. True when
// either was removed. Never fails.
bool delete_session(const std::filesystem::path& data_dir, std::string_view server_id);

// Stores `record` in the keychain only. True when the keychain now holds it.
bool keychain_save(std::string_view server_id, std::string_view record);

}  // namespace quorvel::bridge::session
