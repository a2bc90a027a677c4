// The interactive login of one server: the browser flow under the server's
// login lock, or the wait for the record of the login that another process or
// thread is running.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "src/auth/login/browser_flow.h"
#include "src/auth/login/challenge_params.h"
#include "src/auth/tokens/server_record.h"
#include "src/auth/tokens/tokens.h"

namespace quorvel::auth {

// How often a waiting login looks for the holder's record, and for how long.
inline constexpr std::chrono::milliseconds kLoginPollInterval{500};
inline constexpr std::chrono::seconds kLoginWaitLimit{300};

// How long a serving process waits before it starts a login. Some clients
// start a bridge only to probe the server and end it moments later: a process
// ended within this time has taken no lock, registered no client and opened no
// browser tab that would lead the user to a listener that is gone.
inline constexpr std::chrono::milliseconds kServingLoginGrace{1000};

// Refuses a server id that cannot name files (record.usable_for_files()).
// Makes the server's auth directory, then runs the browser flow for `record`
// holding its login lock (record.login_lock_file()), the user reached as
// `options` say. When another process or thread holds the lock, waits, for at
// most `wait_limit` in all, until its record is usable; a new record, or the
// lock's release, is taken through the normal token path (refreshed when its
// token lives less than the freshness margin). A holder that released the
// lock without a record we can use ends the wait with "the login running in
// another process ended without authorizing"; a dead holder's lock (the lock's
// stale rule) is taken over and the browser flow runs here.
Result<Tokens> interactive_login(const ServerRecord& record, const LoginOptions& options,
                                 std::chrono::milliseconds wait_limit = kLoginWaitLimit);

// The scope set the last step-up login of this process asked for, and the
// client the stored record came from when that login ended, shared by all
// threads of the process: a server that keeps refusing what it was granted
// costs one login, not one per request.
class StepUpHistory {
 public:
  // False when `asked` is the same set as the one asked for last and the
  // stored record still comes from `client_id`, the client it came from when
  // that login ended (its own, or the one before when it failed): nothing
  // has logged in since. Otherwise remembers `asked` and returns true.
  bool begin(const std::string& asked, const std::string& client_id);
  // Whether begin() would return false, without remembering anything.
  bool would_repeat(const std::string& asked, const std::string& client_id);
  // The login begun last ended with the record's client `client_id`.
  void ended(const std::string& client_id);

 private:
  std::mutex lock_;
  std::optional<std::string> last_asked_;
  std::string client_after_;
};

// A step-up: the server refused `rejected` for lacking the scopes `required`.
// As interactive_login(), but a record is only taken when its scope covers
// `required`, and the decision to run the browser is made under the login
// lock, from the record as it is then:
//  - a record with another token whose scope covers `required` (another
//    thread's or process's step-up, just finished) is taken, refreshed when
//    short-lived, without a login;
//  - a record whose scope covers `required` with the rejected token itself
//    fails with kInsufficientScope: a login would ask for what the token
//    already has;
//  - otherwise the login asks for the union of the record's scope and
//    `required` (see run_browser_flow), unless `history` says this process
//    asked for that same set last and nobody logged in since: then
//    kInsufficientScope, and no login; or unless `options.step_up_spacing`
//    is set and a step-up login for the server, in any process, started less
//    than that long ago (step_up_pace.h): kInsufficientScope too.
// A `required` that is no scope list a step-up may ask for (is_step_up_scope)
// is kInsufficientScope at once.
// A waiter whose holder lets go without a record that covers `required` takes
// the lock and decides as above.
Result<Tokens> step_up_login(const ServerRecord& record, std::string_view rejected,
                             const std::string& required, StepUpHistory& history,
                             const LoginOptions& options,
                             std::chrono::milliseconds wait_limit = kLoginWaitLimit);

}  // namespace quorvel::auth
