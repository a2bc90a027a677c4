// The keychain of a build without any keychain library: it refuses everything,
// so the session store always uses its file.
#include "core/platform/keychain.h"

namespace quorvel::platform::keychain {

std::optional<std::string> find_generic_password(std::string_view, std::string_view) {
  return std::nullopt;
}

bool add_or_update_generic_password(std::string_view, std::string_view, std::string_view) {
  return false;
}

bool delete_generic_password(std::string_view, std::string_view) { return false; }

}  // namespace quorvel::platform::keychain
