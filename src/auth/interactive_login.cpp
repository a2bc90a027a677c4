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
Result<Tokens> wait_for_other_login(const ServerRecord& record,
                                    std::chrono::milliseconds wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("timed out waiting for the login running in another process");
    }
    if (auto tokens = record.load_tokens(); tokens && is_usable(*tokens, unix_now())) {
      return std::move(*tokens);
    }
    std::this_thread::sleep_for(kLoginPollInterval);
  }
}

}  // namespace

Result<Tokens> interactive_login(const ServerRecord& record, const LoginOptions& options,
                                 std::chrono::milliseconds wait_limit) {
  if (auto usable = record.usable_for_files(); !usable) return fail(usable.error());
  std::error_code error;
  std::filesystem::create_directories(record.auth_dir(), error);
  if (error) return fail(error.message());

  auto lock = FileLock::acquire(record.login_lock_file());
  if (!lock) return fail(lock.error());
  if (!*lock) return wait_for_other_login(record, wait_limit);
  // The lock file goes when `lock` does, whatever the flow's outcome.
  return run_browser_flow(record, options);
}

}  // namespace quorvel::auth
