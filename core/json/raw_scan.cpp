#include "core/json/raw_scan.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/utf8.h"
#include "core/json/event_reader.h"

namespace quorvel::json {
namespace {

// Integers with at most this many digits fit a 64-bit integer, so the
// library's parser takes them as they are.
constexpr std::size_t kSafeIntegerDigits = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The bytes a string holds as they are: printable ASCII but the quote and the
// backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x80; ++byte) plain[static_cast<std::size_t>(byte)] = true;
  plain['"'] = false;
  plain['\\'] = false;
  return plain;
}();

// True when strtod reads all of `number` (JSON number syntax) as a finite
// double without leaving its range: a number that underflows is one the scan
// does not vouch for either. strtod wants the text NUL-terminated: a copy is,
// the message is not.
bool converts_to_finite(std::string_view number) {
  char small[64];
  std::string large;
  const char* terminated = small;
  if (number.size() < sizeof small) {
    std::memcpy(small, number.data(), number.size());
    small[number.size()] = '\0';
  } else {
    large.assign(number);
    terminated = large.c_str();
  }
  char* end = nullptr;
  errno = 0;
  const double converted = std::strtod(terminated, &end);
  return end == terminated + number.size() && errno != ERANGE && std::isfinite(converted);
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the grammar over the text, by byte offsets. Every check answers false
// at the first thing it cannot accept; nothing is decoded or copied.
class Scanner {
 public:
  Scanner(std::string_view text, const std::function<void(const RawMember&)>& member)
      : text_(text), member_(member) {}

  bool document() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return pos_ == text_.size();
  }

  // A raw CR or LF was met between tokens.
  bool line_breaks() const { return line_breaks_; }

  // Whether the whole text is well-formed UTF-8, after document() answered.
  // Everything before pos_ is ASCII or a run of bytes from 0x80 on that was
  // checked whole (the scan never steps over such a byte otherwise), so pos_
  // is where a sequence may begin and only the rest is left to check.
  bool valid_utf8() const {
    return !ill_formed_ && (pos_ == text_.size() || utf8::is_valid(text_.substr(pos_)));
  }

 private:
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n' || c == '\r') {
        line_breaks_ = true;
      } else if (c != ' ' && c != '\t') {
        return;
      }
      ++pos_;
    }
  }

  // `depth`: how many arrays and objects enclose the value.
  bool value(int depth) {
    switch (peek()) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      const std::size_t name_start = pos_;
      if (peek() != '"' || !string()) return false;
      const std::size_t name_end = pos_;
      skip_space();
      if (peek() != ':') return false;
      ++pos_;
      skip_space();
      const std::size_t value_start = pos_;
      if (!value(depth)) return false;
      if (depth == 1) {
        member_(RawMember{text_.substr(name_start, name_end - name_start),
                          text_.substr(value_start, pos_ - value_start)});
      }
      skip_space();
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
      skip_space();
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      skip_space();
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return false;
      ++pos_;
      skip_space();
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Where the run of plain bytes from `pos` ends. Locals, so that the loop
  // keeps them in registers: a byte read could otherwise alias the members.
  std::size_t plain_run_end(std::size_t pos) const {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    // A word at a time while none of its bytes is special, then byte by byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto any_zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
    while (size - pos >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, data + pos, sizeof word);
      const std::uint64_t special = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                    any_zero(word ^ (kOnes * '"')) |
                                    any_zero(word ^ (kOnes * '\\'));
      if (special != 0) break;
      pos += sizeof word;
    }
    while (pos < size && kPlain[static_cast<unsigned char>(data[pos])]) ++pos;
    return pos;
  }

  // A string from its opening quote.
  bool string() {
    ++pos_;
    for (;;) {
      // The plain ASCII run up to the next quote, backslash, control
      // character or byte from 0x80 on.
      pos_ = plain_run_end(pos_);
      if (pos_ == text_.size()) return false;
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '"') {
        ++pos_;
        return true;
      }
      if (byte >= 0x80) {
        // Every byte of a UTF-8 sequence is from 0x80 on, so a run of them
        // between ASCII bytes must be whole sequences by itself.
        const std::size_t start = pos_;
        while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 0x80) ++pos_;
        if (!utf8::is_valid(text_.substr(start, pos_ - start))) {
          ill_formed_ = true;
          return false;
        }
        continue;
      }
      if (byte != '\\') return false;  // a control character
      if (!escape()) return false;
    }
  }

  // One escape from its backslash; a \u escape of a UTF-16 surrogate must be
  // a high one followed at once by the escape of a low one.
  bool escape() {
    const char kind = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    if (std::strchr("\"\\/bfnrt", kind) != nullptr && kind != '\0') {
      pos_ += 2;
      return true;
    }
    if (kind != 'u') return false;
    const auto unit = code_unit();
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (peek() != '\\' || pos_ + 1 >= text_.size() || text_[pos_ + 1] != 'u') return false;
      const auto low = code_unit();
      if (low < 0xDC00 || low > 0xDFFF) return false;
    }
    return true;
  }

  // The value of a \uXXXX escape at pos_, or -1 when it is not one.
  std::int32_t code_unit() {
    if (text_.size() - pos_ < 6) return -1;
    std::int32_t unit = 0;
    for (std::size_t i = pos_ + 2; i < pos_ + 6; ++i) {
      const char c = text_[i];
      if (!is_hex_digit(c)) return -1;
      const int digit = is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      unit = unit * 16 + digit;
    }
    pos_ += 6;
    return unit;
  }

  // A number as the grammar has it. One that is not a short integer must also
  // convert to a finite double, as the library's parser refuses one that
  // overflows; when the conversion cannot tell, the answer is false.
  //
  // The conversion is the library's own (strtod, in the C locale the program
  // keeps), not std::from_chars: that one brings the whole math library into
  // the process for a rounding-mode call, and loading it costs every start.
  bool number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++pos_;
    } else {
      return false;
    }
    const std::size_t integer_digits = pos_ - start - (text_[start] == '-' ? 1 : 0);
    bool plain_integer = true;
    if (peek() == '.') {
      plain_integer = false;
      ++pos_;
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      plain_integer = false;
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++pos_;
    }
    if (plain_integer && integer_digits <= kSafeIntegerDigits) return true;
    return converts_to_finite(text_.substr(start, pos_ - start));
  }

  std::string_view text_;
  const std::function<void(const RawMember&)>& member_;
  std::size_t pos_ = 0;
  bool line_breaks_ = false;
  bool ill_formed_ = false;  // a string held bytes that are not UTF-8
};

}  // namespace

bool scan_raw(std::string_view text, const std::function<void(const RawMember&)>& member,
              ScanFacts* facts) {
  // Outside strings only ASCII is accepted; a NUL byte never is.
  Scanner scanner(text, member);
  const bool valid = scanner.document();
  if (facts != nullptr) {
    facts->line_breaks = scanner.line_breaks();
    facts->valid_utf8 = scanner.valid_utf8();
  }
  return valid;
}

}  // namespace quorvel::json
