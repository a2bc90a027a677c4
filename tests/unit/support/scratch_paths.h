// The program's directories under a test's own HOME, laid out as on macOS so
// that the data directory is the same on every platform the tests run on.
#pragma once

#include <filesystem>

#include "core/paths/paths.h"

namespace quorvel::testing {

inline paths::Paths paths_under(const std::filesystem::path& home) {
  paths::Paths paths;
  paths.home = home;
  paths.app_support = paths::join(home, "Library/Application Support");
  return paths;
}

}  // namespace quorvel::testing
