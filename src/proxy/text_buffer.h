// Bytes collected from the server (an event stream's line, a JSON body) until
// they form a whole message.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvel::proxy {

// A growing byte buffer whose memory comes from realloc, so that a large one
// grows where it is or is moved by the system rather than copied: growing a
// message of many MiB never holds it twice, as a std::string growing by
// copies would for a moment. Moving hands the memory over.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(TextBuffer&& other) noexcept;
  TextBuffer& operator=(TextBuffer&& other) noexcept;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer();

  // Both throw std::bad_alloc when there is no memory for it.
  void reserve(std::size_t capacity);
  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }

  // Room for at least `count` more bytes past the end, for a read to fill in
  // place; grow() then adds the bytes it filled. Throws as reserve() does.
  std::span<char> room(std::size_t count);
  void grow(std::size_t count) { size_ += count; }

  // Drops the first `count` bytes and everything past `end`: keeps [count, end).
  void keep(std::size_t count, std::size_t end);

  // Empties the buffer and gives its memory back.
  void release();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }
  void pop_back() { --size_; }
  std::string_view view() const { return {data_, size_}; }
  std::span<char> span() { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorvel::proxy
