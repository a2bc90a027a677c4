#include "src/proxy/reply_sink.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "core/base/utf8.h"
#include "core/http/header_text.h"
#include "core/json/event_reader.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "src/auth/login/challenge_params.h"
#include "src/proxy/limits.h"
#include "src/proxy/message_facts.h"

namespace quorvel::proxy {
namespace {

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

// The Content-Length of a response, when it is a plain decimal number.
std::optional<std::size_t> content_length(const http::ResponseHead& head) {
  const auto value = head.header("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::size_t length = 0;
  const char* end = value->data() + value->size();
  const auto [stop, error] = std::from_chars(value->data(), end, length);
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

// `text`, one valid JSON value, with every CR and LF replaced by a space:
// inside valid JSON they can only be white space between tokens (a string
// holds them escaped), so the value stays the same and fits one line.
void flatten_line_breaks(std::span<char> text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
}

std::string too_large_text() {
  return "upstream reply larger than " + std::to_string(kMaxReplyBytes) + " bytes";
}

// How many members of the top-level object are named "id", escapes decoded:
// a body naming it twice means one id to the reader that keeps the last and
// another to the one that keeps the first.
std::size_t top_level_ids(std::string_view text) {
  class Counter : public json::EventReader {
   public:
    Status scalar(json::Scalar&) override { return Ok{}; }
    Status open(json::Container) override {
      ++depth_;
      return Ok{};
    }
    Status key(std::string& name) override {
      if (depth_ == 1 && name == "id") ++ids_;
      return Ok{};
    }
    Status close(json::Container) override {
      --depth_;
      return Ok{};
    }
    std::size_t ids() const { return ids_; }

   private:
    int depth_ = 0;
    std::size_t ids_ = 0;
  };
  Counter counter;
  if (json::read_events(text, counter)) return 0;
  return counter.ids();
}

}  // namespace

ReplySink::ReplySink(Shared& shared, Accept accept, Outgoing* message)
    : shared_(shared),
      accept_(accept),
      message_(message),
      events_([this](std::span<char> data) { relay(data); }) {}

bool ReplySink::on_head(const http::ResponseHead& head) {
  status_ = head.status;
  if (head.status == 401) {
    refusal_ = ForwardError::unauthorized();
    return false;  // the body is of no use: reauthorize instead
  }
  // A token that lacks a scope: the body is of no use either, the request is
  // tried again with a token that has it. A 403 for any other reason is an
  // answer like any other error status.
  if (head.status == 403) {
    const auto challenge = head.header("WWW-Authenticate");
    if (challenge && http::is_visible_header_value(*challenge)) {
      if (auto scope = auth::insufficient_scope(*challenge)) {
        refusal_ = ForwardError::insufficient_scope(std::move(*scope));
        return false;
      }
    }
  }
  // A redirect that was not followed (a 307 or 308 answering the POST) is no
  // reply to a request either: the client would wait for one forever.
  const bool unfollowed_redirect = message_ != nullptr && message_->facts.expects_reply() &&
                                   head.status >= 300 && head.status < 400;
  if (head.status >= 400 || unfollowed_redirect) {
    // The body's excerpt joins the message once the body is read (on_end).
    refusal_ = ForwardError::failed(error_message());
    mode_ = Mode::error_body;
    return true;
  }
  // Stored before any of the body is relayed, so that the client's next
  // message, sent as soon as it sees this reply, already carries the new id.
  // Only the answer to a POST assigns the session: the server stream's GET
  // sends the stored id and leaves it as it is.
  const bool modern = message_ != nullptr && message_->facts.modern;
  if (auto id = head.header("Mcp-Session-Id"); accept_ == Accept::event_stream_or_json && !modern &&
                                               id && http::is_visible_header_value(*id)) {
    shared_.set_session_id(std::move(*id));
  }
  const std::string media_type = head.media_type();
  // Case-sensitive prefixes, as servers send them.
  if (media_type.starts_with("text/event-stream")) {
    mode_ = Mode::event_stream;
  } else if (accept_ == Accept::event_stream_or_json &&
             media_type.starts_with("application/json")) {
    mode_ = Mode::json;
    // Room for the whole body at once rather than doubling towards it, when
    // its size is announced and may be held.
    if (const auto length = content_length(head); length && *length <= kMaxReplyBytes) {
      collected_.reserve(*length);
    }
  } else {
    return false;
  }
  relayed_ = true;
  return true;
}

bool ReplySink::on_body(std::string_view bytes) {
  if (message_ != nullptr && message_->cancelled()) return false;
  switch (mode_) {
    case Mode::event_stream:
      return events_.feed(bytes);
    case Mode::json:
      return collect(bytes, kMaxReplyBytes);
    case Mode::error_body:
      // Only an excerpt is quoted: more than the text limit counts as empty.
      return collect(bytes, http::kMaxTextBodyBytes);
    case Mode::ignore:
      return false;
  }
  return false;
}

void ReplySink::on_end(const std::optional<std::string>& body_error) {
  broke_off_ = body_error.has_value();
  switch (mode_) {
    case Mode::event_stream:
      if (broke_off_) {
        events_.abandon();
      } else {
        events_.finish();
      }
      if (events_.fault() == EventStreamParser::Fault::too_large) note_fault(too_large_text());
      if (events_.fault() == EventStreamParser::Fault::not_utf8) {
        note_fault("upstream event stream is not valid UTF-8");
      }
      return;
    case Mode::json: {
      // A body that could not be read whole, or is not UTF-8, is not relayed.
      if (broke_off_) return;
      if (overflowed_) return note_fault(too_large_text());
      // Relayed where it lies: a reply may be many MiB. Whether it is UTF-8
      // is the reading's verdict in relay(): trimming stops at the first byte
      // that is not a whole character of white space, so the ends it drops
      // are UTF-8 and the rest is UTF-8 exactly when the whole is.
      const std::string_view trimmed = utf8::trim(collected_.view());
      if (!trimmed.empty()) {
        relay(collected_.span().subspan(
            static_cast<std::size_t>(trimmed.data() - collected_.view().data()), trimmed.size()));
      }
      collected_.release();
      return;
    }
    case Mode::error_body:
      refusal_ = ForwardError::failed(error_message());
      if (!broke_off_ && !overflowed_) relay_error_body();
      return;
    case Mode::ignore:
      return;
  }
}

void ReplySink::relay_error_body() {
  if (message_ == nullptr || !message_->facts.modern || !message_->facts.expects_reply() ||
      status_ < 400 || status_ >= 500 || message_->cancelled()) {
    return;
  }
  const std::string_view trimmed = utf8::trim(collected_.view());
  auto body = json::parse(trimmed);
  if (!body || !body->is_object()) return;
  const auto error = body->find("error");
  const auto id = body->find("id");
  if (error == body->end() || !error->is_object() || id == body->end() ||
      *id != *message_->facts.id || body->contains("result") || body->contains("method") ||
      top_level_ids(trimmed) != 1) {
    return;
  }
  // As written, on one line: the client reads the server's own words.
  std::string line(trimmed);
  flatten_line_breaks(line);
  shared_.write_line(line);
  message_->answered = true;
  refusal_.reset();
  relayed_ = true;
}

std::optional<std::string> ReplySink::learn_tool_headers(std::string_view text) {
  auto reply = json::parse(text);
  if (!reply || !reply->is_object()) return std::nullopt;
  const auto result = reply->find("result");
  if (result == reply->end() || !shared_.modern.tool_headers.learn(*result)) return std::nullopt;
  return json::write_compact(*reply);
}

std::string ReplySink::error_message() const {
  const std::string body =
      overflowed_ || broke_off_ ? std::string() : utf8::decode_lossy(collected_.view());
  return "upstream HTTP " + std::to_string(status_) + ": " +
         std::string(utf8::prefix_chars(body, kErrorExcerptChars));
}

bool ReplySink::collect(std::string_view bytes, std::size_t limit) {
  if (bytes.size() > limit - collected_.size()) {
    overflowed_ = true;
    collected_.release();
    return false;
  }
  collected_.append(bytes);
  return true;
}

void ReplySink::note_fault(std::string text) {
  if (!fault_) fault_ = std::move(text);
}

void ReplySink::relay(std::span<char> bytes) {
  const std::string_view text(bytes.data(), bytes.size());
  // Standard output carries only whole JSON-RPC messages, one per line.
  // A message that reads as JSON is UTF-8 (the reading checks every string's
  // bytes and allows no others outside them), so the body is walked once;
  // only a failed reading asks which of the two it was.
  auto inspected = read_message(text);
  if (!inspected) {
    if (!utf8::is_valid(text)) return note_fault("upstream reply is not valid UTF-8");
    return note_fault("upstream reply is not JSON: " + inspected.error());
  }
  if (inspected->line_breaks) flatten_line_breaks(bytes);
  if (message_ != nullptr && message_->cancelled()) return;
  if (message_ != nullptr && message_->facts.is_initialize) {
    // The version goes back in a header of every later POST: a value that
    // cannot be sent (a line break would end the header) is not taken.
    if (auto version = protocol_version_of(text);
        version && http::is_visible_header_value(*version)) {
      shared_.set_protocol_version(std::move(*version));
    }
  }
  // A JSON body is the reply to the POST whatever it holds; on an event stream
  // the reply is the message that carries the request's id.
  const bool is_reply = message_ != nullptr && message_->facts.expects_reply() &&
                        (mode_ == Mode::json || inspected->answers(*message_->facts.id));
  std::optional<std::string> rewritten;
  if (is_reply && message_->facts.modern && message_->facts.modern->method == "tools/list") {
    rewritten = learn_tool_headers(text);
  }
  shared_.write_line(rewritten ? *rewritten : text);
  if (message_ != nullptr) message_->relayed_bytes = std::max(message_->relayed_bytes, text.size());
  if (is_reply) message_->answered = true;
}

}  // namespace quorvel::proxy
