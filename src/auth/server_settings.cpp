#include "src/auth/server_settings.h"

#include <algorithm>

#include "core/http/header_text.h"

namespace quorvel::auth {

bool ServerSettings::has_fixed_authorization() const {
  return std::any_of(headers.begin(), headers.end(), [](const http::Header& header) {
    return http::header_name_equals(header.name, "Authorization");
  });
}

}  // namespace quorvel::auth
