// Drives the test keyring with the desktop's own command-line tools
// (secret-tool, gdbus), so tests check the code under test against an
// independent client of the same Secret Service.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct ToolRun {
  int exit_status = -1;  // -1: could not be started or did not exit normally
  std::string output;    // standard output
};

// Runs argv[0] (searched in PATH) with `input` on its standard input and
// its standard error discarded.
ToolRun run_tool(const std::vector<std::string>& argv, const std::string& input = "");

// True when the tests run inside with_keyring.sh (a session bus is set).
bool keyring_available();

// Items with attributes service "Quorvel MCP" and `account`, as other
// programs make them.
bool keyring_store(const std::string& account, const std::string& data);
std::optional<std::string> keyring_lookup(const std::string& account);
void keyring_clear(const std::string& account);
// How many items (locked or not) match.
int keyring_count(const std::string& account);

// Locks the default collection through the Secret Service's own method.
bool lock_default_collection();
bool default_collection_locked();

}  // namespace quorvel::testing
