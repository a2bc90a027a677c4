/*
 * Turns values into one-line text for GoogleTest's failure messages. The struct printers chain
 * add() calls on a Fields object, which writes straight to the stream: the type name and opening
 * brace when made, the closing brace when destroyed. Field values go through PrintToString, so
 * optional and string members get GoogleTest's own notation.
 */
#include "tests/unit/support/printers.h"

#include <string_view>

#include "core/json/writer.h"

namespace quorvel {
namespace {

// Writes `name: <value>` fields, ", " between them, strings quoted and
// escaped the way GoogleTest prints them.
class Fields {
 public:
  // Keeps the stream pointer without owning it. An unnamed Fields lives until the end of its full
  // expression, so the closing brace follows the last chained add().
  Fields(std::ostream* out, std::string_view type) : out_(out) { *out_ << type << "{"; }
  ~Fields() { *out_ << "}"; }
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  // Returns the object itself for chaining. The separator is written before a field, not after it,
  // so no comma is left at the end: two fields give T{a: 1, b: 2}.
  template <class T>
  Fields& add(std::string_view name, const T& value) {
    *out_ << (first_ ? "" : ", ") << name << ": " << ::testing::PrintToString(value);
    first_ = false;
    return *this;
  }

 private:
  std::ostream* out_;
  bool first_ = true;
};

}  // namespace

void PrintTo(const Status& status, std::ostream* out) {
  if (status.ok()) {
    *out << "Ok";
  } else {
    *out << "Failure(" << ::testing::PrintToString(status.error()) << ")";
  }
}

// Same form as a failed Status, so the two read alike in a message.
void PrintTo(const Failure& failure, std::ostream* out) {
  *out << "Failure(" << ::testing::PrintToString(failure.message) << ")";
}

}  // namespace quorvel

namespace quorvel::auth {

// The secret and its method are joined into one string, such as "s (m)" for value s and method
// name m. Both branches of the conditional need a common type, hence the explicit optional.
void PrintTo(const Tokens& tokens, std::ostream* out) {
  Fields(out, "Tokens")
      .add("access_token", tokens.access_token)
      .add("refresh_token", tokens.refresh_token)
      .add("expires_at", tokens.expires_at)
      .add("token_endpoint", tokens.token_endpoint)
      .add("client_id", tokens.client_id)
      .add("client_secret",
           tokens.client_secret
               ? std::optional<std::string>(
                     tokens.client_secret->value + " (" +
                     std::string(auth_method_name(tokens.client_secret->method)) + ")")
               : std::nullopt)
      .add("resource", tokens.resource)
      .add("issuer", tokens.issuer)
      .add("scope", tokens.scope);
}

void PrintTo(const AuthEndpoints& endpoints, std::ostream* out) {
  Fields(out, "AuthEndpoints")
      .add("authorization_endpoint", endpoints.authorization_endpoint)
      .add("token_endpoint", endpoints.token_endpoint)
      .add("registration_endpoint", endpoints.registration_endpoint)
      .add("scope", endpoints.scope);
}

// Written without Fields because add() would put quotes around the kind.
void PrintTo(const CallbackVerdict& verdict, std::ostream* out) {
  // Stays "?" if the value is none of the named enumerators.
  std::string_view kind = "?";
  switch (verdict.kind) {
    case CallbackVerdict::Kind::state_mismatch:
      kind = "state_mismatch";
      break;
    case CallbackVerdict::Kind::code:
      kind = "code";
      break;
    case CallbackVerdict::Kind::error:
      kind = "error";
      break;
  }
  *out << "CallbackVerdict{kind: " << kind << ", value: " << ::testing::PrintToString(verdict.value)
       << "}";
}

void PrintTo(const CallbackPage& page, std::ostream* out) {
  Fields(out, "CallbackPage").add("status", page.status).add("message", page.message);
}

}  // namespace quorvel::auth

namespace quorvel::proxy {

void PrintTo(const MessageFacts& facts, std::ostream* out) {
  // Named, unlike in the other printers, because the id is added in one of two branches. The
  // closing brace is written when the function returns.
  Fields fields(out, "MessageFacts");
  if (facts.id) {
    // The id is printed as JSON text inside quotes, which keeps the number 7 ("7") apart from the
    // string "7" ("\"7\"").
    fields.add("id", json::write_compact(*facts.id));
  } else {
    fields.add("id", std::nullopt);
  }
  // Shows only whether `modern` is set, as a pointer's address would say nothing useful.
  fields.add("has_method", facts.has_method)
      .add("is_initialize", facts.is_initialize)
      .add("modern", facts.modern != nullptr);
}

}  // namespace quorvel::proxy
