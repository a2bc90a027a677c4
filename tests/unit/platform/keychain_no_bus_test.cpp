// The keychain without a usable session bus: it refuses at once, and the
// Secret Service library (with GLib) is never loaded into the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/base/file_io.h"
#include "core/platform/keychain.h"

namespace quorvel::platform::keychain {
namespace {

bool mapped(const std::string& library) {
  const auto maps = read_whole_file("/proc/self/maps");
  return !maps || maps->find(library) != std::string::npos;
}

TEST(KeychainWithoutBus, RefusesWithoutLoadingTheSecretServiceLibrary) {
  struct Case {
    const char* name;
    const char* address;  // null: unset
  } cases[] = {
      {"no address", nullptr},
      {"empty address", ""},
      {"an address that would start a bus", "autolaunch:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.address == nullptr) {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address, 1);
    }
    EXPECT_FALSE(find_generic_password("Quorvel MCP", "server"));
    EXPECT_FALSE(add_or_update_generic_password("Quorvel MCP", "server", "record"));
    EXPECT_FALSE(delete_generic_password("Quorvel MCP", "server"));
    EXPECT_FALSE(mapped("libsecret-1.so"));
    EXPECT_FALSE(mapped("libgio-2.0.so"));
  }
}

}  // namespace
}  // namespace quorvel::platform::keychain
