#include "src/auth/server_settings.h"

#include <algorithm>

#include "core/http/header_text.h"

namespace quorvel::auth {

bool ServerSettings::has_fixed_authorization() const {
  return std::any_of(headers.begin(), headers.end(), [](const http::Header& header) {
    return http::header_name_equals(header.name, "Authorization");
  });
}

bool ServerSettings::operator==(const ServerSettings& other) const {
  const auto same_header = [](const http::Header& a, const http::Header& b) {
    return a.name == b.name && a.value == b.value;
  };
  return std::equal(headers.begin(), headers.end(), other.headers.begin(), other.headers.end(),
                    same_header) &&
         redirect_port == other.redirect_port && send_resource == other.send_resource;
}

}  // namespace quorvel::auth
