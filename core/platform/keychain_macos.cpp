// The keychain on macOS: the user's login keychain.
//
// Find and delete run /usr/bin/security, which searches the user's keychain
// list the way the rest of the product does; add-or-update goes through the
// keychain services interface so the data travels in memory, never in an
// argument list.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/descriptor.h"
#include "core/platform/keychain.h"
#include "core/platform/security_tool_output.h"

extern char** environ;

namespace quorvel::platform::keychain {
namespace {

constexpr const char* kSecurityTool = "/usr/bin/security";

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

struct ToolOutcome {
  bool succeeded = false;  // started and exited with status 0
  std::string output;      // standard output, when captured
};

// Runs the security tool with `arguments`: standard input empty, standard
// error discarded, standard output captured when `capture_output`.
ToolOutcome run_security_tool(const std::vector<std::string>& arguments, bool capture_output) {
  ToolOutcome outcome;
  int pipe_ends[2] = {-1, -1};
  if (capture_output && ::pipe(pipe_ends) != 0) return outcome;
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture_output) {
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Every other descriptor of ours (other threads' pipes included) stays
  // out of the child.
  SpawnAttributes attributes;
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_CLOEXEC_DEFAULT);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kSecurityTool));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  if (posix_spawn(&child, kSecurityTool, actions.get(), attributes.get(), argv.data(), environ) !=
      0) {
    return outcome;
  }
  write_end.reset();
  if (capture_output) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n > 0) {
        outcome.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  outcome.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

struct CFReleaser {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <class T>
using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

CFPtr<CFStringRef> make_string(std::string_view text) {
  return CFPtr<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

}  // namespace

std::optional<std::string> find_generic_password(std::string_view service,
                                                 std::string_view account) {
  ToolOutcome found = run_security_tool(
      {"find-generic-password", "-s", std::string(service), "-a", std::string(account), "-w"},
      /*capture_output=*/true);
  if (!found.succeeded) return std::nullopt;
  return data_from_security_tool_output(found.output);
}

bool add_or_update_generic_password(std::string_view service, std::string_view account,
                                    std::string_view data) {
  const auto service_text = make_string(service);
  const auto account_text = make_string(account);
  if (service_text == nullptr || account_text == nullptr) return false;
  const CFPtr<CFDataRef> value(CFDataCreate(kCFAllocatorDefault,
                                            reinterpret_cast<const UInt8*>(data.data()),
                                            static_cast<CFIndex>(data.size())));
  const CFPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  const CFPtr<CFMutableDictionaryRef> update(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  if (value == nullptr || query == nullptr || update == nullptr) return false;

  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, service_text.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, account_text.get());
  CFDictionarySetValue(update.get(), kSecValueData, value.get());

  const OSStatus updated = SecItemUpdate(query.get(), update.get());
  if (updated != errSecItemNotFound) return updated == errSecSuccess;
  CFDictionarySetValue(query.get(), kSecValueData, value.get());
  return SecItemAdd(query.get(), nullptr) == errSecSuccess;
}

bool delete_generic_password(std::string_view service, std::string_view account) {
  return run_security_tool(
             {"delete-generic-password", "-s", std::string(service), "-a", std::string(account)},
             /*capture_output=*/false)
      .succeeded;
}

}  // namespace quorvel::platform::keychain
