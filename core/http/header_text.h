// Small text helpers for header names and values.
#pragma once

#include <string_view>

namespace quorvel::http {

// True when two header names are equal without regard to ASCII case.
bool header_name_equals(std::string_view a, std::string_view b);

// `value` without spaces, tabs, CR and LF at both ends: the white space HTTP
// allows around a header value. (Values are bytes, not necessarily UTF-8, so
// utf8::trim does not apply.)
std::string_view trim_header_value(std::string_view value);

// True when `value` holds only tabs and visible ASCII (spaces included): a
// header value a server sent that may be read as text, stored, and sent back
// in a header of our own.
bool is_visible_header_value(std::string_view value);

}  // namespace quorvel::http
