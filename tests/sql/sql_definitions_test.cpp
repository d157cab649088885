// The definition statements run through prepared statements, their effect read back from the
// table files: field and index descriptors, rows, and the table left closed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_cursor.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_keys.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"

#include "tests/sql/sql_fixture.h"
#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using cursordesc::FieldName;
using cursordesc::FieldNumber;
using cursordesc::SlotText;

// Turns the raw type bytes of a field descriptor into SQL-like text. It shows what is stored, not
// what was written: VARCHAR(20) reads back as CHAR(20), since both are the one string type.
std::string TypeName(const uint8_t* desc) {
    const uint8_t type = desc[kFieldDescTypeOfs];
    const uint8_t subType = desc[kFieldDescSubTypeOfs];
    switch (type) {
        case ftString:
            return "CHAR(" + std::to_string(desc[kFieldDescSizeOfs]) + ")";
        case ftInt32:
            // An autoincrement column is an ordinary 32-bit integer that differs in its subtype
            // alone.
            return subType == fstAutoInc ? "AUTOINC" : "INTEGER";
        case ftBCD:
            // Shows the decimals and leaves out the precision, so a column written as
            // DECIMAL(10,2) appears as DECIMAL(2) in the expected texts.
            return "DECIMAL(" + std::to_string(desc[kFieldDescDecimalsOfs]) + ")";
        case ftBlob:
            return subType == fstMemo ? "MEMO" : "BLOB";
        default:
            // An unexpected type still yields a readable text, so a failing comparison shows which
            // type and subtype were found.
            return "type " + std::to_string(type) + "/" + std::to_string(subType);
    }
}

// "number name TYPE" and the attributes that are set.
std::string FieldText(const uint8_t* desc) {
    // This is the number stored in the descriptor. It need not equal the position while columns
    // are being altered; AddedColumnsAreNumberedAboveTheTable shows the two apart.
    std::string text = std::to_string(FieldNumber(desc)) + " " + FieldName(desc) + " " + TypeName(desc);
    if (desc[fdRequired]) text += " NOT NULL";
    const std::string description = SlotText(desc + fdDescription, kMaxFieldTextLength);
    if (!description.empty()) text += " DESCRIPTION " + description;
    const std::string defaultValue = SlotText(desc + fdDefaultValue, kMaxFieldTextLength);
    if (!defaultValue.empty()) text += " DEFAULT " + defaultValue;
    // 2 stands for upper case and 1 for lower case; other values add nothing to the text.
    if (desc[fdCharCase] == 2) text += " UPPER";
    if (desc[fdCharCase] == 1) text += " LOWER";
    return text;
}

// "[UNIQUE] [DESC] [NOCASE] name(field numbers)".
std::string IndexText(const uint8_t* desc) {
    std::string text;
    if (desc[kIdxDescUniqueOfs]) text += "UNIQUE ";
    if (desc[kIdxDescDescendingOfs]) text += "DESC ";
    if (desc[kIdxDescCaseInsensitiveOfs]) text += "NOCASE ";
    // The primary index has an empty name, so its text runs from the flags straight to the fields,
    // as in "UNIQUE (1)".
    text += IndexDescName(desc) + "(";
    for (int k = 0; k < IndexDescFieldCount(desc); ++k)
        text += (k ? "," : "") + std::to_string(IndexDescField(desc, k));
    return text + ")";
}

// Run carries out one statement; Definition and Rows then look at the table through cursors of
// their own. What a test compares is therefore what the statement left behind in the table, not
// what the statement object still remembers.
class SqlDefinitionsTest : public SqlTest {
protected:
    // Prepares and runs the text; "no error", or the code and the extra text of what it raised.
    std::string Run(std::string_view text) {
        // The statement lives for this one call and is gone before the caller opens the table with
        // Definition.
        auto statement = NewStatement();
        const auto error = EngineErrorOf([&] {
            statement->Prepare(text);
            TDataCursor* result = nullptr;
            statement->Execute(result, 0, nullptr, nullptr, false);
            // A definition statement hands back no cursor. This check is reached only when neither
            // Prepare nor Execute raised an error.
            EXPECT_EQ(result, nullptr);
        });
        if (!error) return "no error";
        // Code, one space, message. Tests that care about the code alone compare the first six
        // characters, which fits codes of five digits.
        return std::to_string(error->ErrorCode) + " " + error->ErrorMessage;
    }

    // The table as its files hold it: one line per field in position order, then the primary
    // index ("primary (...)", "no primary"), the secondary indexes and the text index. Opening it
    // exclusively also shows that no statement left it open.
    std::string Definition(const std::string& table) {
        TDataCursor cursor(db);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        cursor.Open();
        std::string text;
        // Field positions start at 1 and run up to and including the field count.
        for (uint16_t position = 1; position <= cursor.GetFieldCount(); ++position) {
            TFieldDescImage desc{};
            cursor.GetTableFieldDesc(position, desc.data());
            text += FieldText(desc.data()) + "\n";
        }
        TIndexDescImage desc{};
        // Slot 0 is the primary index, slots from 1 up to the index count are the secondary ones,
        // and the text index is read from kSysTextSlot.
        cursor.GetIndexDesc(0, desc.data());
        // HasNoPrimaryIndex decides, not the descriptor read from slot 0, which is fetched in
        // either case.
        text += cursor.HasNoPrimaryIndex() ? "no primary\n" : "primary " + IndexText(desc.data()) + "\n";
        for (uint8_t slot = 1; slot <= cursor.GetIndexCount(); ++slot) {
            cursor.GetIndexDesc(slot, desc.data());
            text += "index " + IndexText(desc.data()) + "\n";
        }
        cursor.GetIndexDesc(kSysTextSlot, desc.data());
        // A text index without fields means that the table has none, and then no line is written
        // for it.
        if (IndexDescFieldCount(desc.data()) > 0) text += "text " + IndexText(desc.data()) + "\n";
        cursor.Close(false);
        return text;
    }

    // Renders the rows in the order the table opens with: by the primary key if there is one,
    // otherwise as the records were inserted.
    std::string Rows(const std::string& table) {
        TDataCursor cursor(db);
        cursor.SetTableName(table);
        cursor.Open();
        std::string rows = RenderRows(cursor);
        cursor.Close(false);
        return rows;
    }

    // Items: ID 1..3 as the primary key, Name with a default and a description, Qty.
    void CreateItems() {
        ASSERT_EQ(Run("CREATE TABLE items (ID INTEGER NOT NULL, Name VARCHAR(20) DESCRIPTION 'the name' "
                      "DEFAULT 'none', Qty INTEGER, PRIMARY KEY (ID))"),
                  "no error");
        // The third row has no quantity, so tests that sort by Qty also show where null goes.
        AppendSqlRows(*db, "items", {"1|bolt|10", "2|nut|20", "3|washer|null"});
    }
};

TEST_F(SqlDefinitionsTest, CreateTableWritesTheColumnsAndKeysAsWritten) {
    // The key names the column as id although it was declared as ID. It still resolves to field 1,
    // which gives (3,1) in the order the key lists its columns, not in table order.
    EXPECT_EQ(Run("CREATE TABLE t (ID INTEGER NOT NULL, Code CHAR(4) CHARCASE UPPER, Name CHAR(30) "
                  "DESCRIPTION 'full name' DEFAULT 'x', Price DECIMAL(10,2), Notes MEMO, "
                  "UNIQUE DESC NOCASE PRIMARY KEY (Name, id) TEXT INDEX (Notes, Name) "
                  "DESCRIPTION 'a table' USER MAJOR VERSION 3 USER MINOR VERSION 7)"),
              "no error");
    EXPECT_EQ(Definition("t"),
              "1 ID INTEGER NOT NULL\n"
              "2 Code CHAR(4) UPPER\n"
              "3 Name CHAR(30) DESCRIPTION full name DEFAULT x\n"
              "4 Price DECIMAL(2)\n"
              "5 Notes MEMO\n"
              "primary UNIQUE DESC NOCASE (3,1)\n"
              "text Sys Text(5,3)\n");
    // The table options are not part of Definition, so they are read from the header; naming the
    // table is enough for that, without opening the cursor.
    TDataCursor cursor(db);
    cursor.SetTableName("t");
    TDataHeaderInfo header;
    cursor.GetDataHeader(header);
    EXPECT_EQ(header.Description(), "a table");
    EXPECT_EQ(header.UserMajorVersion(), 3);
    EXPECT_EQ(header.UserMinorVersion(), 7);
    // The statement gives no blob block size, so this is the default.
    EXPECT_EQ(header.BlobBlockSize(), 512);

    // Without an index definition the records keep their insertion order.
    EXPECT_EQ(Run("CREATE TABLE plain (a INTEGER)"), "no error");
    EXPECT_EQ(Definition("plain"), "1 a INTEGER\nno primary\n");
}

TEST_F(SqlDefinitionsTest, CreateTableOverAnExistingTable) {
    CreateItems();
    const std::string before = Definition("items");
    // The column list differs from the existing table on purpose: had the statement done anything
    // at all, the definition or the rows would change.
    EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS items (x INTEGER)"), "no error");
    EXPECT_EQ(Definition("items"), before);
    EXPECT_EQ(Rows("items"), "1|bolt|10\n2|nut|20\n3|washer|null\n");
    // Without IF NOT EXISTS the same statement fails with error 13060, and the table still stays
    // as it was.
    EXPECT_EQ(Run("CREATE TABLE items (x INTEGER)").substr(0, 6), "13060 ");
    EXPECT_EQ(Definition("items"), before);

    EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS fresh (x INTEGER)"), "no error");
    EXPECT_EQ(Definition("fresh"), "1 x INTEGER\nno primary\n");
}

// Every name error leaves the table as it was, and closed.
TEST_F(SqlDefinitionsTest, NameErrors) {
    CreateItems();
    const std::string before = Definition("items");
    struct Case {
        const char* text;
        const char* error;
    };
    // Actions of one ALTER TABLE take effect in the order written, so a column dropped by the
    // first is unknown to the second, as with Qty and Name here. Where the first action is valid
    // and the second fails, nothing of the first may remain in the table.
    const Case cases[] = {
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a, zz))", "Invalid field name 'zz' specified for index ''"},
        {"CREATE TABLE t (a INTEGER, b MEMO, TEXT INDEX (b, zz))", "Invalid field name 'zz' specified for text index"},
        {"CREATE INDEX ByZ ON items (Name, zz)", "Invalid field name 'zz' specified for index 'ByZ'"},
        {"ALTER TABLE items DROP zz", "Column zz not found"},
        {"ALTER TABLE items ADD c INTEGER, REDEFINE zz INTEGER", "Column zz not found"},
        {"ALTER TABLE items DROP Qty, REDEFINE Qty INTEGER", "Column Qty not found"},
        {"ALTER TABLE items ADD PRIMARY KEY (Name)", "Cannot REDEFINE the primary key using the ADD keyword"},
        {"ALTER TABLE items REDEFINE PRIMARY KEY (zz)", "Invalid field name 'zz' specified for index ''"},
        {"ALTER TABLE items DROP Name, REDEFINE PRIMARY KEY (Name)",
         "Invalid field name 'Name' specified for index ''"},
        {"ALTER TABLE items TEXT INDEX (zz)", "Invalid field name 'zz' specified for text index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // All these errors share the code 11949, so the message is what tells them apart.
        EXPECT_EQ(Run(c.text), std::string("11949 ") + c.error);
        EXPECT_EQ(Definition("items"), before);
    }
    // The first two cases failed while creating t, and no table may be left from them.
    EXPECT_FALSE(db->TableExists("t", false));
    EXPECT_EQ(Rows("items"), "1|bolt|10\n2|nut|20\n3|washer|null\n");
}

// A cursor operation that fails inside ALTER TABLE or CREATE INDEX still leaves the table closed.
TEST_F(SqlDefinitionsTest, FailingCursorOperationsCloseTheTable) {
    CreateItems();
    // A second row named bolt makes Name ambiguous, so building the unique index in the first case
    // must fail on a duplicate key.
    AppendSqlRows(*db, "items", {"4|bolt|1"});
    const std::string before = Definition("items");
    struct Case {
        const char* text;
        int32_t code;
    };
    const Case cases[] = {
        {"CREATE UNIQUE INDEX ByName ON items (Name)", KAVORI_KEYVIOL},
        {"ALTER TABLE items ADD Name INTEGER", KAVORI_INVALIDFIELDNAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Six characters hold a five-digit code and the space after it, which both codes here need
        // for the comparison to work.
        EXPECT_EQ(Run(c.text).substr(0, 6), std::to_string(c.code) + " ");
        EXPECT_EQ(Definition("items"), before);
    }
}

// Names, value texts and key lists past their limits are refused with the engine's error, never
// cut to fit: a cut name would name another column, a cut maximum would be another value, and a
// key cut to 16 columns would refuse rows that differ only in the columns past it.
TEST_F(SqlDefinitionsTest, DefinitionsPastTheirLimitsAreRefusedNotCut) {
    CreateItems();
    const std::string before = Definition("items");
    std::string columns;
    std::string list;
    // Makes 17 columns f0 to f16 and the list of their names, one more than the 16 columns a key
    // can have.
    for (int i = 0; i < 17; ++i) {
        columns += "f" + std::to_string(i) + " INTEGER, ";
        list += (i ? ", f" : "f") + std::to_string(i);
    }
    std::string memos;
    // 128 MEMO columns, m0 to m127: a table is accepted with these, and adding one more is
    // refused.
    for (int i = 0; i < 128; ++i) memos += (i ? ", m" : "m") + std::to_string(i) + " MEMO";
    // One character too many for a name. The 30-character name in table u marks the longest one
    // accepted.
    const std::string name31(31, 'a');
    // A 1 followed by 50 zeros is 51 characters, one past the limit for value texts. Its substr(1)
    // has exactly 50 and is accepted for table u.
    const std::string text51 = "1" + std::string(50, '0');
    struct Case {
        std::string text;
        std::string answer;
    };
    // "no error", or the code with the table, field and index the error names.
    const auto answer = [&](const std::string& text) -> std::string {
        // Works like Run but reports the table, field and index named by the error in place of its
        // message, because here it matters which definition was blamed.
        auto statement = NewStatement();
        const auto error = EngineErrorOf([&] {
            statement->Prepare(text);
            TDataCursor* result = nullptr;
            statement->Execute(result, 0, nullptr, nullptr, false);
        });
        if (!error) return "no error";
        return std::to_string(error->ErrorCode) + " " + error->ErrorTable + " '" + error->ErrorField + "' '" +
               error->ErrorIndex + "'";
    };
    // The order counts. The first four statements fail, so t does not exist until the fifth
    // creates it with 18 columns; the sixth then tries the wide index on that table. In the same
    // way m is created just before it is altered.
    const Case cases[] = {
        {"CREATE TABLE t (" + name31 + " INTEGER)", "10038 t '" + name31 + "' ''"},
        {"CREATE TABLE t (x FLOAT MAXIMUM " + text51 + ")", "10006 t 'x' ''"},
        {"CREATE TABLE t (x CHAR(60) DEFAULT '" + std::string(51, 'd') + "')", "10006 t 'x' ''"},
        {"CREATE TABLE t (" + columns + "PRIMARY KEY (" + list + "))", "9487 t '' 'Primary'"},
        {"CREATE TABLE t (" + columns + "x INTEGER)", "no error"},
        {"CREATE INDEX wide ON t (" + list + ")", "9487 t '' 'wide'"},
        {"ALTER TABLE items ADD " + name31 + " INTEGER", "10038 items '" + name31 + "' ''"},
        {"ALTER TABLE items REDEFINE Qty " + name31 + " INTEGER", "10038 items '" + name31 + "' ''"},
        {"ALTER TABLE items REDEFINE Qty INTEGER MINIMUM " + text51, "10006 items 'Qty' ''"},
        {"CREATE TABLE u (" + std::string(30, 'b') + " INTEGER, y FLOAT MAXIMUM " + text51.substr(1) + ")", "no error"},
        // The new definition of an altered table is checked on a copy under a temporary name.
        {"CREATE TABLE m (" + memos + ")", "no error"},
        {"ALTER TABLE m ADD extra MEMO", "9498 m '' ''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(answer(c.text), c.answer);
    }
    EXPECT_EQ(Definition("items"), before);
    // The refused index wide must not have been stored, not even shortened, so no index line may
    // appear for t.
    EXPECT_EQ(Definition("t").find("index"), std::string::npos);
    // The 30-character name is kept whole.
    EXPECT_NE(Definition("u").find(std::string(30, 'b')), std::string::npos);
}

TEST_F(SqlDefinitionsTest, CreateIndex) {
    CreateItems();
    EXPECT_EQ(Run("CREATE UNIQUE NOCASE INDEX ByName ON items (name)"), "no error");
    // The compression is accepted but has no part in the text from Definition, so the comparison
    // below says nothing about it.
    EXPECT_EQ(Run("CREATE DESC INDEX ByQty ON items (Qty, ID) COMPRESS FULL"), "no error");
    EXPECT_EQ(Definition("items"),
              "1 ID INTEGER NOT NULL\n"
              "2 Name CHAR(20) DESCRIPTION the name DEFAULT none\n"
              "3 Qty INTEGER\n"
              "primary UNIQUE (1)\n"
              "index UNIQUE NOCASE ByName(2)\n"
              "index DESC ByQty(3,1)\n");
    // The keys were built: the new index orders the rows.
    TDataCursor cursor(db);
    cursor.SetTableName("items");
    cursor.Open();
    cursor.SetIndexName("ByQty");
    // Descending order gives 20, then 10, and puts the row without a quantity last, the reverse of
    // null sorting lowest.
    EXPECT_EQ(RenderRows(cursor), "2|nut|20\n1|bolt|10\n3|washer|null\n");
    cursor.Close(false);

    // Index names match without regard to case, so byname counts as existing and the statement
    // does nothing. The last check of this test confirms that ByName is still unique and still on
    // field 2, not on Qty.
    EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS byname ON items (Qty)"), "no error");
    EXPECT_EQ(Run("CREATE INDEX ByName ON items (Qty)").substr(0, 6), std::to_string(KAVORI_INDEXEXISTS) + " ");
    EXPECT_NE(Definition("items").find("index UNIQUE NOCASE ByName(2)\nindex DESC ByQty(3,1)\n"), std::string::npos);
}

TEST_F(SqlDefinitionsTest, DropIndex) {
    CreateItems();
    ASSERT_EQ(Run("CREATE INDEX ByName ON items (Name)"), "no error");
    struct Case {
        const char* text;
        std::string error;
        std::string indexes;  // the index lines afterwards
    };
    const std::string byName = "index ByName(2)\n";
    // The cases build on each other, as the table is not recreated between them: once the primary
    // index is gone it stays gone in the later rows. The name primary, in any letter case,
    // addresses the primary index, although its descriptor holds an empty name.
    const Case cases[] = {
        {"DROP INDEX IF EXISTS items.Nothing", "no error", "primary UNIQUE (1)\n" + byName},
        {"DROP INDEX items.Nothing", "10022 ", "primary UNIQUE (1)\n" + byName},
        {"DROP INDEX items.primary", "no error", "no primary\n" + byName},
        {"DROP INDEX IF EXISTS items.PRIMARY", "no error", "no primary\n" + byName},
        {"DROP INDEX IF EXISTS items.BYNAME", "no error", "no primary\n"},
        {"DROP INDEX IF EXISTS items.ByName", "no error", "no primary\n"},
    };
    const std::string fields =
        "1 ID INTEGER NOT NULL\n2 Name CHAR(20) DESCRIPTION the name DEFAULT none\n"
        "3 Qty INTEGER\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Compares as much as the case states, so "10022 " checks the code and leaves the message
        // open.
        EXPECT_EQ(Run(c.text).substr(0, c.error.size()), c.error);
        EXPECT_EQ(Definition("items"), fields + c.indexes);
    }
    // The rows were inserted in ID order, so they read the same with the primary key dropped.
    EXPECT_EQ(Rows("items"), "1|bolt|10\n2|nut|20\n3|washer|null\n");
}

TEST_F(SqlDefinitionsTest, DropTable) {
    CreateItems();
    EXPECT_EQ(Run("DROP TABLE IF EXISTS nothing"), "no error");
    // A missing table is reported with the same code as a failed open, and IF EXISTS turns that
    // into success.
    EXPECT_EQ(Run("DROP TABLE nothing").substr(0, 6), std::to_string(KAVORI_OSENOENT) + " ");
    EXPECT_EQ(Run("DROP TABLE items"), "no error");
    EXPECT_FALSE(db->TableExists("items", false));
    EXPECT_EQ(Run("DROP TABLE IF EXISTS items"), "no error");
}

TEST_F(SqlDefinitionsTest, AddColumn) {
    struct Case {
        const char* action;
        std::string fields;
        std::string rows;
    };
    // An added column takes the number above every existing one, so it gets no old column's
    // values wherever it goes.
    const Case cases[] = {
        {"ADD c INTEGER AT 1", "c INTEGER|ID|Name|Qty", "null|1|bolt|10\nnull|2|nut|20\nnull|3|washer|null\n"},
        {"ADD c INTEGER AT 2", "ID|c INTEGER|Name|Qty", "1|null|bolt|10\n2|null|nut|20\n3|null|washer|null\n"},
        {"ADD c INTEGER", "ID|Name|Qty|c INTEGER", "1|bolt|10|null\n2|nut|20|null\n3|washer|null|null\n"},
        {"ADD c INTEGER AT 4", "ID|Name|Qty|c INTEGER", "1|bolt|10|null\n2|nut|20|null\n3|washer|null|null\n"},
        // Past the last column appends.
        {"ADD c INTEGER AT 99", "ID|Name|Qty|c INTEGER", "1|bolt|10|null\n2|nut|20|null\n3|washer|null|null\n"},
        {"ADD c CHAR(3) AT 1 DEFAULT 'abc', ADD d INTEGER AT 1", "d INTEGER|c CHAR(3)|ID|Name|Qty",
         "null|abc|1|bolt|10\nnull|abc|2|nut|20\nnull|abc|3|washer|null\n"},
        {"DROP Name, ADD Name INTEGER AT 2", "ID|Name INTEGER|Qty", "1|null|10\n2|null|20\n3|null|null\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Each case starts from a new items table with its three rows and drops it at the end, so
        // the cases are independent of each other.
        CreateItems();
        EXPECT_EQ(Run(std::string("ALTER TABLE items ") + c.action), "no error");
        // Field names, with the type of the new ones.
        std::string fields;
        TDataCursor cursor(db);
        cursor.SetTableName("items");
        cursor.Open();
        for (uint16_t position = 1; position <= cursor.GetFieldCount(); ++position) {
            TFieldDescImage desc{};
            cursor.GetTableFieldDesc(position, desc.data());
            const std::string name = FieldName(desc.data());
            fields += (position > 1 ? "|" : "") + name;
            // The type is added where the expected text has the name followed by a space. For
            // "ID|Name INTEGER|Qty" that is true for Name alone, so the old columns are compared
            // by name and the new ones by name and type.
            if (c.fields.find(name + " ") != std::string::npos) fields += " " + TypeName(desc.data());
        }
        // With two columns added at position 1, d ends up before c, because the second insertion
        // pushes the first one back.
        EXPECT_EQ(fields, c.fields);
        // Existing rows receive the default of an added column, such as abc, and null where there
        // is none. A Name dropped and added again starts out as null, since its new number does
        // not match the old column's.
        EXPECT_EQ(RenderRows(cursor), c.rows);
        // The cursor has to let go of the table before DROP TABLE can remove it.
        cursor.Close(false);
        EXPECT_EQ(Run("DROP TABLE items"), "no error");
    }
}

// The descriptors handed to the restructure: the table's own numbers stay, every added column
// takes the next number above the highest, wherever it goes.
TEST_F(SqlDefinitionsTest, AddedColumnsAreNumberedAboveTheTable) {
    CreateItems();
    std::vector<TFieldDescImage> fields(3);
    {
        // The block ends the use of the table once the three descriptors are copied; the rest of
        // the test works on the copies.
        TDataCursor cursor(db);
        cursor.SetTableName("items");
        cursor.Open();
        for (uint16_t position = 1; position <= 3; ++position)
            cursor.GetTableFieldDesc(position, fields[position - 1].data());
        cursor.Close(false);
    }
    // The statement is parsed but not executed, so the table itself stays unchanged and
    // AlterColumns edits the vector in place.
    auto statement = Parsed("ALTER TABLE items ADD c INTEGER AT 1, DROP Name, ADD d INTEGER AT 3, REDEFINE ID AT 9");
    statement->MasterQuery->AlterColumns(fields, 3);
    std::string numbers;
    for (const TFieldDescImage& desc : fields)
        numbers += std::to_string(FieldNumber(desc.data())) + " " + FieldName(desc.data()) + "|";
    // Starting from ID, Name, Qty, the actions give c ID Name Qty, then c ID Qty, then c ID d Qty.
    // Position 9 lies past the end, so ID goes last. Dropping Name frees number 2, yet d gets 5,
    // so it can't inherit the values of Name.
    EXPECT_EQ(numbers, "4 c|5 d|3 Qty|1 ID|");
}

TEST_F(SqlDefinitionsTest, RedefineColumn) {
    struct Case {
        const char* action;
        std::string definition;
        std::string rows;
    };
    // The unchanged parts of the definition are named once; each case then spells out just the
    // lines its action changes.
    const std::string id = "1 ID INTEGER NOT NULL\n";
    const std::string name = "2 Name CHAR(20) DESCRIPTION the name DEFAULT none\n";
    const std::string qty = "3 Qty INTEGER\n";
    const std::string primary = "primary UNIQUE (1)\n";
    const std::string rows = "1|bolt|10\n2|nut|20\n3|washer|null\n";
    // Once an alteration is done, the columns are renumbered by position and the key follows its
    // column: with Qty moved to 1, ID becomes field 2 and the primary index reads (2). The key on
    // (Qty, ID) puts washer first because its Qty is null, and the descending key reverses the
    // rows.
    const Case cases[] = {
        // The type changes; default, description and position stay.
        {"REDEFINE Name VARCHAR(40)", id + "2 Name CHAR(40) DESCRIPTION the name DEFAULT none\n" + qty + primary, rows},
        {"REDEFINE name Title VARCHAR(40)", id + "2 Title CHAR(40) DESCRIPTION the name DEFAULT none\n" + qty + primary,
         rows},
        // The copy stores the names in the new character case.
        {"REDEFINE Name DESCRIPTION 'other' CHARCASE UPPER",
         id + "2 Name CHAR(20) DESCRIPTION other DEFAULT none UPPER\n" + qty + primary,
         "1|BOLT|10\n2|NUT|20\n3|WASHER|null\n"},
        {"REDEFINE Qty AT 1",
         "1 Qty INTEGER\n2 ID INTEGER NOT NULL\n3 Name CHAR(20) DESCRIPTION the name "
         "DEFAULT none\nprimary UNIQUE (2)\n",
         "10|1|bolt\n20|2|nut\nnull|3|washer\n"},
        {"REDEFINE ID AT 99",
         "1 Name CHAR(20) DESCRIPTION the name DEFAULT none\n2 Qty INTEGER\n"
         "3 ID INTEGER NOT NULL\nprimary UNIQUE (3)\n",
         "bolt|10|1\nnut|20|2\nwasher|null|3\n"},
        {"DROP Qty", id + name + primary, "1|bolt\n2|nut\n3|washer\n"},
        {"DROP PRIMARY KEY", id + name + qty + "no primary\n", rows},
        {"DROP PRIMARY KEY, ADD PRIMARY KEY (Qty, ID)", id + name + qty + "primary UNIQUE (3,1)\n",
         "3|washer|null\n1|bolt|10\n2|nut|20\n"},
        {"REDEFINE DESC PRIMARY KEY (ID)", id + name + qty + "primary UNIQUE DESC (1)\n",
         "3|washer|null\n2|nut|20\n1|bolt|10\n"},
        {"TEXT INDEX (Name)", id + name + qty + primary + "text Sys Text(2)\n", rows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        CreateItems();
        EXPECT_EQ(Run(std::string("ALTER TABLE items ") + c.action), "no error");
        EXPECT_EQ(Definition("items"), c.definition);
        // The rows are compared as well as the definition, because moving, dropping or retyping a
        // column must carry every remaining value along with its own column.
        EXPECT_EQ(Rows("items"), c.rows);
        EXPECT_EQ(Run("DROP TABLE items"), "no error");
    }
}

TEST_F(SqlDefinitionsTest, AlterKeepsTheTableOptionsNotWritten) {
    ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, DESCRIPTION 'kept' BLOB BLOCK SIZE 1024 USER MAJOR VERSION 4)"),
              "no error");
    // Writes the minor version and no other option, so the other three values checked below must
    // come from the CREATE TABLE statement.
    ASSERT_EQ(Run("ALTER TABLE t ADD b INTEGER USER MINOR VERSION 2"), "no error");
    TDataCursor cursor(db);
    cursor.SetTableName("t");
    TDataHeaderInfo header;
    cursor.GetDataHeader(header);
    EXPECT_EQ(header.Description(), "kept");
    EXPECT_EQ(header.BlobBlockSize(), 1024);
    EXPECT_EQ(header.UserMajorVersion(), 4);
    EXPECT_EQ(header.UserMinorVersion(), 2);
    // The new column was really added, so the options survived an actual change of the table.
    EXPECT_EQ(Definition("t"), "1 a INTEGER\n2 b INTEGER\nno primary\n");
}

// The statement's password request answers the open of an encrypted table; the table keeps its
// encryption and password when the statement names none.
TEST_F(SqlDefinitionsTest, AlterOfAnEncryptedTable) {
    struct Answer {
        TDataSession* Session;
        bool Give;
        // Counts the requests; one per statement is expected, whether or not the password is
        // given.
        int Asked = 0;
        static bool Ask(void* self, sql::TQueryStatement* /*statement*/) {
            auto& answer = *static_cast<Answer*>(self);
            ++answer.Asked;
            // This is the password the table was encrypted with, put into the session before the
            // open is told to go on.
            if (answer.Give) answer.Session->AddPassword("secret");
            return answer.Give;
        }
    };
    struct Case {
        bool give;
        uint16_t error;
        std::string rows;
    };
    const Case cases[] = {
        {false, KAVORI_NOTSUFFTABLERIGHTS, "1\n2\n"},
        {true, KAVORI_NONE, "1|null\n2|null\n"},
    };
    // Created once for both cases, which must therefore run in this order: the refused one has to
    // leave the table with its single column, and the second then adds Name to it.
    CreateSqlTable(*db, SqlTableDef("vault", "ID INTEGER", {}, {"1", "2"}).EncryptedWith("secret"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.give);
        // Each pass ends with the password in the session, so without this the second pass would
        // open the table without asking.
        session.RemoveAllPasswords();
        Answer answer{&session, c.give};
        auto statement = NewStatement();
        statement->SetPasswordCallback(&answer, &Answer::Ask);
        // Prepare stands outside the error check, so the missing right has to show up in Execute.
        statement->Prepare("ALTER TABLE vault ADD Name CHAR(5)");
        EXPECT_EQ(ErrorCodeOf([&] {
                      TDataCursor* result = nullptr;
                      statement->Execute(result, 0, nullptr, nullptr, false);
                  }),
                  c.error);
        EXPECT_EQ(answer.Asked, 1);
        // The cursors below have no password request of their own; in the refused case, the
        // session would otherwise lack the password they need to read the table.
        session.AddPassword("secret");
        TDataCursor cursor(db);
        cursor.SetTableName("vault");
        TDataHeaderInfo header;
        cursor.GetDataHeader(header);
        EXPECT_TRUE(header.Encrypted());
        EXPECT_EQ(header.Password(), "secret");
        EXPECT_EQ(Rows("vault"), c.rows);
    }
}

}  // namespace
}  // namespace kavori::testing
