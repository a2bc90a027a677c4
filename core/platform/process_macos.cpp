// Opening the browser on macOS: /usr/bin/open hands a URL to the default
// browser.
#include <string>

#include "core/platform/process.h"

namespace quorvel::platform {

bool open_in_browser(std::string_view url) {
  // open(1) reads an argument starting with '-' as an option; the URL stays
  // its only argument, so one that looks like an option is not handed over.
  if (url.empty() || url.front() == '-') return false;
  return detail::spawn_detached("/usr/bin/open", std::string(url));
}

}  // namespace quorvel::platform
