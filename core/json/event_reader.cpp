#include "core/json/event_reader.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvel::json {
namespace {

// How far the parser has read into the text: it has no public notion of
// position for successful events, so the input iterator tracks the furthest
// byte it was moved to.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : begin_(text.data()), high_water_(text.data()) {}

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

  void reached(const char* position) { high_water_ = std::max(high_water_, position); }

 private:
  const char* begin_;
  const char* high_water_;
};

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* position, Cursor* cursor) : position_(position), cursor_(cursor) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    cursor_->reached(++position_);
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
  Cursor* cursor_;
};

// The library's words for a syntax error, without its bracketed id and its own
// position (ours is printed instead).
std::string syntax_error_description(const nlohmann::json::exception& error) {
  std::string_view what = error.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: <words>"
  if (const auto column = what.find(", column "); column != std::string_view::npos) {
    if (const auto colon = what.find(": ", column); colon != std::string_view::npos) {
      return std::string(what.substr(colon + 2));
    }
  }
  if (const auto bracket = what.find("] "); bracket != std::string_view::npos) {
    return std::string(what.substr(bracket + 2));
  }
  return std::string(what);
}

// The library's event callbacks, turned into the four events, the depth limit
// and the first error.
class Adapter {
 public:
  using Json = nlohmann::json;

  Adapter(EventReader& reader, const Cursor& cursor) : reader_(reader), cursor_(cursor) {}

  bool null() { return scalar(of_kind(Scalar::Kind::null)); }
  bool boolean(bool value) {
    Scalar scalar_value = of_kind(Scalar::Kind::boolean);
    scalar_value.boolean = value;
    return scalar(std::move(scalar_value));
  }
  // The library reports every non-negative integer as unsigned.
  bool number_integer(Json::number_integer_t value) {
    Scalar scalar_value = of_kind(Scalar::Kind::integer);
    scalar_value.integer = value;
    return scalar(std::move(scalar_value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    Scalar scalar_value = of_kind(Scalar::Kind::unsigned_integer);
    scalar_value.unsigned_integer = value;
    return scalar(std::move(scalar_value));
  }
  bool number_float(Json::number_float_t value, const std::string& text) {
    Scalar scalar_value = of_kind(Scalar::Kind::floating);
    scalar_value.floating = value;
    scalar_value.text = text;
    return scalar(std::move(scalar_value));
  }
  bool string(std::string& value) {
    Scalar scalar_value = of_kind(Scalar::Kind::string);
    scalar_value.text = std::move(value);
    return scalar(std::move(scalar_value));
  }
  // Only the binary formats produce these; a JSON text never does.
  bool binary(Json::binary_t&) { return stop("binary value", cursor_.offset()); }

  bool start_object(std::size_t) { return open(Container::object); }
  bool start_array(std::size_t) { return open(Container::array); }
  bool key(std::string& name) { return step(reader_.key(name), cursor_.offset()); }
  bool end_object() { return close(Container::object); }
  bool end_array() { return close(Container::array); }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    return stop(syntax_error_description(error), position);
  }

  std::optional<ReadError> take_error() { return std::move(error_); }

  // Stops the reading with an error of our own at byte offset `at`.
  bool refuse(std::string description, std::size_t at) { return stop(std::move(description), at); }

 private:
  static Scalar of_kind(Scalar::Kind kind) {
    Scalar value;
    value.kind = kind;
    return value;
  }

  bool scalar(Scalar value) {
    const std::size_t at = value.is_number() ? cursor_.number_end_offset() : cursor_.offset();
    return step(reader_.scalar(value), at);
  }

  bool open(Container container) {
    if (++depth_ > kMaxDepth) return stop("recursion limit exceeded", cursor_.offset());
    return step(reader_.open(container), cursor_.offset());
  }

  bool close(Container container) {
    --depth_;
    return step(reader_.close(container), cursor_.offset());
  }

  bool step(const Status& status, std::size_t at) {
    return status.ok() || stop(status.error(), at);
  }

  bool stop(std::string description, std::size_t at) {
    if (!error_) error_ = ReadError{std::move(description), at};
    return false;
  }

  EventReader& reader_;
  const Cursor& cursor_;
  int depth_ = 0;
  std::optional<ReadError> error_;
};

// Every rule about what may surround the document is applied here, the same for
// every reader: nothing but JSON white space (space, tab, LF, CR) before or
// after it. The parser's strict mode refuses anything else after the document,
// but on its own it would skip a UTF-8 byte-order mark before it, and it takes a
// NUL byte for the end of the input, so that `{"id":4}` followed by NUL and
// more bytes would read as `{"id":4}`: both are refused where they stand.
bool parse_document(std::string_view text, Adapter& adapter, Cursor& cursor) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return adapter.refuse(
        "syntax error while parsing value - a byte-order mark is not JSON white space", 1);
  }
  // Up to a NUL byte the text is read as usual, so a problem before it is the
  // one reported; a document that ends before it has a NUL after it.
  const std::size_t nul = text.find('\0');
  const std::string_view document = nul == std::string_view::npos ? text : text.substr(0, nul);
  CountingIterator first(document.data(), &cursor);
  CountingIterator last(document.data() + document.size(), &cursor);
  if (!nlohmann::json::sax_parse(first, last, &adapter, nlohmann::json::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false)) {
    return false;
  }
  if (nul == std::string_view::npos) return true;
  return adapter.refuse(
      "syntax error while parsing value - unexpected NUL byte; expected end of input", nul + 1);
}

}  // namespace

std::string describe_at(std::string_view text, std::string_view description, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  const std::size_t column = offset - line_start;
  return std::string(description) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

std::string ReadError::describe(std::string_view text) const {
  return describe_at(text, description, offset);
}

std::optional<ReadError> read_events(std::string_view text, EventReader& reader) {
  Cursor cursor(text);
  Adapter adapter(reader, cursor);
  const bool parsed = parse_document(text, adapter, cursor);
  if (auto error = adapter.take_error()) return error;
  if (!parsed) return ReadError{"invalid JSON", cursor.offset()};
  return std::nullopt;
}

}  // namespace quorvel::json
