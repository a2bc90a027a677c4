#include "src/auth/login/scope_set.h"

#include <algorithm>
#include <vector>

namespace quorvel::auth {
namespace {

// The tokens of `scope` in order, repetitions kept.
std::vector<std::string_view> tokens_of(std::string_view scope) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  while (pos < scope.size()) {
    const std::size_t start = scope.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(scope.find(' ', start), scope.size());
    tokens.push_back(scope.substr(start, end - start));
    pos = end;
  }
  return tokens;
}

bool contains(const std::vector<std::string_view>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

}  // namespace

std::string scope_union(std::string_view first, std::string_view second) {
  std::vector<std::string_view> joined;
  for (const std::string_view scope : {first, second}) {
    for (const std::string_view token : tokens_of(scope)) {
      if (!contains(joined, token)) joined.push_back(token);
    }
  }
  std::string out;
  for (const std::string_view token : joined) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

bool scope_covers(std::string_view granted, std::string_view required) {
  const auto have = tokens_of(granted);
  const auto need = tokens_of(required);
  return std::all_of(need.begin(), need.end(),
                     [&](std::string_view token) { return contains(have, token); });
}

bool same_scope_set(std::string_view a, std::string_view b) {
  return scope_covers(a, b) && scope_covers(b, a);
}

}  // namespace quorvel::auth
