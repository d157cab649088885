// The engine exception, the session list with its default session, path names, the field type
// translations and the parameter routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "components_test_support.h"
#include "core/table_builders.h"

namespace kavori {
namespace {

using testing::ComponentsTest;
using testing::CreateCheckedTable;
using testing::DatabaseErrorOf;
using testing::EngineErrorOf;
using testing::IndexDesc;
using testing::MakeField;

// Each row runs both ways: the component type goes to an engine type and subtype, and that pair
// goes back to a component type. The last column differs from the first where several types share
// one pair. For example, ftOraBlob, ftParadoxOle and ftBlob all become 3/0, and 3/0 comes back as
// ftBlob.
TEST(FieldTypes, BothTablesAgree) {
    struct Case {
        db::TFieldType type;
        uint8_t engineType;
        uint8_t subType;
        db::TFieldType back;  // the field type the engine's type and subtype give back
    };
    const Case cases[] = {
        {db::ftUnknown, 0, 0, db::ftUnknown},
        {db::ftString, 1, 0, db::ftString},
        {db::ftSmallint, 5, 0, db::ftSmallint},
        {db::ftInteger, 6, 0, db::ftInteger},
        {db::ftWord, 12, 0, db::ftWord},
        {db::ftBoolean, 4, 0, db::ftBoolean},
        {db::ftFloat, 7, 0, db::ftFloat},
        {db::ftCurrency, 7, 21, db::ftCurrency},
        {db::ftBCD, 8, 0, db::ftBCD},
        {db::ftDate, 2, 0, db::ftDate},
        {db::ftTime, 10, 0, db::ftTime},
        {db::ftDateTime, 11, 0, db::ftDateTime},
        {db::ftBytes, 9, 0, db::ftBytes},
        {db::ftVarBytes, 15, 0, db::ftVarBytes},
        {db::ftAutoInc, 6, 29, db::ftAutoInc},
        {db::ftBlob, 3, 0, db::ftBlob},
        {db::ftMemo, 3, 22, db::ftMemo},
        {db::ftGraphic, 3, 26, db::ftGraphic},
        {db::ftFmtMemo, 3, 24, db::ftFmtMemo},
        {db::ftParadoxOle, 3, 0, db::ftBlob},
        {db::ftDBaseOle, 3, 0, db::ftBlob},
        {db::ftTypedBinary, 3, 28, db::ftTypedBinary},
        {db::ftCursor, 17, 0, db::ftUnknown},
        {db::ftFixedChar, 1, 31, db::ftFixedChar},
        {db::ftWideString, 1, 32, db::ftString},
        {db::ftLargeint, 18, 0, db::ftLargeint},
        {db::ftADT, 20, 0, db::ftADT},
        {db::ftArray, 21, 0, db::ftArray},
        {db::ftReference, 22, 0, db::ftReference},
        {db::ftDataSet, 23, 0, db::ftDataSet},
        {db::ftOraBlob, 3, 0, db::ftBlob},
        {db::ftOraClob, 3, 0, db::ftBlob},
        {db::ftVariant, 0, 0, db::ftUnknown},
        {db::ftInterface, 0, 0, db::ftUnknown},
        {db::ftIDispatch, 0, 0, db::ftUnknown},
        {db::ftGuid, 1, 0, db::ftString},
        {db::ftTimeStamp, 0, 0, db::ftUnknown},
        {db::ftFMTBcd, 0, 0, db::ftUnknown},
    };
    // The table must have one row per field type, so raising kFieldTypeCount stops the build until
    // a row is added here.
    static_assert(std::size(cases) == db::kFieldTypeCount);
    for (const Case& c : cases) {
        const TEngineFieldType engine = FieldTypeToEngine(c.type);
        EXPECT_EQ(engine.Type, c.engineType) << int(c.type);
        EXPECT_EQ(engine.SubType, c.subType) << int(c.type);
        // The way back starts from the row's own numbers, not from the result above, so an error
        // in one direction is not reported as an error in the other.
        EXPECT_EQ(EngineToFieldType(c.engineType, c.subType), c.back) << int(c.type);
    }
    // Types and subtypes only the engine has.
    const struct {
        // The last two pairs show that a subtype counts only beside its own engine type. Subtype
        // 21 makes type 7 a currency, but 6/21 is a plain ftInteger; 29 makes type 6 an ftAutoInc,
        // but 7/29 is a plain ftFloat.
        uint8_t type, subType;
        db::TFieldType field;
    } back[] = {{13, 0, db::ftInteger}, {19, 0, db::ftLargeint}, {14, 0, db::ftUnknown}, {16, 0, db::ftUnknown},
                {24, 0, db::ftUnknown}, {3, 23, db::ftBlob},     {3, 25, db::ftBlob},    {3, 27, db::ftBlob},
                {6, 21, db::ftInteger}, {7, 29, db::ftFloat}};
    for (const auto& b : back) EXPECT_EQ(EngineToFieldType(b.type, b.subType), b.field) << int(b.type);
}

// A slash, a backslash or a colon anywhere in the name makes it a path. The empty name counts as a
// path too, although it holds no delimiter.
TEST(PathNames, DelimiterTellsAFolderFromADatabaseName) {
    const struct {
        const char* name;
        bool path;
    } cases[] = {{"", true},      {"C:", true},      {"a\\b", true},  {"/srv/Data", true},
                 {"Data/", true}, {"Memory", false}, {"Sales", false}};
    for (const auto& c : cases) EXPECT_EQ(HasPathDelimiter(c.name), c.path) << c.name;
}

// The limit is 250 characters. At 250 the text travels inline and takes 251 bytes with its
// terminator. At 251 it becomes a blob value of 12 bytes: a 4-byte length followed by an 8-byte
// pointer.
TEST(Params, LongStringsAndBlobsTravelAsLengthAndPointer) {
    db::TParam param;
    param.SetAsString(std::string(250, 'x'));
    EXPECT_EQ(ParamToEngineType(param), ftString);
    EXPECT_EQ(ParamEngineDataSize(param), 251);
    // The buffer starts without any zero byte, so the terminator that ends the string read below
    // must have been written by GetParamEngineValue.
    std::vector<char> text(251, '?');
    GetParamEngineValue(param, text.data());
    EXPECT_EQ(std::string(text.data()), std::string(250, 'x'));

    param.SetAsString(std::string(251, 'y'));
    EXPECT_EQ(ParamToEngineType(param), ftBlob);
    EXPECT_EQ(ParamEngineDataSize(param), 12);
    uint8_t value[12];
    GetParamEngineValue(param, value);
    int32_t length;
    const char* characters;
    // The pointer sits at offset 4, where an 8-byte value need not be aligned, so both parts are
    // copied out instead of being read through a cast.
    std::memcpy(&length, value, 4);
    std::memcpy(&characters, value + 4, 8);
    EXPECT_EQ(length, 251);
    // The pointer leads to the parameter's own string, not to a copy. The parameter must therefore
    // stay alive and unchanged for as long as the engine value is in use.
    EXPECT_EQ(characters, std::get<std::string>(param.Value()).data());

    db::TParam memo;
    // For a memo the type decides and not the length: five characters still travel as length and
    // pointer.
    memo.SetAsMemo("short");
    EXPECT_EQ(ParamToEngineType(memo), ftBlob);
    EXPECT_EQ(ParamEngineDataSize(memo), 12);

    db::TParam number;
    number.SetAsInteger(-4);
    EXPECT_EQ(ParamToEngineType(number), ftInt32);
    EXPECT_EQ(ParamEngineDataSize(number), 4);
    int32_t native = 0;
    GetParamEngineValue(number, &native);
    EXPECT_EQ(native, -4);

    db::TParam untyped;
    EXPECT_EQ(ParamToEngineType(untyped), ftUnknown);
}

TEST(SessionList, FirstSessionMadeIsTheDefaultEvenBesideALaterDefault) {
    // The list has to be installed before the sessions are made, because they enter whichever list
    // is current.
    TKAVORISessionList list;
    SetSessionList(&list);
    auto* first = new TKAVORISession(nullptr);
    first->SetSessionName("Main");
    auto* named = new TKAVORISession(nullptr);
    named->SetSessionName("Default");
    // The order of creation makes the default, not the name. An empty name finds that default
    // session, while "default" is matched as a name without regard to case and finds the second
    // one.
    EXPECT_EQ(GetDefaultSession(), first);
    EXPECT_TRUE(first->IsDefault());
    EXPECT_FALSE(named->IsDefault());
    EXPECT_EQ(list.FindSession(""), first);
    EXPECT_EQ(list.FindSession("default"), named);
    // The sessions were made without an owner and are not deleted here; the list frees them. The
    // global pointer is then reset before the local list goes out of scope.
    list.FreeAllSessions();
    EXPECT_EQ(list.Count(), 0);
    SetSessionList(nullptr);
}

TEST_F(ComponentsTest, UnknownSessionNameIsRefused) {
    // GetSession raises for an unknown name where FindSession returns null, so callers of
    // FindSession have to test the result.
    EXPECT_EQ(DatabaseErrorOf([&] { List->GetSession("nope"); }), "Session name nope is not valid.");
    EXPECT_EQ(List->GetSession("DEFAULT"), Default);
    EXPECT_EQ(List->FindSession("nope"), nullptr);
}

TEST_F(ComponentsTest, DuplicateKeyRaisesTheEngineExceptionWithItsContext) {
    TKAVORIDatabase* database = Default->OpenDatabase(Dir.Path);
    TSessionLock lock(*Default);
    CreateCheckedTable(*database->Handle(), "Parts", 0, {MakeField(1, "Name", ftString, 0, 10)},
                       {IndexDesc("", {}, false), IndexDesc("ByName", {1}, true)});
    // Declared after the lock, the cursor is destroyed before it, so its clean-up still runs with
    // the session locked.
    TDataCursor cursor(database->Handle());
    cursor.SetTableName("Parts");
    cursor.Open();
    std::vector<uint8_t> record(cursor.GetRecordSize(), 0);
    cursor.PutField(1, record.data(), false, false, "a");
    cursor.AppendRecord(record.data(), false);
    // The same record goes in a second time, so its Name value "a" collides in the index ByName.
    const auto error = EngineErrorOf([&] { cursor.AppendRecord(record.data(), false); });
    ASSERT_TRUE(error.has_value());
    const rtl::EDatabaseError& base = *error;
    EXPECT_EQ(error->ErrorCode, KAVORI_KEYVIOL);
    // Only the code is passed in, yet the text returned names the index and the table. The engine
    // therefore still holds the context of the error after the exception has been caught.
    EXPECT_EQ(base.Message, "KAVORI Engine Error # 9729 " + GetEngineErrorMessage(KAVORI_KEYVIOL));
    EXPECT_EQ(error->ErrorTable, "Parts");
    EXPECT_EQ(error->ErrorIndex, "ByName");
    EXPECT_EQ(base.Message,
              "KAVORI Engine Error # 9729 Duplicate key found in the index 'ByName' of the table 'Parts'");
    EXPECT_EQ(ExceptionErrorCode(*error), KAVORI_KEYVIOL);
}

TEST(EngineException, ContextItemsLandInTheirFields) {
    // Every argument has a different text, so two context items stored in each other's fields
    // would be noticed.
    const auto error = EngineErrorOf(
        [] { RaiseEngineError(KAVORI_SQLPARSE, "srv", "usr", "dbs", "tbl", "fld", "idx", "Expected FROM"); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->ErrorServer, "srv");
    EXPECT_EQ(error->ErrorUser, "usr");
    EXPECT_EQ(error->ErrorDatabase, "dbs");
    EXPECT_EQ(error->ErrorTable, "tbl");
    EXPECT_EQ(error->ErrorField, "fld");
    EXPECT_EQ(error->ErrorIndex, "idx");
    EXPECT_EQ(error->ErrorMessage, "Expected FROM");
    // An exception that does not come from the engine carries no engine code and is reported as
    // KAVORI_OSUNKNOWN.
    EXPECT_EQ(ExceptionErrorCode(std::runtime_error("other")), KAVORI_OSUNKNOWN);
}

}  // namespace
}  // namespace kavori
