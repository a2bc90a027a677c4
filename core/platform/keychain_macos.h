// What only the macOS keychain has besides the seam of keychain.h.
#pragma once

#include <string>

namespace quorvel::platform::keychain {

// Confines every later operation of this process to the keychain file at
// `path` (opened, never created), in place of the user's default keychain
// list: for the test of the macOS keychain, which creates a throw-away
// keychain, points the seam at it and deletes it afterwards, never touching
// the user's own. False when the file cannot be opened. The program itself
// never calls it.
bool confine_to_keychain_file(const std::string& path);

}  // namespace quorvel::platform::keychain
