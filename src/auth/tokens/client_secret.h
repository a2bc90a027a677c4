// The secret of a confidential client and how it is shown to the token
// endpoint. A client without one is public: it names itself with client_id
// and proves nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::auth {

// The two ways of presenting a client secret that the bridge speaks.
enum class ClientAuthMethod {
  basic,  // HTTP Basic authentication with the form-encoded id and secret
  post,   // client_id and client_secret as form fields of the request
};

struct ClientSecret {
  std::string value;
  ClientAuthMethod method = ClientAuthMethod::basic;

  bool operator==(const ClientSecret&) const = default;
};

// "client_secret_basic" or "client_secret_post", the names the registration
// and the metadata use.
std::string_view auth_method_name(ClientAuthMethod method);

// The method called `name`; none for any other name.
std::optional<ClientAuthMethod> auth_method_named(std::string_view name);

}  // namespace quorvel::auth
