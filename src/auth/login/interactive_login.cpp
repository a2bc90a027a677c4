#include "src/auth/login/interactive_login.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/file_io.h"
#include "src/auth/auth_log.h"
#include "src/auth/login/scope_set.h"
#include "src/auth/login/step_up_pace.h"
#include "src/auth/tokens/file_lock.h"
#include "src/auth/tokens/token_expiry.h"
#include "src/auth/tokens/token_refresh.h"

namespace quorvel::auth {
namespace {

// What became of a wait for another holder's login.
struct WaitOutcome {
  std::optional<Tokens> tokens;  // the login's result, when there is one
  bool take_over = false;        // the holder died or left nothing we take: try the lock again
};

// What a record must have for a login to be done with it.
struct Need {
  // The scope tokens its scope must carry; none for a first login, which
  // takes any record.
  std::optional<std::string> scope;
  // A token the server refused: a record still holding it is not taken.
  std::optional<std::string_view> rejected;

  bool met_by(const Tokens& tokens) const {
    if (rejected && tokens.access_token == *rejected) return false;
    return !scope || scope_covers(tokens.scope.value_or(""), *scope);
  }
};

// The record's tokens through the normal token path: the stored ones while
// usable, else refreshed (serialised with every other refresh). None when
// neither gives a token, or the record does not meet `need`.
std::optional<Tokens> tokens_from_record(const ServerRecord& record, const Need& need) {
  auto tokens = record.load_tokens();
  if (!tokens || !need.met_by(*tokens)) return std::nullopt;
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
Result<WaitOutcome> wait_for_other_login(const ServerRecord& record, const Need& need,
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
    if (current && is_usable(*current, unix_now()) && need.met_by(*current)) {
      return WaitOutcome{std::move(current)};
    }
    if (released || current != seen) {
      if (auto tokens = tokens_from_record(record, need)) return WaitOutcome{std::move(tokens)};
      // The holder may have run a login that asked for less than this step-up
      // needs: the step-up decides for itself under the lock.
      if (released && need.scope) return WaitOutcome{std::nullopt, true};
      if (released) return fail("the login running in another process ended without authorizing");
      seen = std::move(current);
    }
    if (holder_dead) return WaitOutcome{std::nullopt, true};
    std::this_thread::sleep_for(kLoginPollInterval);
  }
}

// Runs `under_lock` holding the login lock, or waits for the login of the
// one who holds it until a record meets `need`.
template <typename UnderLock>
Result<Tokens> with_login_lock(const ServerRecord& record, const Need& need,
                               std::chrono::milliseconds wait_limit, UnderLock under_lock) {
  if (auto usable = record.usable_for_files(); !usable) return fail(usable.error());
  std::error_code error;
  make_private_directories(record.auth_dir(), error);
  if (error) return fail(error.message());

  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  while (true) {
    auto lock = FileLock::acquire(record.login_lock_file());
    if (!lock) return fail(lock.error());
    // The lock file goes when `lock` does, whatever the flow's outcome.
    if (*lock) return under_lock();
    auto waited = wait_for_other_login(record, need, deadline);
    if (!waited) return fail(waited.error());
    if (waited->tokens) return std::move(*waited->tokens);
  }
}

}  // namespace

Result<Tokens> interactive_login(const ServerRecord& record, const LoginOptions& options,
                                 std::chrono::milliseconds wait_limit) {
  log_login_needed(record, "no usable tokens are stored, or the login command asked for one");
  return with_login_lock(record, Need{}, wait_limit,
                         [&] { return run_browser_flow(record, options); });
}

bool StepUpHistory::begin(const std::string& asked, const std::string& client_id) {
  const std::lock_guard<std::mutex> held(lock_);
  if (last_asked_ && same_scope_set(*last_asked_, asked) && client_id == client_after_) {
    return false;
  }
  last_asked_ = asked;
  client_after_ = client_id;
  return true;
}

bool StepUpHistory::would_repeat(const std::string& asked, const std::string& client_id) {
  const std::lock_guard<std::mutex> held(lock_);
  return last_asked_ && same_scope_set(*last_asked_, asked) && client_id == client_after_;
}

void StepUpHistory::ended(const std::string& client_id) {
  const std::lock_guard<std::mutex> held(lock_);
  client_after_ = client_id;
}

Result<Tokens> step_up_login(const ServerRecord& record, std::string_view rejected,
                             const std::string& required, StepUpHistory& history,
                             const LoginOptions& options, std::chrono::milliseconds wait_limit) {
  // A scope no login should ask for is refused before anything is touched.
  if (!is_step_up_scope(required)) return fail(std::string(kInsufficientScope));
  const Need need{required, rejected};
  return with_login_lock(record, need, wait_limit, [&]() -> Result<Tokens> {
    // Decided from the record as it is now that no login can change it: the
    // login this one waited for may have done its work.
    if (auto tokens = tokens_from_record(record, need)) return std::move(*tokens);
    auto current = record.read_tokens();
    if (!current) return fail(current.error());
    const std::optional<std::string> granted = *current ? (*current)->scope : std::nullopt;
    if (*current && scope_covers(granted.value_or(""), required)) {
      return fail(std::string(kInsufficientScope));
    }
    // Every login registers a client of its own, so a record from another
    // client than the last step-up left means a login ran since (after a
    // 401, say) and may have dropped scopes: asking again is no loop.
    const std::string client = *current ? (*current)->client_id : std::string();
    std::optional<std::string> asked;
    const auto begin = [&](std::string set) -> Result<std::string> {
      // Whether it is too soon after the last step-up is only asked when a
      // login would otherwise run, and the start is only recorded then.
      if (options.step_up_spacing.count() > 0) {
        const std::filesystem::path stamp = record.step_up_stamp_file();
        if (history.would_repeat(set, client)) return fail(std::string(kInsufficientScope));
        auto claimed = claim_step_up(stamp, options.step_up_spacing);
        if (!claimed) return fail(claimed.error());
        if (!*claimed) return fail(std::string(kInsufficientScope));
      }
      if (!history.begin(set, client)) return fail(std::string(kInsufficientScope));
      asked = set;
      return set;
    };
    // A stepped-up record says what it was granted; any other record was
    // granted what a first login asks for, which discovery says.
    if (granted) {
      if (auto set = begin(scope_union(*granted, required)); !set) return fail(set.error());
    }
    log_login_needed(record, "the server asked for scope `" + required + "`");
    auto login = run_browser_flow(record, options, [&](const std::optional<std::string>& first) {
      return asked ? Result<std::string>(*asked) : begin(scope_union(first.value_or(""), required));
    });
    if (asked) history.ended(login ? login->client_id : client);
    return login;
  });
}

}  // namespace quorvel::auth
