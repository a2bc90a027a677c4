// Once per test program: libcurl's global set-up, and writes to a peer that
// has gone away reported as errors rather than SIGPIPE (as the program does).
#include <gtest/gtest.h>

#include <csignal>

#include "core/http/client.h"

namespace {

class HttpEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    quorvel::http::global_init();
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new HttpEnvironment);

}  // namespace
