#include "src/auth/token_record.h"

#include <array>
#include <cstddef>
#include <utility>

#include "core/json/sax_driver.h"
#include "core/json/writer.h"
#include "src/auth/token_expiry.h"

namespace quorvel::auth {
namespace {

// Initial capacity of a record's text; most records fit without growing.
constexpr std::size_t kRecordCapacity = 128;

void append_member(std::string& out, std::string_view name, const json::Value& value) {
  out += out.empty() ? '{' : ',';
  out += '"';
  out += name;
  out += "\":";
  out += json::write_compact(value);
}

json::Value optional_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

json::Value optional_value(const std::optional<std::uint64_t>& number) {
  return number ? json::Value(*number) : json::Value(nullptr);
}

// Reads a record with the event parser, so that a known member given twice
// can be refused (a generic value keeps only one of them) and unknown members
// are skipped without being built.
class RecordReader {
 public:
  bool null() { return member_value(Kind::null); }
  bool boolean(bool) { return member_value(Kind::other); }
  bool number_integer(json::Value::number_integer_t value) {
    if (value < 0) return member_value(Kind::other);
    number_ = static_cast<std::uint64_t>(value);
    return member_value(Kind::unsigned_integer);
  }
  bool number_unsigned(json::Value::number_unsigned_t value) {
    number_ = value;
    return member_value(Kind::unsigned_integer);
  }
  bool number_float(json::Value::number_float_t, const std::string&) {
    return member_value(Kind::other);
  }
  bool string(std::string& value) {
    text_ = std::move(value);
    return member_value(Kind::string);
  }
  bool binary(json::Value::binary_t&) { return false; }

  bool start_object(std::size_t) { return enter_container(); }
  bool end_object() { return leave_container(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // the record must be an object
    return enter_container();
  }
  bool end_array() { return leave_container(); }

  bool key(std::string& name) {
    if (depth_ != 1) return true;
    current_ = member_named(name);
    if (current_ == Member::unknown) return true;
    bool& seen = seen_[static_cast<std::size_t>(current_)];
    if (seen) return false;  // a known member given twice
    seen = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return false;
  }

  // The record, once the whole text was read.
  std::optional<Tokens> finish() {
    for (Member required :
         {Member::access_token, Member::token_endpoint, Member::client_id, Member::resource}) {
      if (!seen_[static_cast<std::size_t>(required)]) return std::nullopt;
    }
    return std::move(tokens_);
  }

 private:
  enum class Member : std::size_t {
    access_token,
    refresh_token,
    expires_at,
    token_endpoint,
    client_id,
    resource,
    unknown,
  };
  enum class Kind { null, string, unsigned_integer, other };

  static Member member_named(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kNames = {
        "access_token", "refresh_token", "expires_at", "token_endpoint", "client_id", "resource"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return static_cast<Member>(i);
    }
    return Member::unknown;
  }

  bool enter_container() {
    // Top level: the record itself. Inside it: the value of a member, which
    // may only be a container when the member is unknown.
    if (depth_ == 1 && current_ != Member::unknown) return false;
    ++depth_;
    return true;
  }

  bool leave_container() {
    --depth_;
    return true;
  }

  // A scalar value; only the values of known members are looked at.
  bool member_value(Kind kind) {
    if (depth_ == 0) return false;  // the record must be an object
    if (depth_ > 1 || current_ == Member::unknown) return true;
    switch (current_) {
      case Member::access_token:
        return take_string(kind, tokens_.access_token);
      case Member::token_endpoint:
        return take_string(kind, tokens_.token_endpoint);
      case Member::client_id:
        return take_string(kind, tokens_.client_id);
      case Member::resource:
        return take_string(kind, tokens_.resource);
      case Member::refresh_token:
        if (kind == Kind::null) return true;
        if (kind != Kind::string) return false;
        tokens_.refresh_token = std::move(text_);
        return true;
      case Member::expires_at:
        if (kind == Kind::null) return true;
        if (kind != Kind::unsigned_integer) return false;
        tokens_.expires_at = number_;
        return true;
      case Member::unknown:
        break;
    }
    return true;
  }

  bool take_string(Kind kind, std::string& field) {
    if (kind != Kind::string) return false;
    field = std::move(text_);
    return true;
  }

  int depth_ = 0;
  Member current_ = Member::unknown;
  std::array<bool, 6> seen_{};
  std::string text_;
  std::uint64_t number_ = 0;
  Tokens tokens_;
};

// N of an "expires_in" that holds a non-negative integer; none for anything
// else (fractions, exponents, strings, negative or too large numbers).
std::optional<std::uint64_t> lifetime_of(const json::Value& expires_in) {
  if (expires_in.is_number_unsigned()) return expires_in.get<std::uint64_t>();
  // A value built in code (not parsed) holds its integer as a signed one.
  if (expires_in.is_number_integer() && expires_in.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(expires_in.get<std::int64_t>());
  }
  return std::nullopt;
}

const json::Value* member(const json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string write_token_record(const Tokens& tokens) {
  std::string out;
  out.reserve(kRecordCapacity);
  append_member(out, "access_token", json::Value(tokens.access_token));
  append_member(out, "refresh_token", optional_value(tokens.refresh_token));
  append_member(out, "expires_at", optional_value(tokens.expires_at));
  append_member(out, "token_endpoint", json::Value(tokens.token_endpoint));
  append_member(out, "client_id", json::Value(tokens.client_id));
  append_member(out, "resource", json::Value(tokens.resource));
  out += '}';
  return out;
}

std::optional<Tokens> read_token_record(std::string_view text) {
  json::ReadCursor cursor;
  RecordReader reader;
  if (!json::sax_parse(text, reader, cursor)) return std::nullopt;
  return reader.finish();
}

Result<Tokens> tokens_from_response(const json::Value& response, const std::string& token_endpoint,
                                    const std::string& client_id, const std::string& resource,
                                    std::uint64_t now) {
  const json::Value* access_token = member(response, "access_token");
  if (access_token == nullptr || !access_token->is_string()) {
    return fail("no access_token in token response: " + json::write_compact(response));
  }
  Tokens tokens;
  tokens.access_token = access_token->get<std::string>();
  if (const json::Value* refresh = member(response, "refresh_token");
      refresh != nullptr && refresh->is_string()) {
    tokens.refresh_token = refresh->get<std::string>();
  }
  if (const json::Value* expires_in = member(response, "expires_in")) {
    if (const auto lifetime = lifetime_of(*expires_in)) {
      tokens.expires_at = expires_at_for(*lifetime, now);
    }
  }
  tokens.token_endpoint = token_endpoint;
  tokens.client_id = client_id;
  tokens.resource = resource;
  return tokens;
}

}  // namespace quorvel::auth
