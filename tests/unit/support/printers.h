// GoogleTest printers for the value types the unit suites compare, so that a
// failed EXPECT_EQ shows the fields that differ instead of a dump of object
// bytes. Include this header wherever such a value is compared: a printer is
// found by argument-dependent lookup, and every test source must see the same
// one. The values printed are test values, so tokens are printed whole.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "core/base/result.h"
#include "src/auth/login/callback_listener.h"
#include "src/auth/login/discovery.h"
#include "src/auth/tokens/tokens.h"
#include "src/proxy/message_facts.h"

namespace quorvel {

// "Ok" or "Failure(\"<message>\")".
void PrintTo(const Status& status, std::ostream* out);
void PrintTo(const Failure& failure, std::ostream* out);

// "Ok(<value>)" or "Failure(\"<message>\")".
template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  if (result.ok()) {
    *out << "Ok(" << ::testing::PrintToString(result.value()) << ")";
  } else {
    *out << "Failure(" << ::testing::PrintToString(result.error()) << ")";
  }
}

}  // namespace quorvel

namespace quorvel::auth {

void PrintTo(const Tokens& tokens, std::ostream* out);
void PrintTo(const AuthEndpoints& endpoints, std::ostream* out);
void PrintTo(const CallbackVerdict& verdict, std::ostream* out);
void PrintTo(const CallbackPage& page, std::ostream* out);

}  // namespace quorvel::auth

namespace quorvel::proxy {

void PrintTo(const MessageFacts& facts, std::ostream* out);

}  // namespace quorvel::proxy
