// The state of the older HTTP+SSE transport (the 2024-11-05 revision) in one
// serving process: whether the server speaks it, the event stream now open
// and the endpoint it named, and the requests waiting for their replies on
// that stream.
//
// On that transport the client keeps one GET event stream open; its first
// event, `endpoint`, names the URL each message is POSTed to, and every reply
// arrives later on the stream. So a message thread POSTs, then waits here
// until the stream's reader has written the reply carrying its id, or the
// stream has ended.
//
// Threads: every method may be called from any thread. One mutex guards the
// state; it is never held across network I/O or while writing output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json/value.h"
#include "src/proxy/forward_error.h"

namespace quorvel::proxy {

class LegacySession {
 public:
  // Why a stream gave no endpoint: the error of the messages that waited for
  // it.
  struct Refusal {
    ForwardError error;
    // True when the server gave no stream at all (a transport failure,
    // another status or media type, a stream that ended before its
    // endpoint), rather than refusing the token or naming an endpoint the
    // bridge must not use.
    bool no_event_stream = false;

    static Refusal no_stream(std::string message) {
      return {ForwardError::failed(std::move(message)), true};
    }
  };

  // The endpoint of the open stream, and that stream's number.
  struct Endpoint {
    std::string url;
    std::uint64_t stream = 0;
  };

  // A request waiting for its reply on the stream.
  struct Waiter;

  // True once a stream has named its endpoint: from then on the server is
  // known to speak the older transport.
  bool chosen() const { return chosen_.load(); }

  // The endpoint of the open stream. When none is open or opening, `open` is
  // called on this thread with the number of the new stream, to start its
  // reader (false: it could not be started); then, as for every caller while
  // a stream is opening, this waits for its endpoint or its refusal. One
  // stream opens at a time, and every caller that waited takes its outcome.
  std::variant<Endpoint, Refusal> endpoint(const std::function<bool(std::uint64_t)>& open);

  // From the reader of stream `stream`: it named `url` (resolved and checked).
  // Later endpoint events of the same stream change nothing.
  void opened(std::uint64_t stream, std::string url);
  // From the reader: the stream gave no endpoint, for `refusal`.
  void refused(std::uint64_t stream, Refusal refusal);
  // From the reader, once its stream is over, whatever happened: the requests
  // still waiting on it are woken without a reply, and the next message opens
  // a new stream.
  void ended(std::uint64_t stream);

  // Registers a request with `id` that expects its reply on stream `stream`;
  // done before its POST, since the reply may overtake the POST's answer.
  // A stream already over leaves the waiter without a reply.
  std::shared_ptr<Waiter> expect_reply(std::uint64_t stream, json::Value id);
  // Waits until the reply of `waiter` was written (true) or its stream ended
  // (false), and forgets it.
  bool await(const std::shared_ptr<Waiter>& waiter);
  // Forgets `waiter` without waiting (its POST failed).
  void forget(const std::shared_ptr<Waiter>& waiter);
  // From the reader, after writing a reply carrying `id`: the first request
  // waiting for that id is answered.
  void reply_written(const json::Value& id);

 private:
  enum class Phase { closed, opening, open };

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::atomic<bool> chosen_{false};
  Phase phase_ = Phase::closed;
  std::uint64_t stream_ = 0;  // the number of the latest stream
  std::string endpoint_;
  std::optional<Refusal> refusal_;  // of the latest stream, when it gave no endpoint
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quorvel::proxy
