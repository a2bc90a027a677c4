#include "src/proxy/legacy_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/json/reader.h"

namespace quorvel::proxy {
namespace {

using Refusal = LegacySession::Refusal;

// Callers that arrive while a stream opens wait for it and take its outcome:
// one GET per stream, however many messages arrive at once.
TEST(LegacySession, OneStreamOpensForEveryCallerWaitingOnIt) {
  LegacySession session;
  std::atomic<int> opened{0};
  std::promise<std::uint64_t> started;
  std::vector<std::future<std::variant<LegacySession::Endpoint, Refusal>>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      return session.endpoint([&](std::uint64_t stream) {
        ++opened;
        started.set_value(stream);
        return true;
      });
    }));
  }
  const std::uint64_t stream = started.get_future().get();
  EXPECT_FALSE(session.chosen());
  session.opened(stream, "http://127.0.0.1:1/messages?s=1");
  for (auto& caller : callers) {
    const auto outcome = caller.get();
    ASSERT_TRUE(std::holds_alternative<LegacySession::Endpoint>(outcome));
    EXPECT_EQ(std::get<LegacySession::Endpoint>(outcome).url, "http://127.0.0.1:1/messages?s=1");
    EXPECT_EQ(std::get<LegacySession::Endpoint>(outcome).stream, stream);
  }
  EXPECT_EQ(opened.load(), 1);
  EXPECT_TRUE(session.chosen());
}

TEST(LegacySession, ARefusedStreamIsNotChosenAndTheNextCallerOpensAnother) {
  LegacySession session;
  // The reader goes on after the refusal woke the caller: it is joined
  // before the session it still calls goes away.
  std::thread reader;
  auto refused = session.endpoint([&](std::uint64_t stream) {
    reader = std::thread([&session, stream] {
      session.refused(stream, Refusal{ForwardError::unauthorized()});
      session.ended(stream);
    });
    return true;
  });
  reader.join();
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).error.kind, ForwardError::Kind::unauthorized);
  EXPECT_FALSE(session.chosen());

  // A stream that ends before naming its endpoint says so.
  auto ended = session.endpoint([&](std::uint64_t stream) {
    session.ended(stream);
    return true;
  });
  ASSERT_TRUE(std::holds_alternative<Refusal>(ended));
  EXPECT_TRUE(std::get<Refusal>(ended).no_event_stream);
  EXPECT_EQ(std::get<Refusal>(ended).error.message,
            "upstream event stream ended before naming its endpoint");

  auto unstarted = session.endpoint([](std::uint64_t) { return false; });
  ASSERT_TRUE(std::holds_alternative<Refusal>(unstarted));
  EXPECT_EQ(std::get<Refusal>(unstarted).error.message, "failed to spawn thread");
}

// A reply reaches the request waiting for its id, and only one; the end of
// the stream wakes the others without one.
TEST(LegacySession, RepliesWakeTheirRequestsAndTheStreamsEndTheRest) {
  LegacySession session;
  std::uint64_t stream = 0;
  auto endpoint = session.endpoint([&](std::uint64_t number) {
    stream = number;
    session.opened(number, "http://127.0.0.1:1/m");
    return true;
  });
  ASSERT_TRUE(std::holds_alternative<LegacySession::Endpoint>(endpoint));

  const json::Value one = 1;
  const json::Value one_text = "1";
  auto first = session.expect_reply(stream, one);
  auto second = session.expect_reply(stream, one_text);
  auto waiting_first = std::async(std::launch::async, [&] { return session.await(first); });
  auto waiting_second = std::async(std::launch::async, [&] { return session.await(second); });

  session.reply_written(json::Value(7));  // nobody's
  session.reply_written(one);
  EXPECT_TRUE(waiting_first.get());
  // The string id "1" is another id than the number 1.
  EXPECT_EQ(waiting_second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  session.ended(stream);
  EXPECT_FALSE(waiting_second.get());

  // A request registered on a stream already over gets no reply either.
  auto late = session.expect_reply(stream, one);
  EXPECT_FALSE(session.await(late));
}

}  // namespace
}  // namespace quorvel::proxy
