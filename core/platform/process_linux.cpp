// Opening the browser on Linux: xdg-open, which finds the desktop's default
// browser, or runs $BROWSER when that is set.
#include <cstdlib>
#include <string>

#include "core/platform/process.h"

namespace quorvel::platform {
namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool open_in_browser(std::string_view url) {
  // Over SSH, in a container or on a server there is no display and nothing
  // that xdg-open could show a page on; it would fail quietly after we
  // reported it started. Saying "not started" gets the user the URL instead.
  // xdg-open reads any argument starting with '-' as an option and refuses
  // "--" itself ("unexpected option"), so there is no way to mark the end of
  // its options: such an argument is never handed to it.
  if (url.empty() || url.front() == '-') return false;
  if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY") && !is_set("BROWSER")) return false;
  return detail::spawn_detached("/usr/bin/xdg-open", std::string(url));
}

}  // namespace quorvel::platform
