// Opening the browser on macOS: /usr/bin/open hands a URL to the default
// browser.
#include <string>

#include "core/platform/process.h"

namespace quorvel::platform {

bool open_in_browser(std::string_view url) {
  return detail::spawn_detached("/usr/bin/open", std::string(url));
}

}  // namespace quorvel::platform
