// Scope values as sets: the space-separated lists of OAuth scope tokens that
// token answers, records and challenges carry. Tokens are compared exactly
// (scope tokens are case-sensitive); runs of spaces separate like one.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::auth {

// Every token of `first`, then every token of `second` not in `first`, each
// once, in that order, joined with one space ("" when both are empty).
std::string scope_union(std::string_view first, std::string_view second);

// Every token of `required` is a token of `granted`.
bool scope_covers(std::string_view granted, std::string_view required);

// `a` and `b` name the same tokens, whatever their order and repetitions.
bool same_scope_set(std::string_view a, std::string_view b);

}  // namespace quorvel::auth
