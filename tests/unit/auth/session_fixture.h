// A test's own data directory with an AuthSession for server "server" on the
// file store, and records whose token endpoint the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/bridge/session/store.h"
#include "core/paths/paths.h"
#include "src/auth/auth_session.h"
#include "src/auth/tokens/token_expiry.h"
#include "src/auth/tokens/tokens.h"
#include "tests/unit/support/printers.h"
#include "tests/unit/support/scratch_dir.h"
#include "tests/unit/support/scratch_paths.h"

namespace quorvel::auth::testing {

using quorvel::testing::paths_under;

inline constexpr const char* kServerUrl = "http://127.0.0.1:9/mcp?a=\"b c\"";
inline constexpr const char* kNotAuthorized = "not authorized; run `quorvel-bridge login server`";

class SessionFixture : public ::testing::Test {
 protected:
  // A record holding "stored-token" and "refresh-1", issued by
  // `token_endpoint` to "client".
  static Tokens record(std::optional<std::uint64_t> expires_at,
                       const std::string& token_endpoint = "http://127.0.0.1:9/token") {
    Tokens tokens;
    tokens.access_token = "stored-token";
    tokens.refresh_token = "refresh-1";
    tokens.expires_at = expires_at;
    tokens.token_endpoint = token_endpoint;
    tokens.client_id = "client";
    tokens.resource = kServerUrl;
    return tokens;
  }

  void store(const Tokens& tokens) const { ASSERT_TRUE(session.record().save_tokens(tokens).ok()); }

  // Where the store keeps the record, named by the store itself.
  std::filesystem::path record_file() const {
    return bridge::session::legacy_path(paths.quorvel_dir(), "server");
  }

  quorvel::testing::ScratchDir scratch;
  paths::Paths paths = paths_under(scratch.path());
  AuthSession session{paths, "server", kServerUrl};
};

}  // namespace quorvel::auth::testing
