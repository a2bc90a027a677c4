// Our own declarations of the security session query the macOS opener uses,
// written from Apple's documentation (Authorization Services: SessionGetInfo
// and its attribute bits). Not a copy of any Apple header; never part of a
// build.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

extern "C" {

typedef UInt32 SecuritySessionId;
typedef UInt32 SessionAttributeBits;

enum : SecuritySessionId {
  noSecuritySession = 0,
  callerSecuritySession = static_cast<SecuritySessionId>(-1),
};

enum : SessionAttributeBits {
  sessionIsRoot = 0x0001,
  sessionHasGraphicAccess = 0x0010,
  sessionHasTTY = 0x0020,
  sessionIsRemote = 0x1000,
};

enum { errSessionSuccess = 0 };

OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* sessionId,
                        SessionAttributeBits* attributes);

}  // extern "C"
