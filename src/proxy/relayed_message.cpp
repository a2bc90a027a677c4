#include "src/proxy/relayed_message.h"

#include <algorithm>
#include <vector>

#include "core/json/event_reader.h"

namespace quorvel::proxy {
namespace {

json::Value value_of(json::Scalar& scalar) {
  switch (scalar.kind) {
    case json::Scalar::Kind::null:
      return nullptr;
    case json::Scalar::Kind::boolean:
      return scalar.boolean;
    case json::Scalar::Kind::integer:
      return scalar.integer;
    case json::Scalar::Kind::unsigned_integer:
      return scalar.unsigned_integer;
    case json::Scalar::Kind::floating:
      return scalar.floating;
    case json::Scalar::Kind::string:
      return std::move(scalar.text);
  }
  return nullptr;
}

// Walks the events of the whole text, building only the value of the
// top-level `id` member (almost always a number or a string).
class MessageInspector : public json::EventReader {
 public:
  Status scalar(json::Scalar& value) override {
    if (reading_method_) {
      reading_method_ = false;
      message_.is_initialize =
          value.kind == json::Scalar::Kind::string && value.text == "initialize";
    }
    if (building_id_) place(value_of(value));
    return Ok{};
  }
  Status open(json::Container container) override {
    if (reading_method_) {
      reading_method_ = false;
      message_.is_initialize = false;
    }
    if (depth_ == 0 && container == json::Container::object) is_object_ = true;
    ++depth_;
    if (building_id_) {
      json::Value& placed = place(container == json::Container::object ? json::Value::object()
                                                                       : json::Value::array());
      open_.push_back(&placed);
    }
    return Ok{};
  }
  Status key(std::string& name) override {
    if (building_id_) {
      key_ = std::move(name);
    } else if (depth_ == 1 && is_object_) {
      if (name == "method") message_.has_method = reading_method_ = true;
      if (name == "id") building_id_ = true;
    }
    return Ok{};
  }
  Status close(json::Container) override {
    --depth_;
    if (building_id_) {
      open_.pop_back();
      if (open_.empty()) building_id_ = false;  // the id's own container closed
    }
    return Ok{};
  }

  RelayedMessage take() { return std::move(message_); }

 private:
  // Places a value of the id: the id itself, or an element or member of it.
  // A scalar id is complete at once; a container when it closes.
  json::Value& place(json::Value value) {
    if (open_.empty()) {
      message_.id = std::move(value);
      if (!message_.id->is_structured()) building_id_ = false;
      return *message_.id;
    }
    json::Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    json::Value& member = parent[key_];
    member = std::move(value);
    return member;
  }

  int depth_ = 0;
  bool is_object_ = false;
  bool building_id_ = false;
  bool reading_method_ = false;  // the next value is that of a top-level `method`
  std::vector<json::Value*> open_;
  std::string key_;
  RelayedMessage message_;
};

}  // namespace

bool RelayedMessage::answers(const json::Value& request_id) const {
  return !has_method && id && *id == request_id;
}

Result<RelayedMessage> inspect_message(std::string_view text) {
  MessageInspector inspector;
  if (auto error = json::read_events(text, inspector)) return fail(error->describe(text));
  return inspector.take();
}

void flatten_line_breaks(std::span<char> text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
}

}  // namespace quorvel::proxy
