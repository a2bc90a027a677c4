// Runs the event (SAX) parser over a text while tracking how far it has read,
// so handlers can tell where in the text each event happened.
//
// A handler is any type with nlohmann's SAX member functions. It receives a
// `const ReadCursor&` at construction (by the caller) and may call offset() in
// any callback. Syntax errors reach the handler's parse_error() as usual.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::json {

// How many bytes of the text the parser has consumed so far.
class ReadCursor {
 public:
  std::size_t offset() const { return static_cast<std::size_t>(high_water_ - begin_); }

  // Where a number just reported ends: the parser reads one byte past a number
  // to see that it is over, so that byte is not counted.
  std::size_t number_end_offset() const {
    const std::size_t read = offset();
    if (read == 0) return 0;
    const char last = high_water_[-1];
    const bool part_of_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' ||
                                last == 'E' || last == '+' || last == '-';
    return part_of_number ? read : read - 1;
  }

 private:
  friend class CountingIterator;
  template <class Handler>
  friend bool sax_parse(std::string_view, Handler&, ReadCursor&);
  const char* begin_ = nullptr;
  const char* high_water_ = nullptr;
};

// An input iterator over the text that records the furthest byte read.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* position, ReadCursor* cursor)
      : position_(position), cursor_(cursor) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    if (position_ > cursor_->high_water_) cursor_->high_water_ = position_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }
  bool operator!=(const CountingIterator& other) const { return position_ != other.position_; }

 private:
  const char* position_;
  ReadCursor* cursor_;
};

// Parses `text` (strictly: one value, then only white space) feeding `handler`.
// Returns false when the handler or the syntax stopped the parse.
template <class Handler>
bool sax_parse(std::string_view text, Handler& handler, ReadCursor& cursor) {
  cursor.begin_ = text.data();
  cursor.high_water_ = text.data();
  CountingIterator first(text.data(), &cursor);
  CountingIterator last(text.data() + text.size(), &cursor);
  return nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
}

// The reader's own words for a syntax error, without its bracketed id and its
// own position (we print ours).
std::string syntax_error_description(const nlohmann::json::exception& error);

}  // namespace quorvel::json
