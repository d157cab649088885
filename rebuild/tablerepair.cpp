// tablerepair [--verify] [--force] [--restamp] <folder> <table>...
//
// Verifies (--verify) or repairs each table of the folder, printing the log lines of the run.
// --force rebuilds the indexes even when they match the records; --restamp lets a BLOB block of
// another id take the id of the record that links to it. Exit status: 0 when every table was
// intact, 1 when any had findings, 2 when a table could not be checked (the engine error is
// printed on standard error).
#include <iostream>
#include <string>
#include <vector>

#include "rebuild/verify/repair_command.h"

int main(int argc, char** argv) {
    return kavori::RunTableRepair(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
