// The legacy record file of the session store: safe naming, strict reading and
// atomic replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::bridge::session {

// True when `server_id` followed by ".json" names a file directly inside the
// directory it is joined to: no "/", no NUL, and neither "." nor "..".
bool usable_as_file_name(std::string_view server_id);

// Ok when usable_as_file_name(server_id), else the one refusal every
// file-based operation gives: "server id `<id>` cannot be used as a file name".
Status check_file_name(std::string_view server_id);

// Largest record file read: far more than any real token record, little
// enough that a stray large file costs nothing noticeable per request.
inline constexpr std::size_t kMaxRecordFileBytes = 256 * 1024;

// The whole content of `file`; none when there is no such file or its content
// is not valid UTF-8. Anything but a regular file of at most
// kMaxRecordFileBytes is refused without blocking, and every failure to read
// it (a descriptor shortage included) is an error with the system's text.
Result<std::optional<std::string>> read_record_file(const std::filesystem::path& file);

// Makes `file` hold exactly `content` with mode 0600. The content is written to
// a new file beside it and renamed over it, so a reader sees either the old or
// the new content, never a mix, and concurrent writers leave one whole record.
// The directory must exist. The temporary file is held under an exclusive
// flock(2) until it is renamed or removed (see remove_stale_temporaries). The
// error is the operating system's description of the failed step.
Status replace_file(const std::filesystem::path& file, std::string_view content);

// Removes `file`; true when it was removed.
bool remove_file(const std::filesystem::path& file);

// How the names of replace_file's temporary files begin (six random
// characters follow).
inline constexpr std::string_view kTemporaryPrefix = ".record-";

// Removes the temporary files of replace_file in `directory` that no live
// replacement holds: those a process left when it died while saving (each
// holds a whole record). A replacement in progress in any process keeps its
// file. Never fails; a directory that cannot be listed is left as it is.
void remove_stale_temporaries(const std::filesystem::path& directory);

}  // namespace quorvel::bridge::session
