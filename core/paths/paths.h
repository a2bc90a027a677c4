// Where the product keeps its files, derived once from the environment.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel::paths {

// Appends `component` after a "/" unless `base` is empty (the result is then
// `component` alone, a relative path) or already ends in "/". Unlike
// std::filesystem's operator/, a component starting with "/" never replaces
// the base.
std::filesystem::path join(const std::filesystem::path& base, std::string_view component);

struct Paths {
  std::filesystem::path home;         // $HOME; empty when unset
  std::filesystem::path app_support;  // home/Library/Application Support

  // Reads HOME once. Never fails.
  static Paths from_env();

  // The product's data directory: app_support/Quorvel, computed afresh.
  std::filesystem::path quorvel_dir() const;
};

}  // namespace quorvel::paths
