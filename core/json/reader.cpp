#include "core/json/reader.h"

#include <utility>
#include <vector>

#include "core/json/event_reader.h"

namespace quorvel::json {
namespace {

// Builds the generic value from the events. Each open container is the last
// value placed in its parent, and a parent gets nothing new while a child is
// open, so the pointers on the stack stay valid.
class ValueBuilder : public EventReader {
 public:
  Status scalar(Scalar& value) override {
    place(value_of(value));
    return Ok{};
  }
  Status open(Container container) override {
    Value& placed = place(container == Container::object ? Value::object() : Value::array());
    open_.push_back(&placed);
    return Ok{};
  }
  Status key(std::string& name) override {
    key_ = std::move(name);
    return Ok{};
  }
  Status close(Container) override {
    open_.pop_back();
    return Ok{};
  }

  Value take() { return std::move(root_); }

 private:
  static Value value_of(Scalar& scalar) {
    switch (scalar.kind) {
      case Scalar::Kind::null:
        return nullptr;
      case Scalar::Kind::boolean:
        return scalar.boolean;
      case Scalar::Kind::integer:
        return scalar.integer;
      case Scalar::Kind::unsigned_integer:
        return scalar.unsigned_integer;
      case Scalar::Kind::floating:
        return scalar.floating;
      case Scalar::Kind::string:
        return std::move(scalar.text);
    }
    return nullptr;
  }

  Value& place(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    // A member named twice keeps the later value.
    Value& member = parent[key_];
    member = std::move(value);
    return member;
  }

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  ValueBuilder builder;
  if (auto error = read_events(text, builder)) return fail(error->describe(text));
  return builder.take();
}

const Value* member(const Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace quorvel::json
