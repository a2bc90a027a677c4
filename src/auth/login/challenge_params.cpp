#include "src/auth/login/challenge_params.h"

#include <cctype>

namespace quorvel::auth {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

// RFC 9110 tchar, plus '/' so that token68 values and unquoted URLs read as
// one word.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~/:").find(c) != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  void skip_space() {
    while (!done() && is_space(text_[pos_])) ++pos_;
  }
  void skip_separators() {
    while (!done() && (is_space(text_[pos_]) || text_[pos_] == ',')) ++pos_;
  }
  std::string_view token() {
    const std::size_t start = pos_;
    while (!done() && is_token_char(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // The quoted string starting at the current '"', unescaped; none when not
  // closed.
  std::optional<std::string> quoted() {
    ++pos_;
    std::string value;
    while (!done()) {
      const char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (done()) return std::nullopt;
        value += text_[pos_++];
        continue;
      }
      value += c;
    }
    return std::nullopt;
  }
  std::size_t position() const { return pos_; }
  void rewind(std::size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

namespace {

// The value of the auth-param `name` in `header`; with `scheme`, only among
// the parameters of that scheme's challenges.
std::optional<std::string> param_of(std::string_view header, std::string_view name,
                                    std::optional<std::string_view> scheme) {
  Scanner scan(header);
  bool in_scheme = !scheme;
  // A word without '=' right after a scheme is its token68; any other one
  // starts the next challenge.
  bool after_scheme = false;
  while (true) {
    scan.skip_separators();
    if (scan.done()) return std::nullopt;
    const std::string_view word = scan.token();
    if (word.empty()) return std::nullopt;  // not a name, a scheme or a value
    const std::size_t after_word = scan.position();
    scan.skip_space();
    if (!scan.take('=')) {
      // A scheme (the start of a challenge) or a token68: go on after it.
      scan.rewind(after_word);
      if (!after_scheme && scheme) in_scheme = same_name(word, *scheme);
      after_scheme = !after_scheme;
      continue;
    }
    after_scheme = false;
    // token68 padding ("abc==") is not a parameter.
    if (scan.peek() == '=') {
      while (scan.take('=')) {
      }
      continue;
    }
    scan.skip_space();
    std::optional<std::string> value;
    if (scan.peek() == '"') {
      value = scan.quoted();
      if (!value) return std::nullopt;
    } else {
      value = std::string(scan.token());
    }
    if (in_scheme && same_name(word, name)) return value;
  }
}

}  // namespace

std::optional<std::string> challenge_param(std::string_view header, std::string_view name) {
  return param_of(header, name, std::nullopt);
}

std::optional<std::string> insufficient_scope(std::string_view header) {
  const auto error = param_of(header, "error", "Bearer");
  if (!error || *error != "insufficient_scope") return std::nullopt;
  auto scope = param_of(header, "scope", "Bearer");
  if (!scope || scope->empty()) return std::nullopt;
  return scope;
}

}  // namespace quorvel::auth
