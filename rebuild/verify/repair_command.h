// The command line of the table repair program, callable from tests.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kavori {

// Asks for the password of the named table on the terminal; nothing when there is none to ask.
using TAskPassword = std::function<std::optional<std::string>(const std::string& table)>;

// tablerepair [--verify] [--force] [--restamp] [--password-stdin] <folder> <table>...: verifies or
// repairs each table, writing the log lines to `out` and errors to `err`. An encrypted table's
// password is the next line of `in` with --password-stdin, else what `askPassword` answers; a
// password is never taken from the command line. Answers the exit status: 0 when every table was
// intact, 1 when any had findings, 2 for a wrong command line or a table that could not be checked.
int RunTableRepair(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err,
                   const TAskPassword& askPassword = {});

}  // namespace kavori
