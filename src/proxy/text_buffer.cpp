#include "src/proxy/text_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace quorvel::proxy {
namespace {

constexpr std::size_t kFirstCapacity = 256;

// `data` moved into a block of `bytes` by realloc; throws when there is no
// memory for it (and `data` is then left as it was).
char* reallocated(char* data, std::size_t bytes) {
  void* grown = std::realloc(data, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  return static_cast<char*>(grown);
}

}  // namespace

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

TextBuffer::~TextBuffer() { std::free(data_); }

void TextBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // A large block (past the allocator's mapping threshold) grows where it
  // lies or is remapped by the system: its bytes are never copied.
  data_ = reallocated(data_, capacity);
  capacity_ = capacity;
}

std::span<char> TextBuffer::room(std::size_t count) {
  if (count > capacity_ - size_) {
    if (count > static_cast<std::size_t>(-1) / 2 - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + count;
    std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity < needed) capacity *= 2;
    reserve(capacity);
  }
  return {data_ + size_, capacity_ - size_};
}

void TextBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()).data(), bytes.data(), bytes.size());
  size_ += bytes.size();
}

void TextBuffer::keep(std::size_t count, std::size_t end) {
  if (count != 0) std::memmove(data_, data_ + count, end - count);
  size_ = end - count;
}

void TextBuffer::release() {
  std::free(std::exchange(data_, nullptr));
  size_ = 0;
  capacity_ = 0;
}

}  // namespace quorvel::proxy
