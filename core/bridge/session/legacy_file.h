// The legacy record file of the session store: safe naming, strict reading and
// atomic replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::bridge::session {

// True when `server_id` followed by ".json" names a file directly inside the
// directory it is joined to: no "/", no NUL, and neither "." nor "..".
bool usable_as_file_name(std::string_view server_id);

// The whole content of `file` when it can be read and is valid UTF-8; none
// otherwise (missing, unreadable, not UTF-8).
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

// Makes `file` hold exactly `content` with mode 0600. The content is written to
// a new file beside it and renamed over it, so a reader sees either the old or
// the new content, never a mix, and concurrent writers leave one whole record.
// The directory must exist. The error is the operating system's description of
// the failed step.
Status replace_file(const std::filesystem::path& file, std::string_view content);

// Removes `file`; true when it was removed.
bool remove_file(const std::filesystem::path& file);

}  // namespace quorvel::bridge::session
