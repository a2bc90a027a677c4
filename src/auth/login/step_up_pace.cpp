#include "src/auth/login/step_up_pace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "core/base/descriptor.h"
#include "core/base/file_io.h"

namespace quorvel::auth {
namespace {

// RFC 6749's scope-token characters: %x21 / %x23-5B / %x5D-7E.
bool is_scope_character(char c) { return c >= 0x21 && c <= 0x7e && c != '"' && c != '\\'; }

Failure cannot_record(const std::filesystem::path& stamp, const std::string& why) {
  return fail("cannot record the step-up " + stamp.string() + ": " + why);
}

}  // namespace

bool is_step_up_scope(std::string_view required) {
  if (required.size() > kMaxStepUpScopeBytes) return false;
  bool any_token = false;
  for (const char c : required) {
    if (c == ' ') continue;
    if (!is_scope_character(c)) return false;
    any_token = true;
  }
  return any_token;
}

Result<bool> claim_step_up(const std::filesystem::path& stamp, std::chrono::seconds spacing) {
  // Never through a link, and never waiting on whatever else is there.
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd fd(::open(stamp.c_str(), kFlags));
  if (!fd.valid() && errno == ENOENT) {
    // The first step-up here: made now, so made when it started.
    UniqueFd made(::open(stamp.c_str(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR));
    if (made.valid()) return true;
    // Made by someone else meanwhile: judged as found.
    if (errno == EEXIST) fd = UniqueFd(::open(stamp.c_str(), kFlags));
  }
  if (!fd.valid()) return cannot_record(stamp, system_error_text(errno));
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) return cannot_record(stamp, system_error_text(errno));
  if (!S_ISREG(facts.st_mode)) return cannot_record(stamp, "not a regular file");
  const std::time_t now = std::time(nullptr);
  const std::time_t last = facts.st_mtime;
  // A stamp from the future (a clock set back) holds nothing back for
  // longer than one spacing.
  if (last <= now + spacing.count() && now - last < spacing.count()) return false;
  if (::futimens(fd.get(), nullptr) != 0) return cannot_record(stamp, system_error_text(errno));
  return true;
}

}  // namespace quorvel::auth
