#include "src/proxy/text_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "core/platform/memory.h"

namespace quorvel::proxy {
namespace {

constexpr std::size_t kFirstCapacity = 256;

// From this capacity on the buffer is a large block: sized to whole huge
// pages, which are asked for as it is written. A long line or body then
// costs the system one page fault per 2 MiB instead of 512.
constexpr std::size_t kLargeCapacity = 1024 * 1024;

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
  if (capacity < kLargeCapacity) {
    data_ = reallocated(data_, capacity);
    capacity_ = capacity;
    return;
  }
  const std::size_t allocated = platform::memory::large_block_capacity(capacity);
  // Huge pages only as far as asked for: a body of announced length fills
  // that much and no more, and a huge page past its end would be resident
  // for nothing.
  if (capacity_ >= kLargeCapacity) {
    // Already large: remapped where it lies, its huge pages with it.
    data_ = reallocated(data_, allocated);
    platform::memory::prefer_huge_pages(data_, capacity);
  } else {
    // Becoming large: copied (under kLargeCapacity bytes) into a fresh block,
    // whose first huge page then comes whole; a remapped block would keep the
    // small pages already written, and its first 2 MiB would fault page by
    // page.
    void* fresh = std::malloc(allocated);
    if (fresh == nullptr) throw std::bad_alloc();
    platform::memory::prefer_huge_pages(fresh, capacity);
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    std::free(data_);
    data_ = static_cast<char*>(fresh);
  }
  capacity_ = allocated;
}

std::span<char> TextBuffer::room(std::size_t count) {
  if (count > capacity_ - size_) {
    if (count > static_cast<std::size_t>(-1) / 2 - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + count;
    std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity < needed) capacity *= 2;
    // Growing by doubling, the room is for filling: all of it is asked for.
    if (capacity >= kLargeCapacity) capacity = platform::memory::large_block_capacity(capacity);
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
