// The command line of the table repair program, callable from tests.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kavori {

// tablerepair [--verify] [--force] [--restamp] <folder> <table>...: verifies or repairs each table,
// writing the log lines to `out` and errors to `err`. Answers the exit status: 0 when every table
// was intact, 1 when any had findings, 2 for a wrong command line or a table that could not be
// checked.
int RunTableRepair(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace kavori
