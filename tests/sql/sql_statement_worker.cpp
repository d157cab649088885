// A second process for the SQL tests, started by exec, with a session of its own.
//
//   sql_statement_worker <folder> <statement>
//       runs the statement on the folder and prints "ok", or "error <code>" for an engine error;
//   sql_statement_worker <folder>
//       keeps the folder open and runs one line of stdin after another in the same way until stdin
//       closes; the lines BEGIN, COMMIT and ROLLBACK start, commit and roll back a transaction of
//       the folder, which the statements between them join.
//
// The exit status is 0 when the statements ran (whatever they answered), 2 for a wrong command line
// or anything but an engine error.
#include <exception>
#include <iostream>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "tests/common/child_side.h"

namespace {

using namespace kavori;

void RunLine(TDataDirectory* directory, const std::string& line) {
    if (line == "BEGIN") return directory->StartTransaction();
    if (line == "COMMIT") return directory->Commit(true, false);
    if (line == "ROLLBACK") return directory->Rollback();
    sql::TQueryStatement statement(directory);
    statement.Prepare(line);
    TDataCursor* result = nullptr;
    statement.Execute(result, 0, nullptr, nullptr, false);
}

// "ok", or "error <code>" for an engine error.
std::string Answer(TDataDirectory* directory, const std::string& line) {
    try {
        RunLine(directory, line);
        return "ok";
    } catch (const EKAVORIEngineError& error) {
        return "error " + std::to_string(error.ErrorCode);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    try {
        TDataSession session;
        TDataDirectory* directory = session.OpenDirectory("worker", argv[1]);
        if (argc == 3) {
            testing::Say(Answer(directory, argv[2]));
        } else {
            for (std::string line; std::getline(std::cin, line);) testing::Say(Answer(directory, line));
        }
        session.CloseDirectory(directory);
    } catch (const EKAVORIEngineError& error) {
        testing::Say("error " + std::to_string(error.ErrorCode));
    } catch (const std::exception&) {
        return 2;
    }
    return 0;
}
