#include "src/proxy/detached_thread.h"

#include <pthread.h>

#include <exception>
#include <memory>
#include <string>

#include "src/report.h"

namespace quorvel::proxy {
namespace {

void* run(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (const std::exception& error) {
    report_error(std::string("internal error: ") + error.what());
  } catch (...) {
    report_error("internal error");
  }
  return nullptr;
}

// Owns the attribute object for the duration of one thread creation.
class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attributes_) == 0; }
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attributes_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  bool configure(std::size_t stack_bytes) {
    return ok_ && pthread_attr_setstacksize(&attributes_, stack_bytes) == 0 &&
           pthread_attr_setdetachstate(&attributes_, PTHREAD_CREATE_DETACHED) == 0;
  }
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
  bool ok_ = false;
};

}  // namespace

bool spawn_detached(std::function<void()> body, std::size_t stack_bytes) {
  ThreadAttributes attributes;
  if (!attributes.configure(stack_bytes)) return false;
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  if (pthread_create(&thread, attributes.get(), run, owned.get()) != 0) return false;
  owned.release();  // the thread owns it now
  return true;
}

}  // namespace quorvel::proxy
