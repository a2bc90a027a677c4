// The user's login keychain, reduced to the three things the session store
// needs: find, add-or-update and delete of one generic-password item named by
// a service and an account.
//
// "Refused" covers every way the keychain can fail to help: no keychain
// service reachable, a locked keychain, access denied, an item that is not
// there. None of these is an error to report; callers fall back to their own
// storage. A refusal is cheap (a few milliseconds at most): the store asks the
// keychain before every upstream request.
//
// No operation ever shows a prompt or unlock dialog, and the item's data never
// appears in any process's argument list.
//
// With QUORVEL_NO_KEYCHAIN set to a non-empty value in the environment, every
// operation refuses at once without reaching any keychain: the session store
// then keeps its records in its file only. The test suites run this way, so
// that they never read or write the keychain of the machine they run on.
//
// Threads: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform::keychain {

// The data of the item, byte for byte as the keychain hands it out; none when
// there is no such item or the keychain refuses.
std::optional<std::string> find_generic_password(std::string_view service,
                                                 std::string_view account);

// Stores `data` as the item's data, creating the item when there is none.
// True when the keychain now holds `data`.
bool add_or_update_generic_password(std::string_view service, std::string_view account,
                                    std::string_view data);

// Removes the item. True when an item was removed.
bool delete_generic_password(std::string_view service, std::string_view account);

// True when QUORVEL_NO_KEYCHAIN asks for no keychain at all (see above). Read
// on every call, so a test may set and clear it.
bool turned_off_by_environment();

}  // namespace quorvel::platform::keychain
