// Whether a server with no login stored wants authorization at all, as this
// serving process has found out. Asked once, with discovery's first request
// (a ping without authorization): a server that answers it without a 401 is
// used without a login until it answers 401.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quorvel::proxy {

class FirstContact {
 public:
  enum class Verdict {
    unknown,      // nobody has asked the server yet
    open,         // it answered without a 401: requests go without a token
    needs_login,  // it answered 401: a login as usual
  };

  // For a thread that found no stored record. When nobody has asked the
  // server yet, returns unknown: the caller asks and must settle() the
  // answer. While another thread is asking, waits for its answer.
  Verdict claim();

  // The answer of the thread that claim() told to ask; unknown when asking
  // failed, so that the next request asks again.
  void settle(Verdict verdict);

  // The verdict as it stands, without waiting.
  Verdict current() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable settled_;
  Verdict verdict_ = Verdict::unknown;
  bool asking_ = false;
};

}  // namespace quorvel::proxy
