#include "src/proxy/message_facts.h"

#include <cstring>
#include <vector>

#include "core/json/event_reader.h"
#include "core/json/raw_scan.h"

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

  MessageFacts take() { return std::move(message_); }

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
  MessageFacts message_;
};

}  // namespace

bool MessageFacts::answers(const json::Value& request_id) const {
  return !has_method && id && *id == request_id;
}

namespace {

// A member name as written (quotes and escapes included), decoded; none when it
// cannot be. Names without escapes are taken as they stand.
std::optional<std::string> member_name(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  auto name = json::parse(raw);
  if (!name || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// Whether the value written as `raw` is the string `word`, escaped or not.
bool is_string_value(std::string_view raw, std::string_view word) {
  if (raw.size() == word.size() + 2 && raw.front() == '"' && raw.substr(1, word.size()) == word) {
    return true;
  }
  // Each character may be written as a six-byte \u escape.
  if (raw.front() != '"' || raw.find('\\') == std::string_view::npos ||
      raw.size() > 6 * word.size() + 2) {
    return false;
  }
  const auto value = json::parse(raw);
  return value && value->is_string() && value->get_ref<const std::string&>() == word;
}

// The facts of a document read by the copy-free scan: most messages are. None
// when the scan cannot vouch for the document; the events then decide.
// `params_text` and `method_text`, when given, receive the texts of the
// top-level `params` and `method` values, and `valid_utf8` whether the whole
// text is UTF-8.
std::optional<MessageFacts> quick_inspect(std::string_view text,
                                          std::string_view* params_text = nullptr,
                                          std::string_view* method_text = nullptr,
                                          bool* valid_utf8 = nullptr) {
  MessageFacts message;
  bool read = true;
  const auto on_member = [&](const json::RawMember& member) {
    const auto name = member_name(member.name);
    if (!name) {
      read = false;
    } else if (*name == "id") {
      // Only the id is built, from its own text (a member named twice keeps the
      // later value, as everywhere).
      auto id = json::parse(member.value);
      if (id) {
        message.id = std::move(*id);
      } else {
        read = false;
      }
    } else if (*name == "params") {
      if (params_text != nullptr) *params_text = member.value;
    } else if (*name == "method") {
      if (method_text != nullptr) *method_text = member.value;
      message.has_method = true;
      message.is_initialize = is_string_value(member.value, "initialize");
    }
  };
  json::ScanFacts facts;
  const bool valid = json::scan_raw(text, on_member, &facts);
  if (valid_utf8 != nullptr) *valid_utf8 = facts.valid_utf8;
  if (!valid || !read) return std::nullopt;
  message.line_breaks = facts.line_breaks;
  return message;
}

// Whether `part` (not empty) occurs in `text`. memchr finds each candidate
// first byte and only those are compared: memmem walks every byte of the text
// at some four instructions each, which a megabyte of params paid twice per
// message.
bool contains(std::string_view text, std::string_view part) {
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  // An empty view may have no data at all, which memchr must not be given.
  while (static_cast<std::size_t>(end - at) >= part.size()) {
    const std::size_t candidates = static_cast<std::size_t>(end - at) - part.size() + 1;
    at = static_cast<const char*>(std::memchr(at, part.front(), candidates));
    if (at == nullptr) return false;
    if (std::memcmp(at, part.data(), part.size()) == 0) return true;
    ++at;
  }
  return false;
}

// The 2026-07-28 claim of a message whose `params` and `method` values are
// these (`method` null when the message has none), when `params` holds one.
std::shared_ptr<const ModernMessage> modern_message(json::Value params, const json::Value* method) {
  if (!params.is_object()) return nullptr;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return nullptr;
  const auto claim = meta->find(kProtocolVersionMeta);
  if (claim == meta->end() || !claim->is_string()) return nullptr;
  auto modern = std::make_shared<ModernMessage>();
  modern->version = claim->get<std::string>();
  if (method != nullptr && method->is_string()) modern->method = method->get<std::string>();
  modern->params = std::move(params);
  return modern;
}

// The claim of a message from the texts of its `params` and `method` values
// (`method_text` empty when it has none), as the scan located them: only these
// values are built, not the whole message.
std::shared_ptr<const ModernMessage> modern_message_of_values(std::string_view params_text,
                                                              std::string_view method_text) {
  auto params = json::parse(params_text);
  if (!params) return nullptr;
  std::optional<json::Value> method;
  if (!method_text.empty()) {
    if (auto read = json::parse(method_text)) method = std::move(*read);
  }
  return modern_message(std::move(*params), method ? &*method : nullptr);
}

// The claim of a message from its whole text, for a message the scan did not
// vouch for.
std::shared_ptr<const ModernMessage> modern_message_of_document(std::string_view text) {
  auto message = json::parse(text);
  if (!message || !message->is_object()) return nullptr;
  const auto params = message->find("params");
  if (params == message->end()) return nullptr;
  const auto method = message->find("method");
  return modern_message(std::move(*params), method == message->end() ? nullptr : &*method);
}

}  // namespace

LineScan scan_client_line(std::string_view line) {
  LineScan scan;
  std::string_view params_text;
  std::string_view method_text;
  scan.facts = quick_inspect(line, &params_text, &method_text, &scan.valid_utf8);
  if (scan.facts && !params_text.empty()) {
    scan.params_offset = static_cast<std::size_t>(params_text.data() - line.data());
    scan.params_size = params_text.size();
  }
  if (scan.facts && !method_text.empty()) {
    scan.method_offset = static_cast<std::size_t>(method_text.data() - line.data());
    scan.method_size = method_text.size();
  }
  return scan;
}

Result<MessageFacts> read_client_message(std::string_view line) {
  return read_client_message(line, scan_client_line(line));
}

Result<MessageFacts> read_client_message(std::string_view line, LineScan scan) {
  std::string_view params_text = line.substr(scan.params_offset, scan.params_size);
  const bool located = scan.facts.has_value();
  std::optional<MessageFacts> facts = std::move(scan.facts);
  if (!located) {
    auto read = read_message(line);
    if (!read) return read;
    facts = std::move(*read);
    params_text = line;  // the events kept no position: look at the whole line
  }
  // Most lines cannot hold the claim: its member name is written plainly or
  // with escapes. Only a line that may hold it is built: its params (and
  // method) where the scan located them, else the whole message.
  if (contains(params_text, "protocolVersion") || contains(params_text, "\\u")) {
    facts->modern = located ? modern_message_of_values(
                                  params_text, line.substr(scan.method_offset, scan.method_size))
                            : modern_message_of_document(line);
  }
  return std::move(*facts);
}

Result<MessageFacts> read_message(std::string_view text) {
  if (auto message = quick_inspect(text)) return std::move(*message);
  // Wrong, or beyond what the scan vouches for: read through the events, which
  // give the verdict and the positioned error.
  MessageInspector inspector;
  if (auto error = json::read_events(text, inspector)) return fail(error->describe(text));
  return inspector.take();
}

}  // namespace quorvel::proxy
