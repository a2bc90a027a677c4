#include "src/proxy/forward.h"

namespace quorvel::proxy {

std::optional<ForwardError> forward(std::shared_ptr<Shared>, const std::string&, const std::string&,
                                    bool) {
  return ForwardError::failed("upstream forwarding is not available in this build");
}

}  // namespace quorvel::proxy
