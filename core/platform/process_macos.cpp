// Opening the browser on macOS: the command $BROWSER names when it is set (as
// xdg-open does on Linux; open(1) ignores the variable), else /usr/bin/open,
// which hands the URL to the default browser through the desktop session.
#include <Security/AuthSession.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/platform/browser_command.h"
#include "core/platform/process.h"

namespace quorvel::platform {
namespace {

// open(1) normally returns as soon as the desktop has the URL; one that takes
// longer than this is left running and counts as having opened it.
constexpr std::chrono::seconds kOpenLimit{10};

// Over SSH, or in a daemon, the process's security session has no access to
// the window server: open(1) would fail with its own message, and the user
// would not see the manual-open lines.
bool session_has_desktop() {
  SecuritySessionId session = 0;
  SessionAttributeBits attributes = 0;
  if (SessionGetInfo(callerSecuritySession, &session, &attributes) != errSessionSuccess) {
    return false;
  }
  return (attributes & sessionHasGraphicAccess) != 0;
}

}  // namespace

bool open_in_browser(std::string_view url) {
  // open(1) reads an argument starting with '-' as an option, and so may a
  // browser; the URL stays the one argument, so one that looks like an
  // option is not handed over.
  if (url.empty() || url.front() == '-') return false;
  const char* browser = std::getenv("BROWSER");
  if (browser != nullptr && *browser != '\0') {
    const auto command = browser_command(browser, url);
    return command && detail::spawn_detached_command(*command);
  }
  if (!session_has_desktop()) return false;
  return detail::run_opener("/usr/bin/open", std::string(url), kOpenLimit);
}

}  // namespace quorvel::platform
