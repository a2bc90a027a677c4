// A serving process's state on a scratch HOME, for tests of the proxy's parts:
// a token record in the file store (run without a session bus), and standard
// output captured in a file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/descriptor.h"
#include "core/paths/paths.h"
#include "src/auth/tokens/tokens.h"
#include "src/proxy/shared.h"
#include "tests/unit/support/printers.h"
#include "tests/unit/support/scratch_dir.h"

namespace quorvel::testing {

class ProxyFixture {
 public:
  // The server id every record is stored under.
  static constexpr const char* kServerId = "server";

  explicit ProxyFixture(proxy::StreamPauses pauses = {});

  const paths::Paths& paths() const { return paths_; }

  // Stores a record with `access_token` that never expires.
  void store_token(const std::string& access_token);
  // The stored record, if any.
  std::optional<auth::Tokens> stored_tokens() const;

  // The shared state of a serve run for `url`, writing to the captured output.
  std::shared_ptr<proxy::Shared> shared(const std::string& url);

  // Every line written to the captured output so far.
  std::vector<std::string> output_lines() const;

 private:
  ScratchDir scratch_;
  paths::Paths paths_;
  proxy::StreamPauses pauses_;
  std::string output_file_;
  UniqueFd output_;
};

}  // namespace quorvel::testing
