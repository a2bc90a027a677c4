// The persisted token record of one server and its stored text format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/auth/tokens/client_secret.h"

namespace quorvel::auth {

struct Tokens {
  std::string access_token;                  // the bearer token sent upstream
  std::optional<std::string> refresh_token;  // absent when the server issued none
  std::optional<std::uint64_t> expires_at;   // Unix seconds; absent: never expires
  std::string token_endpoint;                // where refreshes go
  std::string client_id;                     // the registered client the grant belongs to
  std::string resource;                      // the server URL the record was made for
  // The authorization server that issued client_id, when it is not the token
  // endpoint's origin; the client and tokens go to no other server. Absent
  // too in a stored record that names none, which stays valid.
  std::optional<std::string> issuer = std::nullopt;
  // The scopes the token carries, space-separated: the token endpoint's
  // `scope`, else the scope the login asked for. Absent when neither named
  // one, and in a stored record that names none, which stays valid.
  std::optional<std::string> scope = std::nullopt;
  // The secret of a confidential client_id, shown at the token and
  // revocation endpoints; absent for a public client.
  std::optional<ClientSecret> client_secret = std::nullopt;

  bool operator==(const Tokens&) const = default;
};

}  // namespace quorvel::auth
