#include "core/paths/paths.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvel::paths {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path join(const std::filesystem::path& base, std::string_view component) {
  std::string joined = base.native();
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(component);
  return std::filesystem::path(std::move(joined));
}

Paths Paths::from_env() {
  Paths paths;
  paths.home = env("HOME").value_or(std::string());
  paths.app_support = join(paths.home, "Library/Application Support");
  return paths;
}

std::filesystem::path Paths::quorvel_dir() const { return join(app_support, "Quorvel"); }

}  // namespace quorvel::paths
