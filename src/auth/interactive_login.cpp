#include "src/auth/interactive_login.h"

#include <system_error>
#include <thread>

#include "src/auth/file_lock.h"
#include "src/auth/token_expiry.h"

namespace quorvel::auth {
namespace {

// The holder stores its record when its browser flow succeeds; a waiter never
// takes the lock itself, so a holder that gives up leaves it waiting until the
// limit.
Result<Tokens> wait_for_other_login(const AuthSession& session,
                                    std::chrono::milliseconds wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("timed out waiting for the login running in another process");
    }
    if (auto tokens = session.load_tokens(); tokens && is_usable(*tokens, unix_now())) {
      return std::move(*tokens);
    }
    std::this_thread::sleep_for(kLoginPollInterval);
  }
}

}  // namespace

std::filesystem::path login_lock_path(const AuthSession& session) {
  return session.auth_dir() / (session.server_id() + ".lock");
}

Result<Tokens> interactive_login(const AuthSession& session, const LoginOptions& options,
                                 std::chrono::milliseconds wait_limit) {
  std::error_code error;
  std::filesystem::create_directories(session.auth_dir(), error);
  if (error) return fail(error.message());

  auto lock = FileLock::acquire(login_lock_path(session));
  if (!lock) return fail(lock.error());
  if (!*lock) return wait_for_other_login(session, wait_limit);
  // The lock file goes when `lock` does, whatever the flow's outcome.
  return run_browser_flow(session, options);
}

Result<Tokens> AuthSession::interactive_login() const {
  std::this_thread::sleep_for(kServingLoginGrace);
  // While serving, standard input is the AI client's: nothing is pasted there.
  return auth::interactive_login(*this, LoginOptions{});
}

}  // namespace quorvel::auth
