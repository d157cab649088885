// tablerepair [--verify] [--force] [--restamp] <folder> <table>...
//
// Verifies (--verify) or repairs each table of the folder, printing the log lines of the run.
// --force rebuilds the indexes even when they match the records; --restamp lets a BLOB block of
// another id take the id of the record that links to it. Exit status: 0 when every table was
// intact, 1 when any had findings, 2 when a table could not be checked (the engine error is
// printed on standard error).
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/storage/engine_error.h"

namespace {

using namespace kavori;

void PrintLine(void*, TDataCursor*, const std::string& message) { std::cout << message << '\n'; }

int Usage() {
    std::cerr << "usage: tablerepair [--verify] [--force] [--restamp] <folder> <table>...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool verifyOnly = false;
    bool force = false;
    bool restamp = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--verify") {
            verifyOnly = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--restamp") {
            restamp = true;
        } else if (arg.starts_with("--")) {
            return Usage();
        } else {
            operands.emplace_back(arg);
        }
    }
    if (operands.size() < 2) return Usage();

    int status = 0;
    try {
        TDataSession session;
        TDataDirectory* directory = session.OpenDirectory("repair", operands[0]);
        for (size_t t = 1; t < operands.size(); ++t) {
            try {
                TDataCursor cursor(directory);
                cursor.SetTableName(operands[t]);
                cursor.SetExclusive(true);
                cursor.SetReadOnly(verifyOnly);
                cursor.SetLogHandler(nullptr, PrintLine);
                if (!cursor.VerifyOrRepairTable(verifyOnly, restamp, false, true, force) && status == 0) status = 1;
            } catch (const EKAVORIEngineError& e) {
                std::cerr << operands[t] << ": error " << e.ErrorCode << ": " << e.what() << '\n';
                status = 2;
            }
        }
    } catch (const EKAVORIEngineError& e) {
        std::cerr << "error " << e.ErrorCode << ": " << e.what() << '\n';
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 2;
    }
    std::cout.flush();
    return status;
}
