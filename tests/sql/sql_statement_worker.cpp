// A second process for the SQL tests, started by exec: it runs one statement on a folder through a
// session of its own and prints "ok", or "error <code>" for an engine error.
//
//   sql_statement_worker <folder> <statement>
//
// The exit status is 0 when the statement ran (whatever it answered), 2 for a wrong command line or
// anything but an engine error.
#include <exception>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "tests/common/child_side.h"

int main(int argc, char** argv) {
    using namespace kavori;
    if (argc != 3) return 2;
    try {
        TDataSession session;
        TDataDirectory* directory = session.OpenDirectory("worker", argv[1]);
        {
            sql::TQueryStatement statement(directory);
            statement.Prepare(argv[2]);
            TDataCursor* result = nullptr;
            statement.Execute(result, 0, nullptr, nullptr, false);
        }
        session.CloseDirectory(directory);
        testing::Say("ok");
    } catch (const EKAVORIEngineError& error) {
        testing::Say("error " + std::to_string(error.ErrorCode));
    } catch (const std::exception&) {
        return 2;
    }
    return 0;
}
