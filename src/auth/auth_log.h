// The diagnostic log's lines for logins and refreshes (see
// core/base/diagnostic_log.h): which server, and why. Nothing is written
// while the log is off.
#pragma once

#include <string_view>

#include "src/auth/tokens/server_record.h"

namespace quorvel::auth {

// "login for `<id>` needed: <why>": a browser login is about to run, or to
// be waited for when another process runs one.
void log_login_needed(const ServerRecord& record, std::string_view why);

// "refresh for `<id>` started: <why>": the token endpoint is about to be
// asked for new tokens, because the server refused the access token
// (`refused`) or it expires within a minute.
void log_refresh_started(const ServerRecord& record, bool refused);

}  // namespace quorvel::auth
