// Makes a test executable run without any keychain, so the keychain refuses
// and the session store falls back to its file: no D-Bus session (the Linux
// keychain's way in), and on macOS, whose keychain needs no bus,
// QUORVEL_NO_KEYCHAIN, so that no test reads or writes the keychain of the
// machine it runs on. Include it in exactly one source file of the executable.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorvel::testing {

class NoSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
#if defined(__APPLE__)
    ::setenv("QUORVEL_NO_KEYCHAIN", "1", 1);
#endif
  }
};

inline ::testing::Environment* const kNoSessionBus =
    ::testing::AddGlobalTestEnvironment(new NoSessionBus);

}  // namespace quorvel::testing
