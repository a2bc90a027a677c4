// Client authentication at the token and revocation endpoints: which way a
// client with a secret presents it, and the requests that carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/http/client.h"
#include "core/json/value.h"
#include "src/auth/tokens/client_secret.h"

namespace quorvel::auth {

// A registered client as the login uses it: its id and, for a confidential
// client, its secret.
struct ClientCredentials {
  std::string client_id;
  std::optional<ClientSecret> secret = std::nullopt;
};

// The credentials a registration answer gives. The answer's
// token_endpoint_auth_method decides, whatever was asked: "none" makes a
// public client, and so does an answer without a method (a secret sent along
// is not used either way); client_secret_basic or client_secret_post need a
// non-empty client_secret. Any other method fails with "client
// registration chose token_endpoint_auth_method `<name>`, which the bridge
// cannot use"; a secret method without a secret with "client registration
// chose <name> but gave no client_secret". The errors never show the secret.
Result<ClientCredentials> credentials_from_registration(const json::Value& answer);

// How a pre-registered client presents `secret`: by the authorization
// server's token_endpoint_auth_methods_supported (`supported`, none when the
// metadata lists none): client_secret_basic when the list is absent (its
// default) or names it, else client_secret_post when it names that, else
// client_secret_basic, the one every server must accept.
ClientAuthMethod method_for_configured_secret(
    const std::optional<std::vector<std::string>>& supported);

// The Authorization header value of client_secret_basic: "Basic " and the
// base64 of the form-encoded id, ':' and the form-encoded secret.
std::string basic_authorization(std::string_view client_id, std::string_view secret);

// form_post of `fields` to `url` as `client`. `fields` name the client with a
// "client_id" field, which a public client sends as it is; with
// client_secret_post a "client_secret" field follows it; with
// client_secret_basic it is replaced by the Authorization header.
http::Request form_post_as_client(const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> fields,
                                  const std::optional<ClientSecret>& secret);

}  // namespace quorvel::auth
