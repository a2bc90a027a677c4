// The requests in flight that a client may cancel: a cancel flags every
// request with that id and no other, ids compare as JSON-RPC ids do, and a
// request that left is no longer found.
#include "src/proxy/in_flight.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::proxy {
namespace {

TEST(InFlight, ACancelFlagsEveryRequestWithThatIdAndNoOther) {
  InFlight in_flight;
  // A client may reuse an id while the first request is still in flight.
  const auto first = in_flight.enter(7);
  const auto other = in_flight.enter("7");
  const auto second = in_flight.enter(7);
  const auto third = in_flight.enter(7.0);
  const auto unrelated = in_flight.enter(8);

  EXPECT_TRUE(in_flight.cancel(7));
  for (const auto& flag : {first, second, third}) EXPECT_TRUE(flag->load());
  EXPECT_FALSE(other->load()) << "a string is never the number";
  EXPECT_FALSE(unrelated->load());

  EXPECT_TRUE(in_flight.cancel("7"));
  EXPECT_TRUE(other->load());
  EXPECT_FALSE(unrelated->load());
}

TEST(InFlight, ARequestThatLeftIsNotFound) {
  InFlight in_flight;
  const auto gone = in_flight.enter("a");
  const auto staying = in_flight.enter("a");
  in_flight.leave(gone);
  EXPECT_TRUE(in_flight.cancel("a"));
  EXPECT_FALSE(gone->load());
  EXPECT_TRUE(staying->load());
  in_flight.leave(staying);
  EXPECT_FALSE(in_flight.cancel("a"));
  EXPECT_FALSE(in_flight.cancel(nullptr));
}

}  // namespace
}  // namespace quorvel::proxy
