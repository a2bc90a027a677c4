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
