/*
 * Picks the document URL a login may use as its client id and checks its form.
 * client_metadata_url_for only chooses between the configured and the built-in URL;
 * check_client_metadata_url judges the text and fetches nothing. The two do not call each other,
 * so a chosen URL is unchecked until it is passed to the second.
 */
#include "src/auth/login/client_metadata_document.h"

#include "core/base/utf8.h"
#include "src/auth/login/endpoint_rule.h"

namespace quorvel::auth {
namespace {

// Whether a path segment of `path` (which starts with '/') is "." or "..".
bool has_dot_segment(std::string_view path) {
  while (!path.empty()) {
    // Holds on each round because the cut at the end of the loop stops just before the next '/'.
    // For "/a/../b" the segments read are "a" and then "..", which ends the search.
    path.remove_prefix(1);  // the '/'
    const std::size_t end = path.find('/');
    const std::string_view segment = path.substr(0, end);
    if (segment == "." || segment == "..") return true;
    if (end == std::string_view::npos) break;
    path.remove_prefix(end);
  }
  return false;
}

}  // namespace

std::optional<std::string> client_metadata_url_for(const std::optional<std::string>& configured) {
  // A configured value wins even when it is empty, which then yields none instead of the built-in
  // URL.
  std::string url = configured ? *configured : std::string(built_in_client_metadata_url());
  if (url.empty()) return std::nullopt;
  return url;
}

Status check_client_metadata_url(std::string_view url) {
  const auto refuse = [&] {
    return fail("the client_metadata_url " + utf8::quote(url) +
                " must be an https URL with a path");
  };
  if (!is_allowed_endpoint(url)) return refuse();
  const std::size_t authority = url.find("://") + 3;
  const std::size_t path = url.find_first_of("/?#", authority);
  // Whichever delimiter comes first ends the authority, so in "host?x=/y" the '/' belongs to the
  // query and the URL has no path.
  if (path == std::string_view::npos || url[path] != '/') return refuse();
  // Only the authority is searched: an '@' later in the path or query is allowed.
  if (url.substr(authority, path - authority).find('@') != std::string_view::npos) return refuse();
  if (url.find('#') != std::string_view::npos) return refuse();
  const std::string_view rest = url.substr(path);
  // The query is cut off first, so "/?a=1" is still refused as the bare "/", and dots within a
  // query do not count as segments.
  const std::string_view path_only = rest.substr(0, rest.find('?'));
  if (path_only == "/" || has_dot_segment(path_only)) return refuse();
  return Ok{};
}

}  // namespace quorvel::auth
