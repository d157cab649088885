// The query component: the parameter block handed to the engine, preparing and executing, results
// shown as a dataset, parameters from the text and from a master dataset, and progress.
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_keys.h"
#include "table_test_support.h"

namespace kavori::testing {
namespace {

// ---- The parameter block -----------------------------------------------------------------------

struct TSlotCase {
    std::string Name;
    db::TFieldType Type;
    db::Variant Value;
    uint8_t EngineType;
    uint8_t SubType;
    // Counts the value's bytes without the presence byte in front of them, so a slot takes Size +
    // 1 bytes. A string counts its characters before trimming and a terminator: "Hall" with two
    // trailing blanks gives 7.
    uint8_t Size;
    // Expected in the slot's first byte as 1 or 0. A string that is empty or has only blanks
    // counts as absent, just like a null.
    bool Present;
    std::string Text;  // the characters of a string slot
};

// Builds one block from all the cases and walks it slot by slot, so a wrong size in one case also
// shows in the offsets of those after it.
TEST(QueryParamBlockTest, DescriptorsAndSlotsFollowEachParameter) {
    const std::string text250(250, 'a');
    const std::string text251(251, 'b');
    const std::vector<TSlotCase> cases = {
        {"ID", db::ftInteger, int64_t{7}, ftInt32, 0, 4, true, ""},
        {"Loc", db::ftString, std::string("Hall  "), ftString, 0, 7, true, "Hall"},
        {"Blank", db::ftString, std::string("   "), ftString, 0, 4, false, ""},
        {"Empty", db::ftString, std::string(), ftString, 0, 1, false, ""},
        {"Null", db::ftInteger, db::Variant{}, ftInt32, 0, 4, false, ""},
        {"Flag", db::ftBoolean, true, ftBoolean, 0, 2, true, ""},
        {"Price", db::ftFloat, 2.5, ftFloat, 0, 8, true, ""},
        {"S250", db::ftString, text250, ftString, 0, 251, true, text250},
        {"S251", db::ftString, text251, ftBlob, 0, 12, true, ""},
        {"Memo", db::ftMemo, std::string("m"), ftBlob, fstMemo, 12, true, ""},
        {"ANameLongerThanThirtyCharacters", db::ftInteger, int64_t{1}, ftInt32, 0, 4, true, ""},
    };
    db::TParams params;
    for (const TSlotCase& c : cases) {
        db::TParam& param = params.CreateParam(c.Type, c.Name, db::ptInput);
        param.SetValue(c.Value);
    }
    const TQueryParamBlock block(params);
    ASSERT_EQ(block.Count(), cases.size());
    // Sum of the slots passed so far. ID takes 1 + 4 bytes, so Loc starts at 5; Loc takes 1 + 7,
    // so Blank starts at 13.
    size_t offset = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TSlotCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const uint8_t* desc = block.Descriptors()[i];
        EXPECT_EQ(desc, block.Descriptor(static_cast<int>(i)).data());
        // Parameters are numbered from 1, while the block's own index starts at 0.
        EXPECT_EQ(LoadLE<uint16_t>(desc + fdNumber), i + 1);
        const std::string name = c.Name.substr(0, kMaxFieldNameLength);
        // The name is stored with its length in front, so it is compared by that length and not up
        // to a terminator. Names beyond the engine's limit are cut, as the last case shows.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(desc + fdName + 1), desc[fdName]), name);
        EXPECT_EQ(desc[kFieldDescTypeOfs], c.EngineType);
        EXPECT_EQ(desc[kFieldDescSubTypeOfs], c.SubType);
        EXPECT_EQ(desc[kFieldDescPhysSizeOfs], c.Size);
        EXPECT_EQ(desc[kFieldDescPhysDecimalsOfs], 0);
        EXPECT_EQ(LoadLE<uint16_t>(desc + kFieldDescOffsetOfs), offset);
        const uint8_t* slot = block.Values() + offset;
        EXPECT_EQ(slot[0], c.Present ? 1 : 0);
        // An empty Text also marks the cases that are not strings, whose bytes are checked
        // elsewhere or not at all. The comparison relies on the terminator after the trimmed
        // characters.
        if (!c.Text.empty()) {
            EXPECT_STREQ(reinterpret_cast<const char*>(slot + 1), c.Text.c_str());
        }
        if (!c.Present) {
            // An absent value leaves its whole slot zeroed, not just the presence byte.
            for (size_t b = 1; b <= c.Size; ++b) EXPECT_EQ(slot[b], 0) << "byte " << b;
        }
        if (c.EngineType == ftBlob) {
            // The length and the address of the value's characters.
            const std::string& value = std::get<std::string>(params[static_cast<int>(i)].Value());
            EXPECT_EQ(LoadLE<int32_t>(slot + 1), static_cast<int32_t>(value.size()));
            // The address is that of the string inside params itself, not of a copy. The
            // parameters therefore have to outlive the block and keep their values as long as the
            // engine may read it.
            EXPECT_EQ(LoadLE<uintptr_t>(slot + 5), reinterpret_cast<uintptr_t>(value.data()));
        }
        offset += c.Size + 1u;
    }
    EXPECT_EQ(block.ValueBytes().size(), offset);
    // The integer of the first parameter follows its presence byte directly, in little-endian
    // order.
    EXPECT_EQ(LoadLE<int32_t>(block.Values() + 1), 7);
}

TEST(QueryParamBlockTest, NoParametersGiveNoDescriptorsOrBuffer) {
    const TQueryParamBlock block{db::TParams()};
    EXPECT_EQ(block.Count(), 0);
    EXPECT_EQ(block.Descriptors(), nullptr);
    EXPECT_EQ(block.Values(), nullptr);
}

// The scale shows up in the descriptor's decimals byte, which is 0 for the types in the case table
// above.
TEST(QueryParamBlockTest, BCDParametersCarryScaleFour) {
    db::TParams params;
    params.CreateParam(db::ftBCD, "Amount", db::ptInput).SetValue(std::string(34, '\0'));
    const TQueryParamBlock block(params);
    EXPECT_EQ(block.Descriptor(0)[kFieldDescTypeOfs], ftBCD);
    EXPECT_EQ(block.Descriptor(0)[kFieldDescPhysDecimalsOfs], 4);
}

// The first parameter is complete, so the message has to name the second one. The refusal comes
// from the constructor, before there is a block to hand to the engine.
TEST(QueryParamBlockTest, ParameterWithoutValueTypeIsRefusedByName) {
    db::TParams params;
    params.CreateParam(db::ftInteger, "a", db::ptInput).SetValue(int64_t{1});
    params.CreateParam(db::ftUnknown, "p", db::ptUnknown);
    EXPECT_EQ(DatabaseErrorOf([&] { TQueryParamBlock block(params); }), "No value for parameter 'p'");
}

// `fullSlots` strings of 250 characters (252-byte slots) and one of `lastLength` characters.
db::TParams StringParams(int fullSlots, size_t lastLength) {
    db::TParams params;
    for (int i = 0; i < fullSlots; ++i) params.CreateParam(db::ftString, "p" + std::to_string(i), db::ptInput).SetValue(std::string(250, 'x'));
    params.CreateParam(db::ftString, "last", db::ptInput).SetValue(std::string(lastLength, 'y'));
    return params;
}

TEST(QueryParamBlockTest, ValueBufferStopsAtSixteenBits) {
    // 260 slots of 252 bytes and one of 15 fill the 65,535 bytes exactly; one byte more is refused
    // instead of wrapping the offsets into a short buffer.
    const TQueryParamBlock full(StringParams(260, 13));
    EXPECT_EQ(full.ValueBytes().size(), 65535u);
    // The last slot starts after 260 * 252 = 65,520 bytes, which still fits the descriptor's
    // 16-bit offset.
    EXPECT_EQ(LoadLE<uint16_t>(full.Descriptor(260).data() + kFieldDescOffsetOfs), 65520);
    EXPECT_EQ(DatabaseErrorOf([] { TQueryParamBlock block(StringParams(260, 14)); }),
              "Too many parameter values in query");
    // Far beyond the limit: 300 * 252 is 75,600, which cut to 16 bits would look like a harmless
    // 10,064.
    EXPECT_EQ(DatabaseErrorOf([] { TQueryParamBlock block(StringParams(300, 1)); }),
              "Too many parameter values in query");
}

// ---- The query ------------------------------------------------------------------------------------

class QueryTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        // The expected results below rest on these rows: units 1, 2 and 3 belong to system 1, with
        // 1 and 2 in "Hall" and 3 in "Room"; unit 4 is "QH-40WR" in system 2.
        MakeSystemAndUnits();
    }
    // A closed query on the scratch folder.
    std::unique_ptr<TKAVORIQuery> QueryOn(const std::string& sql) {
        // Nothing is parsed by the engine yet, so a test can pass a faulty text and meet the error
        // at Open, Prepare or ExecSQL.
        auto query = std::make_unique<TKAVORIQuery>(nullptr);
        query->SetDatabaseName(Dir.Path);
        query->SetSQL(sql);
        return query;
    }
    // The values of `field` in the rows `sql` selects.
    std::vector<std::string> Select(const std::string& sql, const std::string& field) {
        // Uses a query of its own, so checking the stored rows does not disturb the state of the
        // query under test.
        auto query = QueryOn(sql);
        query->Open();
        return Column(*query, field);
    }
};

TEST_F(QueryTest, TextsTooShortToBeStatementsAreRefused) {
    for (const std::string sql : {"", "X"}) {
        SCOPED_TRACE(sql);
        auto query = QueryOn(sql);
        EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "No SQL statement available");
        EXPECT_EQ(DatabaseErrorOf([&] { query->ExecSQL(); }), "No SQL statement available");
        EXPECT_EQ(DatabaseErrorOf([&] { query->Prepare(); }), "No SQL statement available");
        EXPECT_FALSE(query->Active());
        EXPECT_FALSE(query->Prepared());
        // DBFlags tells what the query still holds its database for. Zero after a failure means
        // the failed call gave back what it had taken.
        EXPECT_EQ(query->DBFlags(), 0);
    }
}

TEST_F(QueryTest, SelectOpensOnItsRows) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=1");
    query->Open();
    EXPECT_EQ(Column(*query, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(query->RowsAffected(), 3);
    // "Room" is the location of unit 3: reading the column left the query on its last row.
    EXPECT_EQ(query->FieldByName("location")->AsString(), "Room");
    EXPECT_TRUE(query->Prepared());
    query->Close();
    // Without Prepare the statement goes with the database flag of the open dataset.
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryTest, ExecSQLOfAChangeLeavesTheQueryClosedWithRowsAffected) {
    auto query = QueryOn("UPDATE unit SET price=1 WHERE system=1");
    query->ExecSQL();
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->RowsAffected(), 3);
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
    // Read back through a second query, so the change is checked in the table and not only in the
    // reported count.
    EXPECT_EQ(Select("SELECT * FROM unit WHERE price=1", "ID"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(QueryTest, ExecSQLOfASelectOpensOnTheResultItHas) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=2");
    int progressCalls = 0;
    query->OnQueryProgress = [&](db::TComponent*, int, bool&) { ++progressCalls; };
    query->ExecSQL();
    ASSERT_TRUE(query->Active());
    EXPECT_EQ(Column(*query, "unit"), (std::vector<std::string>{"QH-40WR"}));
    EXPECT_EQ(query->DBFlags(), 1);
    // The result was not made a second time by the open.
    const int afterExec = progressCalls;
    // Refused before the statement runs, so the progress count must not move.
    EXPECT_EQ(DatabaseErrorOf([&] { query->ExecSQL(); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(progressCalls, afterExec);
    query->Close();
    EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryTest, OpenOfAStatementWithoutRowsFails) {
    auto query = QueryOn("UPDATE unit SET price=5 WHERE ID=4");
    // An UPDATE yields no cursor to show as a dataset. The failed open also has to undo its own
    // preparation, which the checks below confirm.
    EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "Error creating table handle.");
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryTest, SyntaxErrorUnpreparesAndTheCorrectedTextRuns) {
    auto query = QueryOn("SELEC * FROM unit");
    // ErrorCodeOf is for errors raised by the engine, such as this parse error; refusals by the
    // component itself are checked by their text with DatabaseErrorOf.
    EXPECT_EQ(ErrorCodeOf([&] { query->Open(); }), KAVORI_SQLPARSE);
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
    // A failed Prepare holds no database either.
    EXPECT_EQ(ErrorCodeOf([&] { query->Prepare(); }), KAVORI_SQLPARSE);
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
    query->SetSQL("SELECT * FROM unit");
    query->Open();
    EXPECT_EQ(query->GetRecordCount(), 4);
}

TEST_F(QueryTest, SyntaxErrorWhileExecutingUnpreparesAHeldStatement) {
    // The second statement of the script is parsed only once the first one ran.
    auto query = QueryOn("UPDATE unit SET price=7 WHERE ID=1; SELEC * FROM unit");
    // Succeeds although the script is faulty, so the error comes only from ExecSQL. It then drops
    // even a statement that was prepared explicitly.
    query->Prepare();
    ASSERT_TRUE(query->Prepared());
    EXPECT_EQ(ErrorCodeOf([&] { query->ExecSQL(); }), KAVORI_SQLPARSE);
    EXPECT_FALSE(query->Prepared());
    query->SetSQL("UPDATE unit SET price=7 WHERE ID=1; UPDATE unit SET price=8 WHERE ID=2");
    query->ExecSQL();
    // The count covers the whole script: one row from each of the two updates.
    EXPECT_EQ(query->RowsAffected(), 2);
    EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryTest, PrepareKeepsTheStatementAcrossOpens) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=1");
    query->Prepare();
    // Only the prepared flag is set: the database is held for the statement, with no dataset open.
    EXPECT_EQ(query->DBFlags(), 1 << dbfPrepared);
    query->Open();
    EXPECT_EQ(DatabaseErrorOf([&] { query->UnPrepare(); }), "Cannot perform this operation on an open dataset");
    query->Close();
    // The counterpart of a plain Open, where Close also drops the statement. Here the explicit
    // Prepare owns it until it is unprepared.
    EXPECT_TRUE(query->Prepared());
    query->Open();
    EXPECT_EQ(query->GetRecordCount(), 3);
    query->Close();
    query->SetPrepared(false);
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryTest, ChangingTheSQLOrTheDatabaseUnprepares) {
    auto query = QueryOn("SELECT * FROM unit");
    query->Prepare();
    query->SetSQL("SELECT * FROM system");
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
    query->Prepare();
    // The other folder is only named. Changing the name drops the statement without opening
    // anything there, and the right folder is set again before the next open.
    query->SetDatabaseName(Dir.Path + "/other");
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->DBFlags(), 0);
    query->SetDatabaseName(Dir.Path);
    query->Open();
    EXPECT_EQ(Column(*query, "systemName"), (std::vector<std::string>{"System 1", "System 2"}));
}

TEST_F(QueryTest, ParametersTakeTheirValues) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=:s AND location=:l");
    // Each name becomes a question mark, so the engine matches values by position; the names live
    // on only in Params.
    EXPECT_EQ(query->StatementText(), "SELECT * FROM unit WHERE system=? AND location=?");
    ASSERT_EQ(query->Params().Count(), 2);
    query->ParamByName("s").SetAsInteger(1);
    query->ParamByName("l").SetAsString("Hall");
    query->Open();
    EXPECT_EQ(Column(*query, "ID"), (std::vector<std::string>{"1", "2"}));
    query->Close();
    // Trailing blanks are trimmed on the way into the value buffer, so this still finds "Room".
    query->ParamByName("l").SetAsString("Room  ");
    query->Open();
    EXPECT_EQ(Column(*query, "ID"), (std::vector<std::string>{"3"}));
}

// The value given to "s" must not hide that "p" has none, and the failed open must leave no
// database held.
TEST_F(QueryTest, ParameterWithoutValueIsNamed) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=:s AND location=:p");
    query->ParamByName("s").SetAsInteger(1);
    EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "No value for parameter 'p'");
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->DBFlags(), 0);
}

TEST_F(QueryTest, ParametersTooLargeForTheValueBufferAreRefused) {
    std::string sql = "SELECT * FROM unit WHERE unit IN (";
    for (int i = 0; i < 261; ++i) sql += (i > 0 ? ", :p" : ":p") + std::to_string(i);
    sql += ")";
    auto query = QueryOn(sql);
    ASSERT_EQ(query->Params().Count(), 261);
    // Parameters 0 to 259 take 252 bytes each and the last one 16, together 65,536: one byte more
    // than the buffer may hold.
    for (int i = 0; i < 261; ++i) query->Params()[i].SetAsString(std::string(i == 260 ? 14 : 250, 'x'));
    EXPECT_EQ(DatabaseErrorOf([&] { query->Open(); }), "Too many parameter values in query");
    EXPECT_FALSE(query->Active());
    // Now the last slot needs only 9 bytes and the values fit. The same query opens after the
    // refusal, and only this value matches a unit, since the others are 250 times "x".
    query->Params()[260].SetAsString("QH-40WR");
    query->Open();
    EXPECT_EQ(Column(*query, "ID"), (std::vector<std::string>{"4"}));
}

TEST_F(QueryTest, BlankStringParametersAreNull) {
    struct TCase {
        std::string Value;
        bool Null;
        std::string Stored;
    };
    const std::vector<TCase> cases = {{"   ", true, ""}, {"", true, ""}, {"Hall  ", false, "Hall"}};
    // System 3 has no units at the start, so the second query sees only rows inserted here.
    auto insert = QueryOn("INSERT INTO unit (unit, system, location) VALUES ('X', 3, :loc)");
    auto read = QueryOn("SELECT * FROM unit WHERE system=3");
    for (const TCase& c : cases) {
        SCOPED_TRACE("'" + c.Value + "'");
        insert->ParamByName("loc").SetAsString(c.Value);
        insert->ExecSQL();
        EXPECT_EQ(insert->RowsAffected(), 1);
        read->Open();
        // Each pass adds a row, and the newest one comes last.
        read->Last();
        // A blank value has to be stored as null and not as an empty string; AsString alone could
        // not tell the two apart.
        EXPECT_EQ(read->FieldByName("location")->IsNull(), c.Null);
        EXPECT_EQ(read->FieldByName("location")->AsString(), c.Stored);
        read->Close();
    }
}

TEST_F(QueryTest, LongStringParametersTravelAsBlobValues) {
    MakeTranslate();
    auto insert = QueryOn("INSERT INTO translate (ItemType, ItemName, ReplaceText) VALUES ('long', :n, :t)");
    // 250 characters are the most a string slot takes, 251 the first length sent as a blob, and
    // 4000 is well past that border.
    for (size_t length : {250u, 251u, 4000u}) {
        const std::string text(length, 'r');
        insert->ParamByName("n").SetAsString(std::to_string(length));
        insert->ParamByName("t").SetAsString(text);
        insert->ExecSQL();
        EXPECT_EQ(insert->RowsAffected(), 1);
    }
    auto read = QueryOn("SELECT * FROM translate WHERE ItemType='long'");
    read->Open();
    std::vector<size_t> lengths;
    for (read->First(); !read->Eof(); read->Next()) {
        const std::string text = read->FieldByName("ReplaceText")->AsString();
        // Checks the characters against the length that was read; the lengths themselves are
        // compared after the loop, so a cut text shows up there.
        EXPECT_EQ(text, std::string(text.size(), 'r'));
        lengths.push_back(text.size());
    }
    EXPECT_EQ(lengths, (std::vector<size_t>{250, 251, 4000}));
}

TEST_F(QueryTest, ChangedSQLKeepsValuesOfParametersThatRemain) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=:s AND location=:l");
    query->ParamByName("s").SetAsInteger(2);
    query->ParamByName("l").SetAsString("Room");
    // Names match without regard to case, so ":S" keeps the 2 given to "s", while "l" goes and
    // "id" starts unbound. The result is unit 4 by its system and unit 1 by its ID.
    query->SetSQL("SELECT * FROM unit WHERE system=:S OR ID=:id");
    ASSERT_EQ(query->Params().Count(), 2);
    EXPECT_TRUE(query->ParamByName("s").Bound);
    EXPECT_FALSE(query->ParamByName("id").Bound);
    query->ParamByName("id").SetAsInteger(1);
    query->Open();
    EXPECT_EQ(Column(*query, "ID"), (std::vector<std::string>{"1", "4"}));
}

TEST_F(QueryTest, WithoutParamCheckTheTextReachesTheEngineAsWritten) {
    auto query = std::make_unique<TKAVORIQuery>(nullptr);
    query->SetDatabaseName(Dir.Path);
    // Has to come before SetSQL, because the parameters are taken from the text when it is set.
    // That is why this test does not use QueryOn.
    query->SetParamCheck(false);
    query->SetSQL("SELECT * FROM unit WHERE system=:s");
    EXPECT_EQ(query->StatementText(), "SELECT * FROM unit WHERE system=:s");
    EXPECT_EQ(query->Params().Count(), 0);
    EXPECT_EQ(ErrorCodeOf([&] { query->Open(); }), KAVORI_SQLPARSE);
    EXPECT_FALSE(query->Prepared());
}

TEST_F(QueryTest, RowLimitAppliesToPreparedAndNewStatements) {
    auto query = QueryOn("SELECT * FROM unit");
    query->SetMaxRowCount(2);
    query->Open();
    EXPECT_EQ(query->GetRecordCount(), 2);
    query->Close();
    query->Prepare();
    // Changed after Prepare, the new limit still has to reach the statement already held.
    query->SetMaxRowCount(3);
    query->Open();
    EXPECT_EQ(query->GetRecordCount(), 3);
    query->Close();
    // A limit of -1 lifts it, so all four units come back.
    query->SetMaxRowCount(-1);
    query->Open();
    EXPECT_EQ(query->GetRecordCount(), 4);
}

TEST_F(QueryTest, ReadOnlyQueryCannotModify) {
    auto query = QueryOn("SELECT * FROM unit");
    // Asks for a result that can be edited, so that the second open shows ReadOnly taking
    // precedence over it.
    query->SetRequestLive(true);
    query->Open();
    EXPECT_TRUE(query->CanModify());
    query->Close();
    query->SetReadOnly(true);
    query->Open();
    EXPECT_FALSE(query->CanModify());
    EXPECT_EQ(DatabaseErrorOf([&] { query->SetReadOnly(false); }), "Cannot perform this operation on an open dataset");
}

TEST_F(QueryTest, DataSourceFillsUnboundParametersFromTheMaster) {
    auto system = TableOn("system");
    system->Open();
    db::TDataSource source(nullptr);
    source.SetDataSet(system.get());
    auto units = QueryOn("SELECT * FROM unit WHERE system=:ID");
    units->SetDataSource(&source);
    units->Open();
    EXPECT_EQ(Column(*units, "ID"), (std::vector<std::string>{"1", "2", "3"}));
    // The value from the master does not count as the query's own, which is what lets the next
    // master record replace it.
    EXPECT_FALSE(units->ParamByName("ID").Bound);
    // A new master record runs the query again.
    system->Next();
    EXPECT_EQ(Column(*units, "ID"), (std::vector<std::string>{"4"}));

    std::vector<db::TField*> master;
    std::vector<db::TField*> detail;
    units->GetDetailLinkFields(master, detail);
    EXPECT_EQ(master, (std::vector<db::TField*>{system->FieldByName("ID")}));
    // The detail field is looked up by the parameter's name, so it is the unit's ID and not the
    // system column that the SQL compares.
    EXPECT_EQ(detail, (std::vector<db::TField*>{units->FieldByName("ID")}));

    // A value of its own is kept.
    units->Close();
    // The master stands on system 2, which has one unit. Three rows therefore prove that the
    // query's own value 1 was used.
    units->ParamByName("ID").SetAsInteger(1);
    units->Open();
    EXPECT_EQ(units->GetRecordCount(), 3);
    units->Close();
    units->SetDataSource(nullptr);
}

TEST_F(QueryTest, MissingMasterFieldFailsByName) {
    auto system = TableOn("system");
    system->Open();
    db::TDataSource source(nullptr);
    source.SetDataSet(system.get());
    auto units = QueryOn("SELECT * FROM unit WHERE system=:nosuch");
    units->SetDataSource(&source);
    // Linking the source raises nothing; the missing field is noticed only when the open looks for
    // a value.
    EXPECT_EQ(DatabaseErrorOf([&] { units->Open(); }), "Field 'nosuch' not found");
    units->SetDataSource(nullptr);
}

TEST_F(QueryTest, CircularDataLinksAreRefused) {
    auto query = QueryOn("SELECT * FROM unit WHERE system=:ID");
    db::TDataSource own(nullptr);
    own.SetDataSet(query.get());
    EXPECT_EQ(DatabaseErrorOf([&] { query->SetDataSource(&own); }), "Circular data links are not allowed.");

    // Through a table that follows the query.
    auto table = TableOn("system");
    table->SetMasterSource(&own);
    db::TDataSource tableSource(nullptr);
    tableSource.SetDataSet(table.get());
    // The ring would run from the query to the table, which follows the query through own. The
    // check has to walk the whole chain, not just the nearest dataset.
    EXPECT_EQ(DatabaseErrorOf([&] { query->SetDataSource(&tableSource); }), "Circular data links are not allowed.");
    // And the other way round.
    table->SetMasterSource(nullptr);
    // Allowed now, since the table no longer follows the query. The same ring is then closed from
    // the table's side and must be refused there too.
    query->SetDataSource(&tableSource);
    EXPECT_EQ(DatabaseErrorOf([&] { table->SetMasterSource(&own); }), "Circular data links are not allowed.");
    query->SetDataSource(nullptr);
    EXPECT_EQ(query->DataSource(), nullptr);
}

TEST_F(QueryTest, ResultsFilterAndLocateAsDataSets) {
    MakeKitPrices({{"", "ID", db::ixPrimary | db::ixUnique}});
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "copied");
        auto query = QueryOn("SELECT * FROM kitPrices");
        query->SetRequestLive(live);
        // Keeps one statement for the three opens of each pass, so a filter left behind in its
        // result would show in the next open.
        query->Prepare();
        query->Filter = "country=\"UK\"";
        query->Filtered = true;
        query->Open();
        EXPECT_EQ(Column(*query, "Price"), (std::vector<std::string>{"20"}));
        // Opened again on the same statement, the result keeps no filter of the last open.
        query->Close();
        query->Filter = "country=\"GERMANY\"";
        query->Open();
        EXPECT_EQ(Column(*query, "Price"), (std::vector<std::string>{"22"}));
        query->Close();
        // Locate is to search all rows, not just those the last filter let through.
        query->Filtered = false;
        query->Open();
        ASSERT_TRUE(query->Locate("Model;Country", {std::string("qi-32dx1dz"), std::string("uk")}, db::loCaseInsensitive));
        EXPECT_EQ(query->FieldByName("Price")->AsString(), "20");
        // The lower-case keys match only with loCaseInsensitive; the same search without the
        // option must fail.
        EXPECT_FALSE(query->Locate("Model;Country", {std::string("qi-32dx1dz"), std::string("uk")}, 0));
    }
}

TEST_F(QueryTest, ProgressAbortEndsTheRunWithoutError) {
    auto query = QueryOn("UPDATE unit SET price=9");
    std::vector<int> reports;
    query->OnQueryProgress = [&](db::TComponent* sender, int percent, bool& abort) {
        EXPECT_EQ(sender, query.get());
        reports.push_back(percent);
        // Aborts at the first report. ExecSQL then returns normally, so an abort can be told from
        // a full run only by the rows changed.
        abort = true;
    };
    query->ExecSQL();
    // Without a report nothing was aborted, and the checks below would mean nothing.
    ASSERT_FALSE(reports.empty());
    EXPECT_LT(query->RowsAffected(), 4);
    // The table itself must agree with RowsAffected that fewer than the four units were changed.
    EXPECT_LT(Select("SELECT * FROM unit WHERE price=9", "ID").size(), 4u);
}

}  // namespace
}  // namespace kavori::testing
