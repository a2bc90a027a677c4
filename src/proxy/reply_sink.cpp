#include "src/proxy/reply_sink.h"

#include "core/base/utf8.h"
#include "core/json/reader.h"

namespace quorvel::proxy {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// result.protocolVersion of a reply to initialize, when it is a string.
std::optional<std::string> protocol_version_of(std::string_view reply) {
  auto message = json::parse(reply);
  if (!message || !message->is_object()) return std::nullopt;
  const auto result = message->find("result");
  if (result == message->end() || !result->is_object()) return std::nullopt;
  const auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

}  // namespace

bool is_usable_session_id(const std::string& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

ReplySink::ReplySink(Shared& shared, bool is_initialize, Accept accept)
    : shared_(shared),
      is_initialize_(is_initialize),
      accept_(accept),
      events_([this](std::string data) { relay(std::move(data)); }) {}

bool ReplySink::on_head(const http::ResponseHead& head) {
  status_ = head.status;
  if (head.status == 401) {
    verdict_ = Verdict::unauthorized;
    return false;  // the body is of no use: reauthorize instead
  }
  if (head.status >= 400) {
    verdict_ = Verdict::error_status;
    mode_ = Mode::error_body;
    return true;
  }
  // Stored before any of the body is relayed, so that the client's next
  // message, sent as soon as it sees this reply, already carries the new id.
  // Only the answer to a POST assigns the session: the server stream's GET
  // sends the stored id and leaves it as it is.
  if (auto id = head.header("Mcp-Session-Id");
      accept_ == Accept::event_stream_or_json && id && is_usable_session_id(*id)) {
    shared_.set_session_id(std::move(*id));
  }
  const std::string media_type = head.media_type();
  // Case-sensitive prefixes, as servers send them.
  if (starts_with(media_type, "text/event-stream")) {
    mode_ = Mode::event_stream;
  } else if (accept_ == Accept::event_stream_or_json &&
             starts_with(media_type, "application/json")) {
    mode_ = Mode::json;
  } else {
    verdict_ = Verdict::not_relayed;
    return false;
  }
  verdict_ = Verdict::relayed;
  return true;
}

bool ReplySink::on_body(std::string_view bytes) {
  switch (mode_) {
    case Mode::event_stream:
      return events_.feed(bytes);
    case Mode::json:
    case Mode::error_body:
      if (collected_.size() + bytes.size() > http::kMaxTextBodyBytes) {
        overflowed_ = true;
        collected_.clear();
        return false;
      }
      collected_.append(bytes);
      return true;
    case Mode::ignore:
      return false;
  }
  return false;
}

void ReplySink::on_end(const std::optional<std::string>& body_error) {
  broke_off_ = body_error.has_value();
  switch (mode_) {
    case Mode::event_stream:
      events_.finish();
      return;
    case Mode::json: {
      // A body that could not be read whole, or is not UTF-8, is not relayed.
      if (broke_off_ || overflowed_ || !utf8::is_valid(collected_)) return;
      const std::string_view trimmed = utf8::trim(collected_);
      if (!trimmed.empty()) relay(std::string(trimmed));
      return;
    }
    case Mode::error_body:
    case Mode::ignore:
      return;
  }
}

std::string ReplySink::error_message() const {
  const std::string body =
      overflowed_ || broke_off_ ? std::string() : utf8::decode_lossy(collected_);
  return "upstream HTTP " + std::to_string(status_) + ": " +
         std::string(utf8::prefix_chars(body, kErrorExcerptChars));
}

void ReplySink::relay(std::string text) {
  if (is_initialize_) {
    if (auto version = protocol_version_of(text)) shared_.set_protocol_version(std::move(*version));
  }
  shared_.write_line(text);
}

}  // namespace quorvel::proxy
