// Opening the source tables of a query, and the tables and row texts the SQL tests are built on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/storage/engine_error.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using sql::TQueryStatement;
using sql::TSourceTable;

// The tests put TSourceTable objects straight onto the master query of a statement that is not
// prepared, so Open and the name handling run without SQL text being parsed first.
class SqlSourceTableTest : public SqlTest {
protected:
    // The base SetUp has to run first: the session and whatever NewStatement works with are
    // inherited from it.
    void SetUp() override {
        SqlTest::SetUp();
        memory = session.OpenDirectory("Memory", "");
        statement = NewStatement();
    }

    // A source table of the master query named by the reference.
    TSourceTable& Table(const std::string& reference, bool inMemory = false) {
        auto& tables = statement->MasterQuery->SourceTables;
        // The list holds pointers, so the reference returned below stays valid when a later call
        // makes the list grow. The new table is also the last one in the list, which
        // PasswordAnswer::Ask counts on.
        tables.push_back(std::make_unique<TSourceTable>(statement->MasterQuery));
        tables.back()->InMemory = inMemory ? 1 : 0;
        tables.back()->SetTableName(reference);
        return *tables.back();
    }

    TDataDirectory* memory = nullptr;
    std::unique_ptr<TQueryStatement> statement;
};

TEST_F(SqlSourceTableTest, TablesAreBuiltFromTheirDescriptionAndReadBackAsText) {
    CreateSqlTable(*db, {"items",
                         "ID AUTOINC, Name CHAR(10), Qty SMALLINT, Price DECIMAL(10,2), Weight FLOAT, Sold BOOLEAN, "
                         "Due DATE, Big LARGEINT",
                         {"PRIMARY(Name)", "UNIQUE ByQty(Qty)"},
                         {"7|washer|3|0.10|1.5|False|2024-02-29|9000000000",
                          "2|bolt|null|12.25|null|True|null|-1",
                          "5|nut|1|null|0.25|null|1999-12-31|null"}});
    TDataCursor c(db);
    c.SetTableName("items");
    c.Open();
    // The rows come back in the order of the primary key on Name (bolt, nut, washer), not as
    // inserted, and the decimal 0.10 reads back as 0.1.
    EXPECT_EQ(RenderRows(c),
              "2|bolt|null|12.25|null|True|null|-1\n"
              "5|nut|1|null|0.25|null|1999-12-31|null\n"
              "7|washer|3|0.1|1.5|False|2024-02-29|9000000000\n");
    c.SetIndexName("ByQty");
    // ByQty moves the row without a quantity to the front, because null sorts below 1 and 3. The
    // first four characters are enough to recognise the bolt row.
    EXPECT_EQ(RenderRows(c).substr(0, 4), "2|bo");
    // Without a record to read, each of the eight columns is rendered as null.
    EXPECT_EQ(RenderRecord(c, nullptr), "null|null|null|null|null|null|null|null");
}

TEST_F(SqlSourceTableTest, ABadDescriptionIsRefused) {
    // In order: a comma missing between two columns, an index on a column that does not exist, two
    // values for one column, and a text where an integer belongs.
    const SqlTableDef tables[] = {
        {"t", "A INTEGER B INTEGER", {}, {}},
        {"t", "A INTEGER", {"ByB(B)"}, {}},
        {"t", "A INTEGER", {}, {"1|2"}},
        {"t", "A INTEGER", {}, {"one"}},
    };
    for (const SqlTableDef& table : tables) {
        // Each description names its table t, so each gets a folder of its own; files left by one
        // failed creation can't be what makes the next one fail.
        ScratchDir folder;
        TDataDirectory* other = session.OpenDirectory("other", folder.Path);
        EXPECT_THROW(CreateSqlTable(*other, table), std::runtime_error) << table.Columns;
        // Closed before the folder goes out of scope, and so that the next pass can open the name
        // "other" again.
        session.CloseDirectory(other);
    }
}

TEST_F(SqlSourceTableTest, OpenGivesASharedLiveResultCursorReadOnlyUnlessLiveIsAllowed) {
    ScratchDir elsewhere;
    TDataDirectory* other = session.OpenDirectory("other", elsewhere.Path);
    // Three tables share the name units but hold different rows, so the rows read through the
    // cursor tell which directory the reference was resolved to.
    CreateSqlTable(*db, {"units", "ID INTEGER, Name CHAR(10)", {}, {"1|disk"}});
    CreateSqlTable(*memory, SqlTableDef("units", "ID INTEGER, Name CHAR(10)", {}, {"2|memory"}).InMemoryTable());
    CreateSqlTable(*other, {"units", "ID INTEGER, Name CHAR(10)", {}, {"3|elsewhere"}});
    struct Case {
        std::string Reference;
        bool InMemory;
        bool Live;
        std::string Rows;
        std::string Folder;
    };
    const Case cases[] = {
        {"units", false, false, "1|disk\n", dir.Path},
        {"units.DAT", false, true, "1|disk\n", dir.Path},
        {"units", true, false, "2|memory\n", ""},
        {"units", true, true, "2|memory\n", ""},
        {elsewhere.Path + "units", false, false, "3|elsewhere\n", elsewhere.Path},
    };
    for (const Case& c : cases) {
        TSourceTable& table = Table(c.Reference, c.InMemory);
        // Filled with stale bytes beforehand, so the check for an empty buffer below proves that
        // Open discards the old contents.
        table.RecordBuffer.assign(8, 1);
        table.Open(c.Live);
        ASSERT_NE(table.Cursor, nullptr);
        TDataCursor& cursor = *table.Cursor;
        EXPECT_TRUE(cursor.IsOpen()) << c.Reference;
        EXPECT_EQ(cursor.ReadOnly(), !c.Live) << c.Reference;
        EXPECT_FALSE(cursor.Exclusive()) << c.Reference;
        EXPECT_EQ(cursor.InMemory(), c.InMemory) << c.Reference;
        // The cursor counts as a live result in the read-only cases too; the argument of Open
        // decides ReadOnly and nothing else checked here.
        EXPECT_TRUE(cursor.LiveResult()) << c.Reference;
        EXPECT_EQ(table.Directory, cursor.Directory()) << c.Reference;
        EXPECT_EQ(table.Directory->Path, c.Folder) << c.Reference;
        EXPECT_TRUE(table.RecordBuffer.empty()) << c.Reference;
        EXPECT_EQ(RenderRows(cursor), c.Rows) << c.Reference;
    }
    session.CloseDirectory(other);
}

TEST_F(SqlSourceTableTest, NamesStayAsTheyAreAfterOpen) {
    CreateSqlTable(*db, {"units", "ID INTEGER", {}, {}});
    TSourceTable& table = Table("units");
    table.Open(false);
    // Both setters have no effect once the table is open. The correlation name is units because
    // none was given before the open, so the table name serves for it.
    table.SetTableName("other/customers");
    table.SetCorrelationName("c");
    EXPECT_EQ(table.TableName, "units");
    EXPECT_EQ(table.Database, dir.Path);
    EXPECT_EQ(table.CorrelationName, "units");
}

TEST_F(SqlSourceTableTest, AMissingTableRaisesTheCursorsErrorUnchanged) {
    TSourceTable& table = Table("nothere");
    const auto error = EngineErrorOf([&] { table.Open(true); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_OSENOENT);
    EXPECT_NE(error->ErrorTable.find("nothere"), std::string::npos) << error->ErrorTable;
    // The cursor object outlives the failed open, but it is closed and its password callback is
    // detached again.
    ASSERT_NE(table.Cursor, nullptr);
    EXPECT_FALSE(table.Cursor->IsOpen());
    EXPECT_FALSE(table.Cursor->PasswordCallback.Assigned());
}

// The statement's password request as a test answers it.
struct PasswordAnswer {
    TDataSession* Session = nullptr;
    std::string Password;  // added to the session when asked
    // What Ask returns: true lets the open go on with the password just added, false ends it with
    // KAVORI_NOTSUFFTABLERIGHTS.
    bool GoOn = false;
    int Asked = 0;
    bool CursorAskedForIt = false;

    static bool Ask(void* self, TQueryStatement* statement) {
        auto& answer = *static_cast<PasswordAnswer*>(self);
        ++answer.Asked;
        // The table being opened must be the last one of the query, since its cursor is inspected
        // here in the middle of the open.
        answer.CursorAskedForIt = statement->MasterQuery->SourceTables.back()->Cursor->PasswordCallback.Assigned();
        if (!answer.Password.empty()) answer.Session->AddPassword(answer.Password);
        return answer.GoOn;
    }
};

TEST_F(SqlSourceTableTest, ThePasswordIsAskedDuringTheOpenOnly) {
    CreateSqlTable(*db, SqlTableDef("vault", "ID INTEGER", {}, {"1"}).EncryptedWith("secret"));
    struct Case {
        std::string Password;
        bool GoOn;
        uint16_t Error;
    };
    const Case cases[] = {
        {"secret", true, KAVORI_NONE},
        {"", false, KAVORI_NOTSUFFTABLERIGHTS},
    };
    for (const Case& c : cases) {
        // The first case leaves "secret" in the session; if it stayed, the second open would
        // succeed without asking.
        session.RemoveAllPasswords();
        PasswordAnswer answer{&session, c.Password, c.GoOn};
        statement->SetPasswordCallback(&answer, &PasswordAnswer::Ask);
        TSourceTable& table = Table("vault");
        EXPECT_EQ(ErrorCodeOf([&] { table.Open(false); }), c.Error) << c.Password;
        // A single request per open, whether it was answered or declined.
        EXPECT_EQ(answer.Asked, 1) << c.Password;
        EXPECT_TRUE(answer.CursorAskedForIt) << c.Password;
        EXPECT_EQ(table.Cursor->IsOpen(), c.Error == KAVORI_NONE) << c.Password;
        EXPECT_FALSE(table.Cursor->PasswordCallback.Assigned()) << c.Password;
    }
}

TEST_F(SqlSourceTableTest, TheDirectoryIsHeldWhileTheTableLives) {
    CreateSqlTable(*db, {"units", "ID INTEGER, Name CHAR(10)", {}, {"1|bolt"}});
    const uint32_t uses = db->UseCount;
    {
        auto query = NewStatement();
        TSourceTable table(query->MasterQuery);
        table.SetTableName("units");
        table.Open(false);
        // Opening again must not take a second use of the directory: the count is one higher after
        // both calls, not two.
        table.Open(false);
        EXPECT_EQ(db->UseCount, uses + 1);
        table.AllocRecordBuffer();
        EXPECT_EQ(table.RecordBuffer.size(), table.Cursor->GetRecordSize());
        // Field names match in any letter case and numbers start at 1, which leaves 0 free to mean
        // that no such field exists.
        EXPECT_EQ(table.FindFieldNumber("name"), 2);
        EXPECT_EQ(table.FindFieldNumber("none"), 0);
        uint16_t number = 0;
        std::string name;
        table.GetFirstField(number, name);
        EXPECT_EQ(number, 1);
        EXPECT_EQ(name, "ID");
    }
    // The end of the block destroyed the table, which gave back its use of the directory and left
    // no table open there.
    EXPECT_EQ(db->UseCount, uses);
    EXPECT_TRUE(db->Tables().empty());
}

TEST_F(SqlSourceTableTest, ATableErrorNamesTheDatabaseAndTheTable) {
    TSourceTable& table = Table("units");
    // The table was not opened; the names in the error come from its reference alone. Of the 300
    // characters, 255 are kept.
    const auto error = EngineErrorOf([&] { table.RaiseError(std::string(300, 'x')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    EXPECT_EQ(error->ErrorDatabase, db->GetName());
    EXPECT_EQ(error->ErrorTable, "units");
    EXPECT_EQ(error->ErrorMessage, std::string(255, 'x'));
}

}  // namespace
}  // namespace kavori::testing
