// Fuzz target for SQL statements.
//
// Input: the SQL text. It is parsed and prepared in a database over a scratch folder that holds
// three small tables built once (a, b and c: a few rows, NULLs, an index). A SELECT is then run
// with at most 1,000 result rows. A text that names a table with a folder, that writes INTO a
// table other than a new in-memory one, or that is no SELECT is only parsed, so no run changes
// the fixture or reaches beyond the scratch folder (which also takes the temporary result
// tables). Every input must end in a result or an engine error: no crash, no leak, no hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/data_directory.h"
#include "fuzz/scratch_folder.h"
#include "engine/core/engine_session.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"
#include "tests/sql/sql_fixture.h"

using namespace kavori;

namespace {

constexpr int32_t kMaxRows = 1000;
// The nested loop over more tables than this is left unrun: its row count grows as a power.
constexpr size_t kMaxRunTables = 4;
constexpr const char* kFixtureTables[] = {"a", "b", "c"};

struct Fixture {
    TDataSession Session;
    TDataDirectory* Database = nullptr;
    std::string Folder;

    Fixture() {
        char folder[] = "/tmp/sql_fuzz_XXXXXX";
        if (mkdtemp(folder) == nullptr) std::abort();
        Folder = folder;
        Session.SetPrivateDir(Folder);
        Database = Session.OpenDirectory("fuzz", Folder);
        using testing::CreateSqlTable;
        using testing::SqlTableDef;
        CreateSqlTable(*Database, SqlTableDef("a", "ID INTEGER, X INTEGER, Name CHAR(10)", {"PRIMARY(ID)"},
                                             {"1|10|Smith", "2|20|smith", "3|null|Sm*", "4|10|null"}));
        CreateSqlTable(*Database, SqlTableDef("b", "ID AUTOINC, X INTEGER, Z SMALLINT", {"ByX(X)"},
                                             {"1|10|1", "2|99|null", "3|20|2"}));
        CreateSqlTable(*Database,
                       SqlTableDef("c", "K INTEGER, Y FLOAT, D DATE", {}, {"10|1.5|2020-01-02", "null|null|null"}));
    }
};

Fixture& TheFixture() {
    return fuzzing::LastingFixture<Fixture>();
}

// A reference with a folder in it reaches the disk.
bool NamesAFolder(std::string_view name) { return name.find_first_of(":/\\") != std::string_view::npos; }

bool IsFixtureTable(std::string_view name) {
    for (const char* table : kFixtureTables) {
        if (AnsiSameText(name, table)) return true;
    }
    return false;
}

// Only parse: a table named with a folder, a target that is not a new in-memory table, or a
// statement other than a SELECT's target.
bool OnlyParse(const sql::TQueryStatement& statement) {
    for (const auto& query : statement.Queries) {
        for (const auto& table : query->SourceTables) {
            // The statement's own database or the in-memory one, nothing else.
            if (table->Database != statement.Directory->GetName() && !table->InMemory) return true;
            if (NamesAFolder(table->TableName)) return true;
        }
        if (!query->TargetName.empty()) {
            if (query->Kind != sql::skSelect || !query->InMemoryTarget) return true;
            if (NamesAFolder(query->TargetName) || IsFixtureTable(query->TargetName)) return true;
        }
    }
    return statement.MasterQuery == nullptr || statement.MasterQuery->Kind != sql::skSelect;
}

bool SmallEnoughToRun(const sql::TQueryStatement& statement) {
    for (const auto& query : statement.Queries) {
        if (query->SourceTables.size() > kMaxRunTables) return false;
    }
    return statement.Queries.size() <= 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fixture& fixture = TheFixture();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto statement = std::make_unique<sql::TQueryStatement>(fixture.Database);
        statement->SetMaxRowCount(kMaxRows);
        statement->ParseScript(text);
        if (OnlyParse(*statement)) return 0;
        statement->AfterParse();
        if (!SmallEnoughToRun(*statement)) return 0;
        TDataCursor* result = nullptr;
        statement->RunQueries(result);
        if (result != nullptr && result->GetRecordCount() > kMaxRows) __builtin_trap();
    } catch (const EKAVORIEngineError&) {
        // Refusing the text is a good answer.
    }
    return 0;
}
