#include "core/http/request_headers.h"

#include <algorithm>

#include "core/http/header_text.h"

namespace quorvel::http {
namespace {

bool is_valid_name(std::string_view name) {
  return !name.empty() &&
         name.find_first_of(std::string_view(":\r\n \t\0", 6)) == std::string_view::npos;
}

bool is_valid_value(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

bool has_header(const Request& request, std::string_view name) {
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const Header& header) { return header_name_equals(header.name, name); });
}

Result<std::vector<std::string>> curl_header_lines(const Request& request) {
  std::vector<std::string> lines;
  lines.reserve(request.headers.size() + 3);
  std::size_t total = 0;
  for (const Header& header : request.headers) {
    if (!is_valid_name(header.name)) return fail("invalid header name \"" + header.name + "\"");
    if (!is_valid_value(header.value)) {
      return fail("invalid value for header \"" + header.name + "\"");
    }
    if (header.value.size() > kMaxHeaderValueBytes) {
      return fail("the value of header \"" + header.name + "\" is " +
                  std::to_string(header.value.size()) + " bytes, more than the " +
                  std::to_string(kMaxHeaderValueBytes) + " a header may have");
    }
    total += header.name.size() + header.value.size() + 4;
    if (total > kMaxHeaderBytes) {
      return fail("the headers are more than the " + std::to_string(kMaxHeaderBytes) +
                  " bytes a request may have");
    }
    // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
    lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!has_header(request, "Expect")) lines.emplace_back("Expect:");
  if (request.payload() && !has_header(request, "Content-Type")) {
    lines.emplace_back("Content-Type:");
  }
  if (has_header(request, "Range") && !has_header(request, "Accept-Encoding")) {
    lines.emplace_back("Accept-Encoding:");
  }
  return lines;
}

}  // namespace quorvel::http
