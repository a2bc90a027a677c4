#include "src/auth/tokens/token_record.h"

#include <array>
#include <cstddef>
#include <utility>

#include "core/http/header_text.h"
#include "core/json/event_reader.h"
#include "core/json/reader.h"
#include "core/json/writer.h"
#include "src/auth/tokens/token_expiry.h"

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

// Reads a record from the document's events, so that a known member given
// twice can be refused (a generic value keeps only one of them) and unknown
// members are skipped without being built. Why a record is refused is never
// told, so every refusal is the same.
class RecordReader : public json::EventReader {
 public:
  Status scalar(json::Scalar& value) override {
    if (depth_ == 0) return refused();  // the record must be an object
    if (depth_ > 1 || current_ == Member::unknown) return Ok{};
    return take(value);
  }

  Status open(json::Container container) override {
    // Top level: the record itself, an object. Inside it: the value of a
    // member, which may only be a container when the member is unknown.
    if (depth_ == 0 && container != json::Container::object) return refused();
    if (depth_ == 1 && current_ != Member::unknown) return refused();
    ++depth_;
    return Ok{};
  }

  Status key(std::string& name) override {
    if (depth_ != 1) return Ok{};
    current_ = member_named(name);
    if (current_ == Member::unknown) return Ok{};
    bool& seen = seen_[static_cast<std::size_t>(current_)];
    if (seen) return refused();  // a known member given twice
    seen = true;
    return Ok{};
  }

  Status close(json::Container) override {
    --depth_;
    return Ok{};
  }

  // The record, once the whole text was read.
  std::optional<Tokens> finish() {
    for (Member required :
         {Member::access_token, Member::token_endpoint, Member::client_id, Member::resource}) {
      if (!seen_[static_cast<std::size_t>(required)]) return std::nullopt;
    }
    // A secret is kept with the way it is shown; either alone is no record.
    if (secret_.has_value() != method_.has_value()) return std::nullopt;
    if (secret_) tokens_.client_secret = ClientSecret{std::move(*secret_), *method_};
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
    issuer,
    scope,
    client_secret,
    auth_method,
    unknown,
  };

  static constexpr std::size_t kKnownMembers = static_cast<std::size_t>(Member::unknown);

  static Member member_named(std::string_view name) {
    static constexpr std::array<std::string_view, kKnownMembers> kNames = {
        "access_token",  "refresh_token",
        "expires_at",    "token_endpoint",
        "client_id",     "resource",
        "issuer",        "scope",
        "client_secret", "token_endpoint_auth_method"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (name == kNames[i]) return static_cast<Member>(i);
    }
    return Member::unknown;
  }

  static Status refused() { return fail("not a token record"); }

  // The value of the known member just named.
  Status take(json::Scalar& value) {
    using Kind = json::Scalar::Kind;
    switch (current_) {
      case Member::access_token:
        return take_string(value, tokens_.access_token);
      case Member::token_endpoint:
        return take_string(value, tokens_.token_endpoint);
      case Member::client_id:
        return take_string(value, tokens_.client_id);
      case Member::resource:
        return take_string(value, tokens_.resource);
      case Member::refresh_token:
        return take_optional_string(value, tokens_.refresh_token);
      case Member::issuer:
        return take_optional_string(value, tokens_.issuer);
      case Member::scope:
        return take_optional_string(value, tokens_.scope);
      case Member::client_secret:
        return take_optional_string(value, secret_);
      case Member::auth_method: {
        if (value.kind == Kind::null) return Ok{};
        if (value.kind != Kind::string) return refused();
        method_ = auth_method_named(value.text);
        if (!method_) return refused();
        return Ok{};
      }
      case Member::expires_at:
        if (value.kind == Kind::null) return Ok{};
        if (value.kind != Kind::unsigned_integer) return refused();
        tokens_.expires_at = value.unsigned_integer;
        return Ok{};
      case Member::unknown:
        break;
    }
    return Ok{};
  }

  static Status take_optional_string(json::Scalar& value, std::optional<std::string>& field) {
    if (value.kind == json::Scalar::Kind::null) return Ok{};
    if (value.kind != json::Scalar::Kind::string) return refused();
    field = std::move(value.text);
    return Ok{};
  }

  static Status take_string(json::Scalar& value, std::string& field) {
    if (value.kind != json::Scalar::Kind::string) return refused();
    field = std::move(value.text);
    return Ok{};
  }

  int depth_ = 0;
  Member current_ = Member::unknown;
  std::array<bool, kKnownMembers> seen_{};
  Tokens tokens_;
  std::optional<std::string> secret_;
  std::optional<ClientAuthMethod> method_;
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

}  // namespace

std::string write_token_record(const Tokens& tokens) {
  std::string out;
  out.reserve(kRecordCapacity);
  append_member(out, "access_token", json::Value(tokens.access_token));
  append_member(out, "refresh_token", optional_value(tokens.refresh_token));
  append_member(out, "expires_at", optional_value(tokens.expires_at));
  append_member(out, "token_endpoint", json::Value(tokens.token_endpoint));
  append_member(out, "client_id", json::Value(tokens.client_id));
  if (tokens.client_secret) {
    append_member(out, "client_secret", json::Value(tokens.client_secret->value));
    append_member(out, "token_endpoint_auth_method",
                  json::Value(std::string(auth_method_name(tokens.client_secret->method))));
  }
  append_member(out, "resource", json::Value(tokens.resource));
  if (tokens.issuer) append_member(out, "issuer", json::Value(*tokens.issuer));
  if (tokens.scope) append_member(out, "scope", json::Value(*tokens.scope));
  out += '}';
  return out;
}

std::optional<Tokens> read_token_record(std::string_view text) {
  RecordReader reader;
  if (json::read_events(text, reader)) return std::nullopt;
  return reader.finish();
}

Result<Tokens> tokens_from_response(const json::Value& response, const std::string& token_endpoint,
                                    const std::string& client_id, const std::string& resource,
                                    std::uint64_t now) {
  const json::Value* access_token = json::member(response, "access_token");
  // The reply is never shown: it holds the tokens.
  if (access_token == nullptr || !access_token->is_string()) {
    return fail("no access_token in token response");
  }
  Tokens tokens;
  tokens.access_token = access_token->get<std::string>();
  // The token is sent back in every request's Authorization header; one that
  // cannot be would fail every request after a login reported as done.
  if (tokens.access_token.empty() || !http::is_visible_header_value(tokens.access_token)) {
    return fail(std::string(kUnusableAccessToken));
  }
  if (const json::Value* refresh = json::member(response, "refresh_token");
      refresh != nullptr && refresh->is_string()) {
    tokens.refresh_token = refresh->get<std::string>();
  }
  if (const json::Value* scope = json::member(response, "scope");
      scope != nullptr && scope->is_string()) {
    tokens.scope = scope->get<std::string>();
  }
  if (const json::Value* expires_in = json::member(response, "expires_in")) {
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
