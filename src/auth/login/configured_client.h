// A client registered beforehand at a server's authorization server, named by
// the server's `oauth` entry in servers.json: logins use it instead of
// registering one.
#pragma once

#include <optional>
#include <string>

namespace quorvel::auth {

struct ConfiguredClient {
  std::string client_id;                                    // never empty
  std::optional<std::string> client_secret = std::nullopt;  // a confidential client's secret
  // Asked for instead of what the server says; empty: no scope asked for.
  std::optional<std::string> scope = std::nullopt;

  bool operator==(const ConfiguredClient&) const = default;
};

}  // namespace quorvel::auth
