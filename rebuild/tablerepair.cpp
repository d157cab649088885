// tablerepair [--verify] [--force] [--restamp] [--password-stdin] <folder> <table>...
//
// Verifies (--verify) or repairs each table of the folder, printing the log lines of the run.
// --force rebuilds the indexes even when they match the records; --restamp lets a BLOB block of
// another id take the id of the record that links to it. An encrypted table's password is read
// from standard input, one line for each table that asks, with --password-stdin; otherwise it is
// asked for on the terminal without echo. Exit status: 0 when every table was intact, 1 when any
// had findings, 2 when a table could not be checked (the engine error is printed on standard
// error).
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "rebuild/verify/repair_command.h"

namespace {

// The password typed on the terminal with echo off; nothing when standard input is no terminal.
std::optional<std::string> AskOnTerminal(const std::string& table) {
    if (isatty(STDIN_FILENO) == 0) return std::nullopt;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    std::cerr << "Password for table " << table << ": " << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << '\n';
    if (!got) return std::nullopt;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    return kavori::RunTableRepair(std::vector<std::string>(argv + 1, argv + argc), std::cin, std::cout, std::cerr,
                                  AskOnTerminal);
}
