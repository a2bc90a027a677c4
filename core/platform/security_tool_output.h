// Reading what `security find-generic-password -w` prints on macOS.
//
// The tool prints an item's data as text only while every byte is printable
// ASCII; data with any other byte (UTF-8 text included) comes out as one run
// of hex digits instead. Token records may hold non-ASCII text, so the hex
// form must be turned back into the bytes that were stored. Kept apart from
// the macOS file so the rule is tested on every system.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::platform::keychain {

// The item's data from the tool's standard output: the bytes a hex-only
// output stands for, else the output unchanged. A record always starts with
// "{", which is never a hex digit, so the two forms cannot be confused.
std::string data_from_security_tool_output(std::string_view output);

}  // namespace quorvel::platform::keychain
