// Measures what one session store `load` costs (mean over many calls), for the
// report of the store's performance; not a test, never run by CTest.
//
//   load_cost keyring   inside with_keyring.sh: the record is a keychain item
//   load_cost miss      inside with_keyring.sh: no item, no file
//   load_cost file      no D-Bus session: the record is the legacy file
//   load_cost none      no D-Bus session, no file
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/bridge/session/store.h"
#include "tests/unit/support/scratch_dir.h"

namespace {

constexpr int kCalls = 2000;
constexpr const char* kRecord =
    R"({"access_token":"at","refresh_token":"rt","expires_at":1700000000,)"
    R"("token_endpoint":"https://auth.example.test/token","client_id":"client",)"
    R"("resource":"https://mcp.example.test/mcp"})";

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  const std::string scenario = argc > 1 ? argv[1] : "";
  testing::ScratchDir scratch;
  const auto data_dir = scratch.path() / "Quorvel";
  const std::string id = "load-cost";

  if (scenario == "file" || scenario == "none") ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (scenario == "keyring" || scenario == "file") {
    if (!bridge::session::save(data_dir, id, kRecord).ok()) return 1;
  } else if (scenario != "miss" && scenario != "none") {
    std::fprintf(stderr, "usage: load_cost keyring|miss|file|none\n");
    return 2;
  }

  const bool expect_record = scenario == "keyring" || scenario == "file";
  (void)bridge::session::load(data_dir, id);  // the first call sets up connections
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) {
    if (bridge::session::load(data_dir, id).has_value() != expect_record) return 1;
  }
  const std::chrono::duration<double, std::micro> elapsed =
      std::chrono::steady_clock::now() - start;
  std::printf("%s: %.1f us per load (mean of %d)\n", scenario.c_str(), elapsed.count() / kCalls,
              kCalls);
  (void)bridge::session::delete_session(data_dir, id);
  return 0;
}
