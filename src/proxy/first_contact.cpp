#include "src/proxy/first_contact.h"

namespace quorvel::proxy {

FirstContact::Verdict FirstContact::claim() {
  std::unique_lock held(lock_);
  // The asker holds no lock while it waits for the server; a waiter is woken
  // by settle(), which every asker reaches (its request is bounded by the
  // authorization requests' time limit).
  settled_.wait(held, [this] { return !asking_; });
  if (verdict_ == Verdict::unknown) asking_ = true;
  return verdict_;
}

void FirstContact::settle(Verdict verdict) {
  {
    const std::lock_guard held(lock_);
    verdict_ = verdict;
    asking_ = false;
  }
  settled_.notify_all();
}

FirstContact::Verdict FirstContact::current() const {
  const std::lock_guard held(lock_);
  return verdict_;
}

}  // namespace quorvel::proxy
