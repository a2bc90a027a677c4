#include "src/proxy/relayed_message.h"

#include <algorithm>

#include "core/json/sax_driver.h"

namespace quorvel::proxy {
namespace {

// Walks the events of the whole text, building only the value of the
// top-level `id` member.
class MessageInspector {
 public:
  bool null() { return scalar(json::Value(nullptr)); }
  bool boolean(bool v) { return scalar(json::Value(v)); }
  bool number_integer(json::Value::number_integer_t v) { return scalar(json::Value(v)); }
  bool number_unsigned(json::Value::number_unsigned_t v) { return scalar(json::Value(v)); }
  bool number_float(json::Value::number_float_t v, const std::string&) {
    return scalar(json::Value(v));
  }
  bool string(std::string& v) { return scalar(json::Value(std::move(v))); }
  bool binary(json::Value::binary_t&) { return true; }

  bool start_object(std::size_t n) {
    if (id_builder_) return id_builder_->start_object(n) && enter();
    if (depth_ == 0) is_object_ = true;
    return enter();
  }
  bool end_object() {
    --depth_;
    if (id_builder_) return id_builder_->end_object() && maybe_finish_id();
    return true;
  }
  bool start_array(std::size_t n) {
    if (id_builder_) return id_builder_->start_array(n) && enter();
    return enter();
  }
  bool end_array() {
    --depth_;
    if (id_builder_) return id_builder_->end_array() && maybe_finish_id();
    return true;
  }
  bool key(std::string& name) {
    if (id_builder_) return id_builder_->key(name);
    if (depth_ == 1 && is_object_) {
      if (name == "method") message_.has_method = true;
      if (name == "id") {
        id_value_ = json::Value();
        id_builder_.emplace(id_value_, false);
        id_depth_ = depth_;
      }
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) {
    error_ = json::describe_at(text_, json::syntax_error_description(e), position);
    return false;
  }

  explicit MessageInspector(std::string_view text) : text_(text) {}
  const std::optional<std::string>& error() const { return error_; }
  RelayedMessage take() { return std::move(message_); }

 private:
  bool enter() {
    ++depth_;
    return true;
  }

  bool scalar(json::Value value) {
    if (!id_builder_) return true;
    if (depth_ == id_depth_) {
      // The id itself is this scalar.
      message_.id = std::move(value);
      id_builder_.reset();
      return true;
    }
    return add_to_id(std::move(value));
  }

  bool add_to_id(json::Value value) {
    // The builder has no generic "value" entry; feed the matching event.
    switch (value.type()) {
      case json::Value::value_t::null:
        return id_builder_->null();
      case json::Value::value_t::boolean:
        return id_builder_->boolean(value.get<bool>());
      case json::Value::value_t::number_integer:
        return id_builder_->number_integer(value.get<json::Value::number_integer_t>());
      case json::Value::value_t::number_unsigned:
        return id_builder_->number_unsigned(value.get<json::Value::number_unsigned_t>());
      case json::Value::value_t::number_float:
        return id_builder_->number_float(value.get<json::Value::number_float_t>(), "");
      default: {
        std::string text = value.get<std::string>();
        return id_builder_->string(text);
      }
    }
  }

  // A container closed: when it was the id's own, the id is complete.
  bool maybe_finish_id() {
    if (depth_ == id_depth_) {
      message_.id = std::move(id_value_);
      id_builder_.reset();
    }
    return true;
  }

  std::string_view text_;
  int depth_ = 0;
  bool is_object_ = false;
  int id_depth_ = 0;
  json::Value id_value_;
  std::optional<nlohmann::detail::json_sax_dom_parser<json::Value>> id_builder_;
  RelayedMessage message_;
  std::optional<std::string> error_;
};

}  // namespace

bool RelayedMessage::answers(const json::Value& request_id) const {
  return !has_method && id && *id == request_id;
}

Result<RelayedMessage> inspect_message(std::string_view text) {
  MessageInspector inspector(text);
  json::ReadCursor cursor;
  const bool parsed = json::sax_parse(text, inspector, cursor);
  if (const auto& error = inspector.error()) return fail(*error);
  if (!parsed) return fail(json::describe_at(text, "invalid JSON", cursor.offset()));
  return inspector.take();
}

void flatten_line_breaks(std::string& text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
}

}  // namespace quorvel::proxy
