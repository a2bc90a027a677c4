// Whole-file reading with the operating system's own error descriptions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/result.h"

namespace quorvel {

// The file's bytes. The error is the operating system's description of the
// failed step ("No such file or directory").
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Whether a symbolic link at the path itself is followed (links among its
// directories always are).
enum class FinalLink { follow, refuse };

// The bytes of a regular file of at most `max_bytes`; none when no file has
// that name. Whatever else is there is refused without waiting or reading
// past the limit: a FIFO, a device or a directory ("not a regular file"), a
// larger file ("larger than <max_bytes> bytes"), a link when `link` says
// refuse (the system's text for ELOOP), and every failure of the system (its
// own description, "Too many open files" included).
Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes,
                                                     FinalLink link = FinalLink::follow);

// The operating system's description of an errno value.
std::string system_error_text(int error_number);

// Makes `dir` with the directories it lies in, as create_directories does,
// except that `dir` itself, when this call makes it, gets mode 0700 whatever
// the file-creation mask: it holds what only its user may read. A directory
// already there is left as it is. `error` says why it failed, as
// create_directories would.
void make_private_directories(const std::filesystem::path& dir, std::error_code& error);

}  // namespace quorvel
