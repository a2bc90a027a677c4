#include "src/auth/interactive_login.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "src/auth/file_lock.h"
#include "src/auth/token_expiry.h"
#include "src/auth/token_refresh.h"

namespace quorvel::auth {
namespace {

// What became of a wait for another holder's login.
struct WaitOutcome {
  std::optional<Tokens> tokens;  // the login's result, when there is one
  bool take_over = false;        // the holder died: try the lock again
};

// The record's tokens through the normal token path: the stored ones while
// usable, else refreshed (serialised with every other refresh). None when
// neither gives a token.
std::optional<Tokens> tokens_from_record(const ServerRecord& record) {
  auto tokens = record.load_tokens();
  if (!tokens) return std::nullopt;
  if (is_usable(*tokens, unix_now())) return tokens;
  if (!tokens->refresh_token) return std::nullopt;
  auto refreshed = refresh_serialised(record, ExpiryMark{});
  if (!refreshed || !*refreshed) return std::nullopt;
  // The record just refreshed, with the token the refresh gave (a later
  // refresh by someone else may already have replaced it).
  auto stored = record.load_tokens();
  if (!stored) return std::nullopt;
  stored->access_token = std::move(**refreshed);
  return stored;
}

// Polls until the holder's login shows an outcome: a usable record appears,
// or a new record or the lock's release sends us down the normal token path
// (a record whose tokens live less than the freshness margin is refreshed,
// not waited on), or the holder turns out dead. A holder that let the lock go
// without leaving a record we can use ends the wait at once.
Result<WaitOutcome> wait_for_other_login(const ServerRecord& record,
                                         std::chrono::steady_clock::time_point deadline) {
  const std::filesystem::path lock_file = record.login_lock_file();
  std::optional<Tokens> seen = record.load_tokens();
  while (true) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("timed out waiting for the login running in another process");
    }
    // The lock is looked at before the record: a holder stores its record
    // before it lets the lock go.
    std::error_code error;
    const bool released =
        !std::filesystem::exists(std::filesystem::symlink_status(lock_file, error));
    const bool holder_dead = !released && lock_is_stale(lock_file);
    auto current = record.load_tokens();
    if (current && is_usable(*current, unix_now())) return WaitOutcome{std::move(current)};
    if (released || current != seen) {
      if (auto tokens = tokens_from_record(record)) return WaitOutcome{std::move(tokens)};
      if (released) return fail("the login running in another process ended without authorizing");
      seen = std::move(current);
    }
    if (holder_dead) return WaitOutcome{std::nullopt, true};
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

  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (true) {
    auto lock = FileLock::acquire(record.login_lock_file());
    if (!lock) return fail(lock.error());
    // The lock file goes when `lock` does, whatever the flow's outcome.
    if (*lock) return run_browser_flow(record, options);
    auto waited = wait_for_other_login(record, deadline);
    if (!waited) return fail(waited.error());
    if (waited->tokens) return std::move(*waited->tokens);
  }
}

}  // namespace quorvel::auth
