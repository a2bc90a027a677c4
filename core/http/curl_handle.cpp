#include "core/http/curl_handle.h"

#include <cstring>

namespace quorvel::http {

EasyHandle::EasyHandle()
    : error_buffer_(std::make_unique<char[]>(CURL_ERROR_SIZE)), handle_(curl_easy_init()) {
  error_buffer_[0] = '\0';
  // The buffer must be in place before anything can fail; without it the
  // handle is useless to us, so it is dropped.
  if (handle_ &&
      curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, error_buffer_.get()) != CURLE_OK) {
    handle_.reset();
  }
}

void EasyHandle::reset() {
  curl_easy_reset(handle_.get());
  error_buffer_[0] = '\0';
  if (curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, error_buffer_.get()) != CURLE_OK) {
    handle_.reset();
  }
}

namespace {

// The calling thread's handle, made at its first request and kept until the
// thread ends; `busy` while a request uses it.
struct ThreadSlot {
  std::unique_ptr<EasyHandle> handle;
  bool busy = false;
};

ThreadSlot& thread_slot() {
  thread_local ThreadSlot slot;
  return slot;
}

}  // namespace

LeasedHandle::LeasedHandle() {
  ThreadSlot& slot = thread_slot();
  if (!slot.busy) {
    if (slot.handle && *slot.handle) {
      slot.handle->reset();
    } else {
      slot.handle = std::make_unique<EasyHandle>();
    }
    if (*slot.handle) {
      slot.busy = true;
      handle_ = slot.handle.get();
      return;
    }
  }
  own_ = std::make_unique<EasyHandle>();
  handle_ = own_.get();
}

LeasedHandle::~LeasedHandle() {
  if (own_ || handle_ == nullptr) return;
  // Detached now rather than at the next reset: the share may go first.
  (void)curl_easy_setopt(handle_->get(), CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
  thread_slot().busy = false;
}

std::string_view EasyHandle::error_detail() const {
  return std::string_view(error_buffer_.get(), strnlen(error_buffer_.get(), CURL_ERROR_SIZE));
}

bool HeaderList::append(const std::string& line) {
  curl_slist* longer = curl_slist_append(list_, line.c_str());
  if (longer == nullptr) return false;
  list_ = longer;
  return true;
}

}  // namespace quorvel::http
