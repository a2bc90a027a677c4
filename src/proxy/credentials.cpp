#include "src/proxy/credentials.h"

#include <utility>

#include "src/auth/login/discovery.h"

namespace quorvel::proxy {

Result<std::optional<std::string>> message_token(Shared& shared) {
  if (shared.auth.record().settings().has_fixed_authorization()) {
    return std::optional<std::string>();
  }
  auto stored = shared.auth.stored_access_token(/*interactive=*/true);
  if (!stored) return fail(stored.error());
  if (*stored) return stored;
  // A server id that cannot name files gets the login's refusal, before any
  // exchange.
  if (!shared.auth.record().usable_for_files()) {
    auto refused = shared.auth.access_token(/*interactive=*/true);
    if (!refused) return fail(refused.error());
    return std::optional(std::move(*refused));
  }

  switch (shared.authorization.first_contact.claim()) {
    case FirstContact::Verdict::open:
      return std::optional<std::string>();
    case FirstContact::Verdict::needs_login: {
      auto token = shared.auth.access_token(/*interactive=*/true);
      if (!token) return fail(token.error());
      return std::optional(std::move(*token));
    }
    case FirstContact::Verdict::unknown:
      break;
  }
  // The login's discovery would send this same request first; it starts from
  // the answer instead, so a server that wants a login gets this request once,
  // not twice.
  auto answer = auth::send_probe(shared.url, shared.auth.record().settings().headers);
  if (!answer) {
    shared.authorization.first_contact.settle(FirstContact::Verdict::unknown);
    return fail("request failed: " + answer.error());
  }
  if (answer->status != 401) {
    shared.authorization.first_contact.settle(FirstContact::Verdict::open);
    return std::optional<std::string>();
  }
  shared.authorization.first_contact.settle(FirstContact::Verdict::needs_login);
  auto token = shared.auth.first_login(*answer);
  if (!token) return fail(token.error());
  return std::optional(std::move(*token));
}

std::optional<std::optional<std::string>> stream_token(Shared& shared) {
  if (shared.auth.record().settings().has_fixed_authorization()) {
    return std::optional<std::string>();
  }
  auto stored = shared.auth.stored_access_token(/*interactive=*/false);
  if (!stored) return std::nullopt;
  if (*stored) return std::move(*stored);
  if (shared.authorization.first_contact.current() == FirstContact::Verdict::open) {
    return std::optional<std::string>();
  }
  return std::nullopt;
}

}  // namespace quorvel::proxy
