// The keychain seam on macOS against the real Security framework, confined to
// a throw-away keychain file that this test creates in a scratch directory and
// deletes again. The user's keychains are never read or written, and the test
// checks that their search list and default keychain end as they began.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/keychain.h"
#include "core/platform/keychain_macos.h"
#include "tests/unit/support/scratch_dir.h"

// Keychain files can only be created, locked and deleted through the older
// keychain interface, which Apple marks deprecated.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace quorvel::platform::keychain {
namespace {

constexpr std::string_view kService = "Quorvel MCP";
constexpr std::string_view kPassword = "throw-away";

// Owns one Core Foundation reference.
template <class T>
class Held {
 public:
  Held() = default;
  explicit Held(T object) : object_(object) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (object_ != nullptr) CFRelease(object_);
  }
  T get() const { return object_; }
  T* out() { return &object_; }

 private:
  T object_ = nullptr;
};

bool same(CFTypeRef first, CFTypeRef second) {
  if (first == nullptr || second == nullptr) return first == second;
  return CFEqual(first, second);
}

class MacKeychainTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::unsetenv("QUORVEL_NO_KEYCHAIN");
    // Nothing here may ever show a dialog, the set-up included.
    SecKeychainSetUserInteractionAllowed(false);
    scratch_ = new quorvel::testing::ScratchDir;
    ASSERT_EQ(SecKeychainCopySearchList(search_list_before_.out()), errSecSuccess);
    // A user without a default keychain is fine: the answer is then none.
    SecKeychainCopyDefault(default_before_.out());

    path_ = (scratch_->path() / "throw-away.keychain").native();
    ASSERT_EQ(SecKeychainCreate(path_.c_str(), static_cast<UInt32>(kPassword.size()),
                                kPassword.data(), false, nullptr, keychain_.out()),
              errSecSuccess);
    // Creating a keychain may add it to the user's search list; the list is
    // put back at once, and the seam reaches the file by its path alone.
    Held<CFArrayRef> now;
    if (SecKeychainCopySearchList(now.out()) == errSecSuccess &&
        !same(now.get(), search_list_before_.get())) {
      ASSERT_EQ(SecKeychainSetSearchList(search_list_before_.get()), errSecSuccess);
    }
    ASSERT_TRUE(confine_to_keychain_file(path_));
    confined_ = true;
  }

  static void TearDownTestSuite() {
    if (keychain_.get() != nullptr) EXPECT_EQ(SecKeychainDelete(keychain_.get()), errSecSuccess);
    Held<CFArrayRef> after;
    ASSERT_EQ(SecKeychainCopySearchList(after.out()), errSecSuccess);
    EXPECT_TRUE(same(after.get(), search_list_before_.get())) << "the search list changed";
    Held<SecKeychainRef> default_after;
    SecKeychainCopyDefault(default_after.out());
    EXPECT_TRUE(same(default_after.get(), default_before_.get())) << "the default keychain changed";
    delete scratch_;
  }

  // Without the throw-away keychain every operation would reach the user's
  // own keychains: then no case runs.
  void SetUp() override { ASSERT_TRUE(confined_) << "the throw-away keychain could not be set up"; }

  void TearDown() override {
    if (!confined_) return;
    for (const char* account : {"server-a", "server-b"}) delete_generic_password(kService, account);
  }

  static inline bool confined_ = false;
  static inline quorvel::testing::ScratchDir* scratch_ = nullptr;
  static inline std::string path_;
  static inline Held<CFArrayRef> search_list_before_;
  static inline Held<SecKeychainRef> default_before_;
  static inline Held<SecKeychainRef> keychain_;
};

TEST_F(MacKeychainTest, StoredDataComesBackByteForByte) {
  const char* cases[] = {
      "{\"access_token\":\"a\"}",
      "with trailing newline and spaces\n  ",
      "non-ASCII: \xc3\xa9\xe2\x82\xac \xf0\x9f\x94\x91",
      "",
  };
  for (const char* data : cases) {
    SCOPED_TRACE(data);
    ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", data));
    EXPECT_EQ(find_generic_password(kService, "server-a"), std::optional<std::string>(data));
  }
}

TEST_F(MacKeychainTest, UpdateReplacesAndItemsStayApart) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "first"));
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "second"));
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-b", "for b"));
  EXPECT_EQ(find_generic_password(kService, "server-a"), "second");
  EXPECT_EQ(find_generic_password(kService, "server-b"), "for b");
  EXPECT_EQ(find_generic_password("Another Service", "server-a"), std::nullopt);
  EXPECT_EQ(find_generic_password(kService, "server-c"), std::nullopt);
}

TEST_F(MacKeychainTest, DeleteRemovesTheItemOnce) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "data"));
  EXPECT_TRUE(delete_generic_password(kService, "server-a"));
  EXPECT_EQ(find_generic_password(kService, "server-a"), std::nullopt);
  EXPECT_FALSE(delete_generic_password(kService, "server-a"));
}

TEST_F(MacKeychainTest, AnAccountThatIsNotUtf8IsRefused) {
  const std::string account = "bad \xff";
  EXPECT_FALSE(add_or_update_generic_password(kService, account, "data"));
  EXPECT_EQ(find_generic_password(kService, account), std::nullopt);
  EXPECT_FALSE(delete_generic_password(kService, account));
}

TEST_F(MacKeychainTest, TheEnvironmentSwitchKeepsTheKeychainOut) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "kept"));
  ::setenv("QUORVEL_NO_KEYCHAIN", "1", 1);
  const auto found = find_generic_password(kService, "server-a");
  const bool saved = add_or_update_generic_password(kService, "server-a", "while off");
  const bool deleted = delete_generic_password(kService, "server-a");
  ::unsetenv("QUORVEL_NO_KEYCHAIN");
  EXPECT_EQ(found, std::nullopt);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(find_generic_password(kService, "server-a"), "kept");
}

// A locked keychain would show an unlock dialog unless the seam turned
// dialogs off; here every operation must fail at once instead.
TEST_F(MacKeychainTest, LockedKeychainRefusesWithoutPrompting) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "before the lock"));
  ASSERT_EQ(SecKeychainLock(keychain_.get()), errSecSuccess);
  EXPECT_EQ(find_generic_password(kService, "server-a"), std::nullopt);
  EXPECT_FALSE(add_or_update_generic_password(kService, "server-a", "after the lock"));
  EXPECT_FALSE(add_or_update_generic_password(kService, "server-b", "new item"));
  EXPECT_FALSE(delete_generic_password(kService, "server-a"));
  ASSERT_EQ(SecKeychainUnlock(keychain_.get(), static_cast<UInt32>(kPassword.size()),
                              kPassword.data(), true),
            errSecSuccess);
  EXPECT_EQ(find_generic_password(kService, "server-a"), "before the lock");
}

}  // namespace
}  // namespace quorvel::platform::keychain
