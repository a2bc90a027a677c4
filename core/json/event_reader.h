// Reading a JSON document as a sequence of events, the one adapter between the
// program's readers and the JSON library's event parser.
//
// A reader implements four events (a scalar value, the start of an object or
// array, an object member's name, the end of an object or array) and answers
// each with Ok{} to go on or fail("<description>") to stop there. Every reader
// gets the same rules: one document, only JSON white space around it, nesting
// at most kMaxDepth deep, and one positioned error for whatever stopped the
// reading first, in document order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::json {

// Deepest nesting of arrays and objects accepted.
inline constexpr int kMaxDepth = 127;

// One scalar value. Only the field its kind names is set.
struct Scalar {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string };

  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;            // a negative integer
  std::uint64_t unsigned_integer = 0;  // an integer from 0 to 2^64-1
  double floating = 0;                 // a number with a fraction or exponent, or too large
  // A string's value (valid UTF-8, unescaped); a floating number's text as written.
  std::string text;

  bool is_number() const {
    return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating;
  }
};

enum class Container { object, array };

// What reads the events. A failure stops the reading and becomes the error,
// positioned where the event ended (a number's last digit, a string's closing
// quote, the bracket or brace).
class EventReader {
 public:
  virtual ~EventReader() = default;
  virtual Status scalar(Scalar& value) = 0;
  virtual Status open(Container container) = 0;
  // An object member's name, before its value.
  virtual Status key(std::string& name) = 0;
  virtual Status close(Container container) = 0;
};

// Why a document was not read: the first syntax error, nesting past kMaxDepth
// ("recursion limit exceeded") or a reader's failure, with the byte offset at
// which it was met.
struct ReadError {
  std::string description;
  std::size_t offset = 0;

  // "<description> at line <L> column <C>" within `text`.
  std::string describe(std::string_view text) const;
};

// Feeds the document in `text` to `reader`. None when the whole text was read.
std::optional<ReadError> read_events(std::string_view text, EventReader& reader);

// "<description> at line <L> column <C>" for a byte offset into `text`; lines
// and columns count from 1, columns in bytes.
std::string describe_at(std::string_view text, std::string_view description, std::size_t offset);

}  // namespace quorvel::json
