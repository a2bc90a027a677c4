/*
 * Sets up directories, a token record and an output file under one scratch directory. Records are
 * written and read through ServerRecord under the same paths and server id that shared() gives its
 * AuthSession, so both sides work on the same stored state.
 */
#include "tests/unit/support/proxy_fixture.h"

#include <fcntl.h>

#include <cstdlib>
#include <sstream>

#include "src/auth/auth_session.h"
#include "src/auth/tokens/server_record.h"
#include "tests/unit/support/scratch_paths.h"

namespace quorvel::testing {

ProxyFixture::ProxyFixture(proxy::StreamPauses pauses) : pauses_(pauses) {
  paths_ = paths_under(scratch_.path());
  output_file_ = (scratch_.path() / "stdout").native();
  // Appending keeps earlier output when several shared states write here.
  output_ = UniqueFd(::open(output_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!output_.valid()) std::abort();
}

void ProxyFixture::store_token(const std::string& access_token) {
  auth::Tokens tokens;
  tokens.access_token = access_token;
  tokens.token_endpoint = "http://127.0.0.1:9/token";
  tokens.client_id = "client";
  tokens.resource = "http://127.0.0.1:9/mcp";
  if (!auth::ServerRecord(paths_, kServerId, tokens.resource).save_tokens(tokens).ok()) {
    std::abort();
  }
}

std::optional<auth::Tokens> ProxyFixture::stored_tokens() const {
  return auth::ServerRecord(paths_, kServerId, "").load_tokens();
}

// Each call makes a new state, but the descriptor stays owned by the fixture, so use the result
// while the fixture lives.
std::shared_ptr<proxy::Shared> ProxyFixture::shared(const std::string& url) {
  return std::make_shared<proxy::Shared>(auth::AuthSession(paths_, kServerId, url), url,
                                         output_.get(), pauses_);
}

std::vector<std::string> ProxyFixture::output_lines() const {
  std::istringstream text(read_file(output_file_));
  std::vector<std::string> lines;
  // A last line without a newline is included too: "a\nb" gives two lines, "a\n" one.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

}  // namespace quorvel::testing
