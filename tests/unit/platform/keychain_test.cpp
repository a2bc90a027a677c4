// The keychain seam against a real Secret Service: a GNOME Keyring started for
// the test run by with_keyring.sh. Items are cross-checked with secret-tool.
#include "core/platform/keychain.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/unit/support/keyring_tool.h"

namespace quorvel::platform::keychain {
namespace {

using testing::default_collection_locked;
using testing::keyring_clear;
using testing::keyring_count;
using testing::keyring_lookup;
using testing::keyring_store;
using testing::lock_default_collection;

// The keyring_* helpers take only an account, so the cross-checks work only while those helpers
// and this service name address the same items.
constexpr std::string_view kService = "Quorvel MCP";

// The tests share one real keyring, and an item left behind by one would be seen by the next.
class KeychainTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no keychain call runs without a
  // keyring. TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(testing::keyring_available())
        << "run through tests/keyring/with_keyring.sh (needs a session bus with a keyring)";
  }
  // Runs even when an ASSERT ended the body early. A test that stores under another account name
  // must add it to this list, or its item outlives the test.
  void TearDown() override {
    for (const char* account : {"server-a", "server-b"}) keyring_clear(account);
  }
};

TEST_F(KeychainTest, StoredDataComesBackByteForByte) {
  // The non-ASCII case holds UTF-8 sequences of two, three and four bytes. The trailing newline
  // and spaces would expose trimming on either the way in or the way out.
  const char* cases[] = {
      "{\"access_token\":\"a\"}",
      "with trailing newline and spaces\n  ",
      "non-ASCII: \xc3\xa9\xe2\x82\xac \xf0\x9f\x94\x91",
      "",
  };
  for (const char* data : cases) {
    SCOPED_TRACE(data);
    // The account stays the same throughout, so the first pass creates the item and the later ones
    // overwrite it.
    ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", data));
    EXPECT_EQ(find_generic_password(kService, "server-a"), std::optional<std::string>(data));
    // Read through the separate tool as well: an encoding that add applied and find undid would
    // pass the check above but not this one.
    EXPECT_EQ(keyring_lookup("server-a"), std::optional<std::string>(data));
  }
}

TEST_F(KeychainTest, UpdateReplacesTheDataOfTheOneItem) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "first"));
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "second"));
  EXPECT_EQ(find_generic_password(kService, "server-a"), "second");
  // Finding "second" does not prove that "first" is gone; the count does.
  EXPECT_EQ(keyring_count("server-a"), 1);
}

TEST_F(KeychainTest, ItemsOfDifferentAccountsAreSeparate) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "for a"));
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-b", "for b"));
  EXPECT_EQ(find_generic_password(kService, "server-a"), "for a");
  EXPECT_EQ(find_generic_password(kService, "server-b"), "for b");
  // The account exists, but under kService, so a match needs the service as well as the account.
  EXPECT_EQ(find_generic_password("Another Service", "server-a"), std::nullopt);
}

TEST_F(KeychainTest, FindsAndUpdatesItemsOtherProgramsStored) {
  ASSERT_TRUE(keyring_store("server-a", "stored elsewhere"));
  EXPECT_EQ(find_generic_password(kService, "server-a"), "stored elsewhere");
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "ours now"));
  EXPECT_EQ(keyring_lookup("server-a"), "ours now");
  // Still one item: the update took over the one stored from outside instead of adding its own
  // beside it.
  EXPECT_EQ(keyring_count("server-a"), 1);
}

TEST_F(KeychainTest, DeleteAnswersWhetherAnItemWasRemoved) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "data"));
  EXPECT_TRUE(delete_generic_password(kService, "server-a"));
  EXPECT_EQ(find_generic_password(kService, "server-a"), std::nullopt);
  EXPECT_EQ(keyring_lookup("server-a"), std::nullopt);
  // With the item already gone, the same call answers false, so false can also mean that there was
  // nothing to delete.
  EXPECT_FALSE(delete_generic_password(kService, "server-a"));
}

TEST_F(KeychainTest, AccountsThatCannotBeAttributesAreRefused) {
  // The length is needed: built from the bare literal, the string would end at the NUL and be the
  // acceptable account "a".
  const std::string with_nul("a\0b", 3);
  // The byte 0xFF occurs nowhere in valid UTF-8.
  const std::string not_utf8 = "bad \xff";
  for (const std::string& account : {with_nul, not_utf8}) {
    EXPECT_FALSE(add_or_update_generic_password(kService, account, "data"));
    EXPECT_EQ(find_generic_password(kService, account), std::nullopt);
    EXPECT_FALSE(delete_generic_password(kService, account));
  }
}

TEST_F(KeychainTest, TheEnvironmentSwitchKeepsTheKeychainOut) {
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "kept"));
  for (const char* value : {"1", "yes"}) {
    SCOPED_TRACE(value);
    ::setenv("QUORVEL_NO_KEYCHAIN", value, 1);
    // The lookup comes before the delete, so an empty answer cannot be the result of the item
    // having been removed.
    const auto found = find_generic_password(kService, "server-a");
    const bool saved = add_or_update_generic_password(kService, "server-b", "while off");
    const bool deleted = delete_generic_password(kService, "server-a");
    ::unsetenv("QUORVEL_NO_KEYCHAIN");
    EXPECT_EQ(found, std::nullopt);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(deleted);
  }
  // Set but empty, the variable asks for nothing.
  ::setenv("QUORVEL_NO_KEYCHAIN", "", 1);
  EXPECT_EQ(find_generic_password(kService, "server-a"), "kept");
  ::unsetenv("QUORVEL_NO_KEYCHAIN");
  // Asked from outside, the keyring confirms that the refused calls had no effect: the delete left
  // this item, and the save created none for server-b.
  EXPECT_EQ(keyring_lookup("server-a"), "kept");
  EXPECT_EQ(keyring_lookup("server-b"), std::nullopt);
}

// Runs in a keyring of its own (see CMakeLists.txt): a locked collection
// cannot be unlocked again without a prompt.
TEST_F(KeychainTest, LockedKeyringRefusesWithoutPrompting) {
  // The item has to exist before the lock; otherwise the failed lookup and delete below would only
  // show that nothing was stored.
  ASSERT_TRUE(add_or_update_generic_password(kService, "server-a", "before the lock"));
  ASSERT_TRUE(lock_default_collection());
  ASSERT_TRUE(default_collection_locked());

  EXPECT_EQ(find_generic_password(kService, "server-a"), std::nullopt);
  EXPECT_FALSE(add_or_update_generic_password(kService, "server-a", "after the lock"));
  // The call before this one would update an existing item, this one would create a new one; both
  // must be refused.
  EXPECT_FALSE(add_or_update_generic_password(kService, "server-b", "new item"));
  EXPECT_FALSE(delete_generic_password(kService, "server-a"));
  // Nothing asked for an unlock along the way.
  EXPECT_TRUE(default_collection_locked());
}

}  // namespace
}  // namespace quorvel::platform::keychain
