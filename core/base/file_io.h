// Whole-file reading with the operating system's own error descriptions.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace quorvel {

// The file's bytes. The error is the operating system's description of the
// failed step ("No such file or directory").
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The operating system's description of an errno value.
std::string system_error_text(int error_number);

}  // namespace quorvel
