#include "src/proxy/forward_error.h"

#include "src/auth/login/challenge_params.h"

namespace quorvel::proxy {

std::string ForwardError::text() const {
  switch (kind) {
    case Kind::unauthorized:
      return "unauthorized (HTTP 401)";
    case Kind::insufficient_scope:
      return std::string(auth::kInsufficientScope);
    case Kind::failed:
      break;
  }
  return message;
}

}  // namespace quorvel::proxy
