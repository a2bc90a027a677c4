// The record the store tests save, read back and remove: small, and in the
// shape of a real one.
#pragma once

namespace quorvel::bridge::session {

inline constexpr const char* kRecord =
    R"({"access_token":"t","resource":"https://example.test/mcp"})";

}  // namespace quorvel::bridge::session
