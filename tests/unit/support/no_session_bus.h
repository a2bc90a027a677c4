// Makes a test executable run without any D-Bus session, so the keychain
// refuses and the session store falls back to its file. Include it in exactly
// one source file of the executable.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel::testing {

class NoSessionBus : public ::testing::Environment {
 public:
  void SetUp() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

inline ::testing::Environment* const kNoSessionBus =
    ::testing::AddGlobalTestEnvironment(new NoSessionBus);

}  // namespace quorvel::testing
