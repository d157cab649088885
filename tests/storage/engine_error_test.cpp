/*
 * Checks how the engine turns a numeric error code and its context items into a message, an
 * exception and a remembered last error. Raise calls RaiseEngineError and hands back the exception
 * it caught, so a test can look at that exception and then at the getters. The getters read what
 * the latest raise left behind, so the raise has to come first and the next one replaces its
 * context. The last tests cover the names of codes and the codes given to exceptions that the
 * engine did not raise.
 */
#include "engine/storage/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <optional>
#include <stdexcept>

#include "tests/common/engine_errors.h"

using namespace kavori;

namespace {

// Raises `code` with the given context and returns the exception that came out.
EKAVORIEngineError Raise(uint16_t code, std::string_view table = {}, std::string_view field = {},
                         std::string_view index = {}, std::string_view extra = {}, std::string_view server = {},
                         std::string_view user = {}, std::string_view database = {}) {
    // The engine takes server, user and database before the table, while Raise puts the table
    // first, so a test that needs just a table can stop after two arguments.
    std::optional<EKAVORIEngineError> error =
        kavori::testing::EngineErrorOf([&] { RaiseEngineError(code, server, user, database, table, field, index, extra); });
    if (error) return *error;
    // ADD_FAILURE records the failure and goes on; FAIL() would not compile here, since it returns
    // without a value. The line below supplies a placeholder exception.
    ADD_FAILURE() << "RaiseEngineError returned";
    return EKAVORIEngineError(0, "");
}

// One row of the code table. Unused items are empty strings, not null pointers, because Raise
// converts each one to a string_view, which may not be built from null. The expected text leaves
// out the prefix with the number.
struct MessageCase {
    uint16_t code;
    const char* table;
    const char* field;
    const char* index;
    const char* extra;
    const char* server;
    const char* user;
    const char* database;
    const char* expected;
};

class EngineErrorMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(EngineErrorMessages, InsertsContextItemsInOrder) {
    const MessageCase& c = GetParam();
    EKAVORIEngineError e = Raise(c.code, c.table, c.field, c.index, c.extra, c.server, c.user, c.database);
    // The getter is given just the code, so the names must come from the context that the raise
    // above stored. Asked before that raise, it would answer with the context of an earlier one.
    EXPECT_EQ(GetEngineErrorMessage(c.code), c.expected);
    // The exception carries the number in front: code 8705 gives "KAVORI Engine Error # 8705
    // Beginning of table 'unit' unexpectedly encountered".
    EXPECT_EQ(e.Message, "KAVORI Engine Error # " + std::to_string(c.code) + " " + c.expected);
    EXPECT_EQ(e.ErrorCode, c.code);
}

// Some codes appear twice to show how a missing item is treated. Code 9729 without an index still
// prints its quotes, as '', while 9492 adds " - " and the extra text when there is one and ends
// after the table name when there is none. Code 11284 falls back to the unknown text although
// NamesOfCodes finds a name for it.
INSTANTIATE_TEST_SUITE_P(
    CodeTable, EngineErrorMessages,
    ::testing::Values(
        MessageCase{0, "unit", "", "", "", "", "", "", "An unknown error occurred"},
        MessageCase{1, "unit", "", "", "", "", "", "", "An unknown error occurred"},
        MessageCase{11284, "unit", "", "", "", "srv", "", "", "An unknown error occurred"},
        MessageCase{8705, "unit", "", "", "", "", "", "", "Beginning of table 'unit' unexpectedly encountered"},
        MessageCase{8965, "unit", "", "", "", "", "", "", "Index page buffers corrupt in the table 'unit'"},
        MessageCase{9729, "unit", "", "ByName", "", "", "", "",
                    "Duplicate key found in the index 'ByName' of the table 'unit'"},
        MessageCase{9729, "unit", "", "", "", "", "", "", "Duplicate key found in the index '' of the table 'unit'"},
        MessageCase{9732, "unit", "Model", "", "", "", "", "",
                    "A value must be provided for the field 'Model' in the table 'unit'"},
        MessageCase{10023, "unit", "7", "ByName", "", "", "", "",
                    "Invalid field number '7' specified in the index 'ByName' for the table 'unit'"},
        MessageCase{9492, "unit", "", "", "", "", "", "",
                    "Maximum or minimum limits on number of fields, auto-increment field value, or field size "
                    "exceeded in the table 'unit'"},
        MessageCase{9492, "unit", "", "", "ids used up", "", "", "",
                    "Maximum or minimum limits on number of fields, auto-increment field value, or field size "
                    "exceeded in the table 'unit' - ids used up"},
        MessageCase{10051, "unit", "", "", "Expected ) but found end", "", "", "",
                    "Filter error for the table 'unit' - Expected ) but found end"},
        MessageCase{10258, "unit", "", "", "", "", "", "", "Record in the table 'unit' is in use by another user"},
        MessageCase{10758, "unit", "", "", "", "", "", "", "The database engine is not initialized"},
        MessageCase{11279, "", "", "", "boom", "10.0.0.1", "", "",
                    "An unknown error ('boom') occurred with the connection to the database server at "
                    "'10.0.0.1', please check the server log"},
        MessageCase{11288, "", "", "", "", "host", "ann", "Data",
                    "The user 'ann' is not authorized to perform this operation with the database 'Data' on the "
                    "database server at 'host'"},
        MessageCase{11290, "", "", "", "", "host", "ann", "", "The user name is either invalid or blank"},
        MessageCase{11293, "", "", "", "", "host", "", "", "The database name or directory is either invalid or blank"},
        MessageCase{11296, "", "", "", "", "host", "", "", "The database user name is either invalid or blank"},
        MessageCase{11949, "", "", "", "Expected FROM", "", "", "", "SQL error - Expected FROM"},
        MessageCase{12292, "unit", "Qty", "ByQty", "", "", "", "",
                    "Invalid field 'Qty' specified for the index 'ByQty' in the table 'unit'"},
        MessageCase{15002, "unit", "", "", "", "", "", "", "Error uncompressing data"},
        MessageCase{15878, "unit", "", "", "", "", "", "",
                    "The language driver for the table 'unit' is not available or installed"}));

TEST(EngineError, FullMessageOfRecordLock) {
    EKAVORIEngineError e = Raise(KAVORI_RECLOCKFAILED, "unit");
    // The number is spelled out, which pins the value of the constant as well; a text built from
    // the constant would follow any change to it.
    EXPECT_STREQ(e.what(), "KAVORI Engine Error # 10258 Record in the table 'unit' is in use by another user");
    EXPECT_EQ(e.ErrorTable, "unit");
    EXPECT_EQ(ExceptionErrorCode(e), 10258);
}

TEST(EngineError, OsErrorIsReadAtTheRaise) {
    // The raise itself samples errno, so it is set directly before; a library call in between
    // could overwrite it.
    errno = ENOENT;
    EKAVORIEngineError e = Raise(KAVORI_OSUNKNOWN, "unit");
    EXPECT_EQ(e.OSErrorCode, ENOENT);
    EXPECT_EQ(GetErrorContextItem(ecOSError), std::to_string(ENOENT));
    EXPECT_EQ(GetEngineErrorMessage(KAVORI_OSUNKNOWN),
              "An unknown operating system error " + std::to_string(ENOENT) + " occurred with the table 'unit'");
    // A second raise with errno 0 has to replace the stored ENOENT rather than keep the older
    // number.
    errno = 0;
    Raise(KAVORI_OSUNKNOWN, "unit");
    EXPECT_EQ(GetErrorContextItem(ecOSError), "0");
}

TEST(EngineError, MessageIsCutTo254Characters) {
    const std::string longName(200, 'F');
    Raise(KAVORI_REQDERR, std::string(200, 'T'), longName);
    const std::string message = GetEngineErrorMessage(KAVORI_REQDERR);
    // With both names whole the text would have 40 + 200 + 16 + 200 + 1 = 457 characters. The
    // limit falls 14 characters after the field name, before the table name begins.
    ASSERT_EQ(message.size(), 254u);
    EXPECT_EQ(message.substr(0, 31), "A value must be provided for th");
}

TEST(EngineError, ContextItemsAndLastCode) {
    Raise(KAVORI_KEYVIOL, "unit", "Fld", "ByName", "more", "srv", "usr", "db");
    // The positions 0 to 6 follow the argument order of RaiseEngineError, not that of Raise.
    const char* expected[] = {"srv", "usr", "db", "unit", "Fld", "ByName", "more"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(GetErrorContextItem(i), expected[i]) << i;
    EXPECT_EQ(GetErrorContextItem(8), "0");
    // Positions outside the items, above or below, give an empty string instead of an error.
    EXPECT_EQ(GetErrorContextItem(9), "");
    EXPECT_EQ(GetErrorContextItem(-1), "");
    Raise(KAVORI_TABLEEXISTS, "other");
    EXPECT_EQ(GetLastEngineErrorCode(), KAVORI_TABLEEXISTS);
    EXPECT_EQ(GetErrorContextItem(ecIndex), "") << "a raise clears the previous context";
}

TEST(EngineError, NamesOfCodes) {
    EXPECT_EQ(GetEngineErrorName(0), "KAVORI_NONE");
    EXPECT_EQ(GetEngineErrorName(11284), "KAVORI_REMOTECALLBACK");
    EXPECT_EQ(GetEngineErrorName(11949), "KAVORI_SQLPARSE");
    // An unknown code has an empty name, whereas the message getter answers it with a fallback
    // text.
    EXPECT_EQ(GetEngineErrorName(1), "");
}

TEST(EngineError, ForeignExceptionsMapToUnknownOsError) {
    EXPECT_EQ(ExceptionErrorCode(std::bad_alloc()), KAVORI_OSUNKNOWN);
    EXPECT_EQ(ExceptionErrorCode(std::runtime_error("x")), KAVORI_OSUNKNOWN);
    // An int is no std::exception, and an empty exception_ptr may not be rethrown, so neither can
    // be sorted out by catching std::exception alone.
    EXPECT_EQ(ExceptionErrorCode(std::make_exception_ptr(42)), KAVORI_OSUNKNOWN);
    EXPECT_EQ(ExceptionErrorCode(std::exception_ptr()), KAVORI_OSUNKNOWN);
    std::exception_ptr engine;
    try {
        RaiseEngineError(KAVORI_LOCKED, {}, {}, {}, "t");
    } catch (...) {
        // The pointer keeps the exception alive after the catch block ends, so its code can still
        // be read below.
        engine = std::current_exception();
    }
    EXPECT_EQ(ExceptionErrorCode(engine), KAVORI_LOCKED);
}

TEST(EngineError, IsADatabaseError) {
    try {
        RaiseEngineError(KAVORI_EOF, {}, {}, {}, "t");
    } catch (const rtl::EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "KAVORI Engine Error # 8706 End of table 't' unexpectedly encountered");
        return;
    }
    FAIL();
}

}  // namespace
