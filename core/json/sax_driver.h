// Runs the event (SAX) parser over a text while tracking how far it has read,
// so handlers can tell where in the text each event happened.
//
// A handler is any type with nlohmann's SAX member functions. It receives a
// `const ReadCursor&` at construction (by the caller) and may call offset() in
// any callback. Syntax errors reach the handler's parse_error() as usual.
#pragma once

#include <algorithm>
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

// Reports to `handler` a syntax error of our own at byte `offset` (the count
// of bytes read when it was found, as the parser counts).
template <class Handler>
bool refuse_at(std::string_view text, std::size_t offset, const std::string& words,
               Handler& handler) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t last_break = before.rfind('\n');
  nlohmann::detail::position_t position;
  position.chars_read_total = offset;
  position.lines_read = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  position.chars_read_current_line =
      last_break == std::string_view::npos ? offset : offset - last_break - 1;
  const auto error = nlohmann::json::parse_error::create(101, position, words, nullptr);
  handler.parse_error(offset, std::string(), error);
  return false;
}

// Parses `text` (strictly: one value with only JSON white space, that is
// space, tab, LF and CR, before and after it) feeding `handler`. Returns false
// when the handler or the syntax stopped the parse.
//
// The event parser alone is not that strict: it skips a UTF-8 byte-order mark
// before the value, and takes a NUL byte for the end of the input, so that
// `{"id":4}` followed by NUL and more bytes would read as `{"id":4}`. Both
// are refused here, each where it stands.
template <class Handler>
bool sax_parse(std::string_view text, Handler& handler, ReadCursor& cursor) {
  cursor.begin_ = text.data();
  cursor.high_water_ = text.data();
  if (text.starts_with("\xEF\xBB\xBF")) {
    return refuse_at(text, 1,
                     "syntax error while parsing value - a byte-order mark is not JSON white space",
                     handler);
  }
  // Up to a NUL byte the text is parsed as usual: a problem before it is the
  // one reported; a document that ends before it has a NUL trailing.
  const std::size_t nul = text.find('\0');
  const std::string_view parsed = nul == std::string_view::npos ? text : text.substr(0, nul);
  CountingIterator first(parsed.data(), &cursor);
  CountingIterator last(parsed.data() + parsed.size(), &cursor);
  if (!nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false)) {
    return false;
  }
  if (nul == std::string_view::npos) return true;
  return refuse_at(text, nul + 1,
                   "syntax error while parsing value - unexpected NUL byte; expected end of input",
                   handler);
}

// The reader's own words for a syntax error, without its bracketed id and its
// own position (we print ours).
std::string syntax_error_description(const nlohmann::json::exception& error);

}  // namespace quorvel::json
