#include "src/auth/auth_log.h"

#include <string>

#include "core/base/diagnostic_log.h"

namespace quorvel::auth {

void log_login_needed(const ServerRecord& record, std::string_view why) {
  if (!diagnostic_log::enabled()) return;
  diagnostic_log::write("login for `" + record.server_id() + "` needed: " + std::string(why));
}

void log_refresh_started(const ServerRecord& record, bool refused) {
  if (!diagnostic_log::enabled()) return;
  diagnostic_log::write("refresh for `" + record.server_id() + "` started: " +
                        (refused ? "the server refused the access token"
                                 : "the access token expires within a minute"));
}

}  // namespace quorvel::auth
