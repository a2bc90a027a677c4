#include "core/json/reader.h"

#include <algorithm>
#include <optional>

#include "core/json/sax_driver.h"

namespace quorvel::json {
namespace {

// Builds the generic value with nlohmann's own DOM builder, refusing nesting
// past kMaxDepth and remembering where the first problem was found.
class DomBuilder {
 public:
  DomBuilder(Value& root, const ReadCursor& cursor) : dom_(root, false), cursor_(cursor) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const std::string& s) {
    return dom_.number_float(v, s);
  }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    error_ = {syntax_error_description(e), position};
    return false;
  }

  struct Error {
    std::string description;
    std::size_t offset;
  };
  const std::optional<Error>& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ > kMaxDepth) {
      error_ = {"recursion limit exceeded", cursor_.offset()};
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  const ReadCursor& cursor_;
  int depth_ = 0;
  std::optional<Error> error_;
};

}  // namespace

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

Result<Value> parse(std::string_view text) {
  Value root;
  ReadCursor cursor;
  DomBuilder builder(root, cursor);
  if (!sax_parse(text, builder, cursor) || builder.error()) {
    if (const auto& error = builder.error()) {
      return fail(describe_at(text, error->description, error->offset));
    }
    return fail(describe_at(text, "invalid JSON", cursor.offset()));
  }
  return root;
}

}  // namespace quorvel::json
