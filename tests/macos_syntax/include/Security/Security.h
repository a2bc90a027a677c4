// Our own declarations of the few Security framework items the macOS sources
// and their test use, written from Apple's documentation (keychain services:
// keychain items, keychains, result codes). Not a copy of any Apple header;
// never part of a build. The functions Apple documents as deprecated are
// marked so here too, so that the check catches a call outside the code's
// narrow allowance for them.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <Security/AuthSession.h>

#define QUORVEL_DECLARED_DEPRECATED __attribute__((deprecated))

extern "C" {

typedef struct __SecKeychain* SecKeychainRef;

enum {
  errSecSuccess = 0,
  errSecDuplicateItem = -25299,
  errSecItemNotFound = -25300,
  errSecInteractionNotAllowed = -25308,
};

// Item classes, attributes, search and return keys.
extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassGenericPassword;
extern const CFStringRef kSecAttrService;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecValueData;
extern const CFStringRef kSecReturnData;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitOne;
extern const CFStringRef kSecMatchSearchList;
extern const CFStringRef kSecUseKeychain;

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);
OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result);
OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributesToUpdate);
OSStatus SecItemDelete(CFDictionaryRef query);

// Keychains as files, and the process-wide switch for dialogs.
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainSetUserInteractionAllowed(Boolean state);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainOpen(const char* pathName,
                                                     SecKeychainRef* keychain);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainCreate(const char* pathName, UInt32 passwordLength,
                                                       const void* password, Boolean promptUser,
                                                       void* initialAccess,
                                                       SecKeychainRef* keychain);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainDelete(SecKeychainRef keychainOrArray);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainLock(SecKeychainRef keychain);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainUnlock(SecKeychainRef keychain,
                                                       UInt32 passwordLength, const void* password,
                                                       Boolean usePassword);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainCopySearchList(CFArrayRef* searchList);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainSetSearchList(CFArrayRef searchList);
QUORVEL_DECLARED_DEPRECATED OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain);

}  // extern "C"
