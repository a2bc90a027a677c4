#include "src/proxy/legacy_session.h"

#include <algorithm>
#include <utility>

#include "core/json/reader.h"

namespace quorvel::proxy {

struct LegacySession::Waiter {
  json::Value id;
  std::uint64_t stream = 0;  // the stream its reply must come on
  bool answered = false;
  bool ended = false;  // its stream is over without the reply
};

std::variant<LegacySession::Endpoint, LegacySession::Refusal> LegacySession::endpoint(
    const std::function<bool(std::uint64_t)>& open) {
  std::unique_lock guard(lock_);
  if (phase_ == Phase::closed) {
    phase_ = Phase::opening;
    refusal_.reset();
    const std::uint64_t stream = ++stream_;
    guard.unlock();
    const bool started = open(stream);
    guard.lock();
    if (!started && stream_ == stream && phase_ == Phase::opening) {
      phase_ = Phase::closed;
      refusal_ = Refusal::no_stream("failed to spawn thread");
      changed_.notify_all();
    }
  }
  changed_.wait(guard, [this] { return phase_ != Phase::opening; });
  if (phase_ == Phase::open) return Endpoint{endpoint_, stream_};
  if (refusal_) return *refusal_;
  // Opened and already over again: nothing was said of why.
  return Refusal::no_stream("upstream event stream ended");
}

void LegacySession::opened(std::uint64_t stream, std::string url) {
  const std::lock_guard guard(lock_);
  if (stream != stream_ || phase_ != Phase::opening) return;
  endpoint_ = std::move(url);
  phase_ = Phase::open;
  chosen_.store(true);
  changed_.notify_all();
}

void LegacySession::refused(std::uint64_t stream, Refusal refusal) {
  const std::lock_guard guard(lock_);
  if (stream != stream_ || phase_ != Phase::opening) return;
  refusal_ = std::move(refusal);
  phase_ = Phase::closed;
  changed_.notify_all();
}

void LegacySession::ended(std::uint64_t stream) {
  const std::lock_guard guard(lock_);
  for (const auto& waiter : waiters_) {
    if (waiter->stream == stream) waiter->ended = true;
  }
  if (stream == stream_ && phase_ != Phase::closed) {
    if (phase_ == Phase::opening) {
      refusal_ = Refusal::no_stream("upstream event stream ended before naming its endpoint");
    }
    phase_ = Phase::closed;
    endpoint_.clear();
  }
  changed_.notify_all();
}

std::shared_ptr<LegacySession::Waiter> LegacySession::expect_reply(std::uint64_t stream,
                                                                   json::Value id) {
  auto waiter = std::make_shared<Waiter>();
  waiter->id = std::move(id);
  waiter->stream = stream;
  const std::lock_guard guard(lock_);
  // A stream that is over cannot carry the reply any more.
  waiter->ended = stream != stream_ || phase_ != Phase::open;
  waiters_.push_back(waiter);
  return waiter;
}

bool LegacySession::await(const std::shared_ptr<Waiter>& waiter) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return waiter->answered || waiter->ended; });
  waiters_.remove(waiter);
  return waiter->answered;
}

void LegacySession::forget(const std::shared_ptr<Waiter>& waiter) {
  const std::lock_guard guard(lock_);
  waiters_.remove(waiter);
}

void LegacySession::reply_written(const json::Value& id) {
  const std::lock_guard guard(lock_);
  const auto waiting = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& waiter) {
    return !waiter->answered && !waiter->ended && waiter->id == id;
  });
  if (waiting == waiters_.end()) return;
  (*waiting)->answered = true;
  changed_.notify_all();
}

}  // namespace quorvel::proxy
