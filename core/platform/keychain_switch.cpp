// The environment's switch that keeps every keychain out of the process.
#include <cstdlib>

#include "core/platform/keychain.h"

namespace quorvel::platform::keychain {

bool turned_off_by_environment() {
  const char* value = std::getenv("QUORVEL_NO_KEYCHAIN");
  return value != nullptr && *value != '\0';
}

}  // namespace quorvel::platform::keychain
