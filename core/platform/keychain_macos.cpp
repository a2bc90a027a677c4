// The keychain on macOS: the user's default keychain list (normally the login
// keychain), through the Security framework's item interface, in this
// process. No child process is started and the data travels in memory only.
//
// Before the first call the process turns keychain dialogs off, so that a
// locked keychain, an item whose access list does not name this program (one
// an earlier, differently signed build created) or any other condition that
// would ask the user fails with an error instead. Every error is a refusal.
#include "core/platform/keychain_macos.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/platform/keychain.h"

namespace quorvel::platform::keychain {
namespace {

struct CFReleaser {
  void operator()(CFTypeRef object) const { CFRelease(object); }
};
template <class T>
using CFPtr = std::unique_ptr<std::remove_pointer_t<T>, CFReleaser>;

// The keychain-wide switches live in the older keychain interface, which
// Apple marks deprecated; the item interface has no switch of its own that
// holds for file-based keychains.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

// Process-wide and kept for the life of the process: nothing in this program
// may ever make the keychain ask the user.
void disallow_user_interaction_once() {
  static std::once_flag once;
  std::call_once(once, [] { SecKeychainSetUserInteractionAllowed(false); });
}

// The one keychain every operation is confined to, when a test asked for one;
// none means the user's default keychain list.
class ConfinedKeychain {
 public:
  bool open(const std::string& path) {
    SecKeychainRef opened = nullptr;
    if (SecKeychainOpen(path.c_str(), &opened) != errSecSuccess || opened == nullptr) return false;
    const std::lock_guard lock(mutex_);
    keychain_.reset(opened);
    return true;
  }

  // A new reference, released by the caller's holder; null when unconfined.
  CFPtr<SecKeychainRef> get() const {
    const std::lock_guard lock(mutex_);
    if (keychain_ == nullptr) return nullptr;
    CFRetain(keychain_.get());
    return CFPtr<SecKeychainRef>(keychain_.get());
  }

 private:
  mutable std::mutex mutex_;
  CFPtr<SecKeychainRef> keychain_;
};

ConfinedKeychain& confined_keychain() {
  static ConfinedKeychain keychain;
  return keychain;
}

CFPtr<CFStringRef> make_string(std::string_view text) {
  return CFPtr<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

CFPtr<CFMutableDictionaryRef> make_dictionary() {
  return CFPtr<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// Which side of the item interface a dictionary is for: a search (find,
// update, delete) or the attributes of a new item.
enum class Use { kSearch, kAdd };

// The dictionary naming the item of `service` and `account`, confined to the
// test's keychain when there is one; null when the keychain is off, a text
// is not UTF-8 or memory ran out.
CFPtr<CFMutableDictionaryRef> item_dictionary(std::string_view service, std::string_view account,
                                              Use use) {
  if (turned_off_by_environment()) return nullptr;
  disallow_user_interaction_once();
  const auto service_text = make_string(service);
  const auto account_text = make_string(account);
  auto dictionary = make_dictionary();
  if (service_text == nullptr || account_text == nullptr || dictionary == nullptr) return nullptr;
  CFDictionarySetValue(dictionary.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(dictionary.get(), kSecAttrService, service_text.get());
  CFDictionarySetValue(dictionary.get(), kSecAttrAccount, account_text.get());
  if (const auto keychain = confined_keychain().get()) {
    if (use == Use::kAdd) {
      CFDictionarySetValue(dictionary.get(), kSecUseKeychain, keychain.get());
    } else {
      const void* only[] = {keychain.get()};
      const CFPtr<CFArrayRef> list(
          CFArrayCreate(kCFAllocatorDefault, only, 1, &kCFTypeArrayCallBacks));
      if (list == nullptr) return nullptr;
      CFDictionarySetValue(dictionary.get(), kSecMatchSearchList, list.get());
    }
  }
  return dictionary;
}

#pragma clang diagnostic pop

CFPtr<CFDataRef> make_data(std::string_view bytes) {
  return CFPtr<CFDataRef>(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size())));
}

}  // namespace

std::optional<std::string> find_generic_password(std::string_view service,
                                                 std::string_view account) {
  const auto query = item_dictionary(service, account, Use::kSearch);
  if (query == nullptr) return std::nullopt;
  CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef result = nullptr;
  if (SecItemCopyMatching(query.get(), &result) != errSecSuccess || result == nullptr) {
    return std::nullopt;
  }
  const CFPtr<CFTypeRef> owned(result);
  if (CFGetTypeID(result) != CFDataGetTypeID()) return std::nullopt;
  const auto data = static_cast<CFDataRef>(result);
  const CFIndex length = CFDataGetLength(data);
  if (length <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                     static_cast<std::size_t>(length));
}

bool add_or_update_generic_password(std::string_view service, std::string_view account,
                                    std::string_view data) {
  const auto search = item_dictionary(service, account, Use::kSearch);
  const auto item = item_dictionary(service, account, Use::kAdd);
  const auto value = make_data(data);
  const auto change = make_dictionary();
  if (search == nullptr || item == nullptr || value == nullptr || change == nullptr) return false;
  CFDictionarySetValue(change.get(), kSecValueData, value.get());
  CFDictionarySetValue(item.get(), kSecValueData, value.get());

  // Update first (the usual case once logged in); add when there is no item.
  // Another process may add the item between the two: then update again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const OSStatus updated = SecItemUpdate(search.get(), change.get());
    if (updated != errSecItemNotFound) return updated == errSecSuccess;
    const OSStatus added = SecItemAdd(item.get(), nullptr);
    if (added != errSecDuplicateItem) return added == errSecSuccess;
  }
  return false;
}

bool delete_generic_password(std::string_view service, std::string_view account) {
  const auto query = item_dictionary(service, account, Use::kSearch);
  if (query == nullptr) return false;
  return SecItemDelete(query.get()) == errSecSuccess;
}

bool confine_to_keychain_file(const std::string& path) {
  disallow_user_interaction_once();
  return confined_keychain().open(path);
}

}  // namespace quorvel::platform::keychain
