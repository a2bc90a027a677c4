// Opening the browser on Linux: xdg-open, which finds the desktop's default
// browser, or runs $BROWSER when that is set.
#include <string>

#include "core/platform/process.h"

namespace quorvel::platform {

bool open_in_browser(std::string_view url) {
  return detail::spawn_detached("/usr/bin/xdg-open", std::string(url));
}

}  // namespace quorvel::platform
