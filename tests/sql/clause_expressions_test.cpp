// The clause expressions that the INSERT, UPDATE, DELETE and definition parsers read through the
// query block: each is called here on a text of its own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using sql::TCreateField;
using sql::TCreateIndex;
using sql::TDataQuery;
using sql::TUpdateField;
using sql::TUpdateValue;

// Feeds the clause parsers of the query block bare fragments of SQL and checks the item they fill,
// the token they stop on or the error they raise. SetUp makes one statement per test, and its
// parser and master query are shared by all the cases of that test. Load has to precede a clause
// call on a new text, since the clause methods start from the current token. ErrorOf wraps Load
// and the call for the table of messages.
class SqlClauseExpressionsTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        statement = NewStatement();
        query = statement->MasterQuery;
    }

    // Loads the text and reads its first token, between clauses as a prepared statement is.
    void Load(std::string_view text) {
        // Set again on every load, because a call that raised may leave its own context name
        // behind for the next case.
        statement->Parser->ContextName = "SQL statement";
        statement->Parser->SetText(text);
        // The clause methods expect their first token to be read already. For an empty text this
        // puts the parser at the end, which is where the "is empty" messages come from.
        statement->Parser->NextToken();
    }

    // The message the call raised on the text ("no error" when none), and the context is back to
    // "SQL statement" after a call that did not raise.
    std::string ErrorOf(std::string_view text, const std::function<void()>& call) {
        // Loading stays outside the captured call, so the message returned is one the clause
        // method itself raised.
        Load(text);
        const auto error = EngineErrorOf(call);
        if (!error) {
            EXPECT_EQ(statement->Parser->ContextName, "SQL statement") << text;
            // No expected message reads like this, so a case that fails to raise shows up as a
            // mismatch in the table.
            return "no error";
        }
        EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
        return error->ErrorMessage;
    }

    // Fresh for each test, so the parameters counted in one do not include those of another. The
    // query pointer below is taken from this statement and has to be renewed along with it.
    std::unique_ptr<sql::TQueryStatement> statement;
    TDataQuery* query = nullptr;
};

TEST_F(SqlClauseExpressionsTest, EmptyAndExpressionLevelMessagesNameTheClause) {
    // Several rows reuse the same item, which is fine here because the table compares the messages
    // and not what the items hold.
    TUpdateField column(query);
    TUpdateValue value(query);
    TCreateField field(query);
    TCreateIndex index(query);
    std::string table, name;
    const struct {
        const char* Text;
        std::function<void()> Call;
        const char* Message;
    } cases[] = {
        {"", [&] { query->ParseInsertColumn(column); }, "Table column name is empty"},
        {"a +", [&] { query->ParseInsertColumn(column); }, "Unknown or unexpected symbol '' found in table column"},
        {"?", [&] { query->ParseInsertColumn(column); }, "Parameters are not allowed in table column"},
        {"", [&] { query->ParseSetColumn(column); }, "Table column name is empty"},
        {"", [&] { query->ParseInsertValue(value); }, "Value expression is empty"},
        {"", [&] { query->ParseSetValue(value); }, "Value expression is empty"},
        {"1 +", [&] { query->ParseSetValue(value); }, "Unknown or unexpected symbol '' found in value expression"},
        {"a IN (1)", [&] { query->ParseSetValue(value); },
         "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in value expression"},
        {"", [&] { query->ParseColumnDefinition(field, true); }, "Table column name is empty"},
        {"a)", [&] { query->ParseColumnDefinition(field, true); },
         "SQL data type keyword expected, instead found ')' in table column"},
        {"a CHAR(0)", [&] { query->ParseColumnDefinition(field, true); },
         "Length argument must be an integer greater than 0 and less than or equal to 250 in table column"},
        {"", [&] { query->ParseIndexColumn(index); }, "Index column name is empty"},
        {"", [&] { query->ParseAutoIncValue(); }, "Next auto-increment number is empty"},
        {"1.5", [&] { query->ParseAutoIncValue(); }, "Integer constant expected after AUTOINC keyword, instead found '1.5'"},
        {"'x'", [&] { query->ParseAutoIncValue(); }, "Integer constant expected after AUTOINC keyword, instead found ''x''"},
        {"- a", [&] { query->ParseAutoIncValue(); }, "Integer constant expected after AUTOINC keyword, instead found '- a'"},
        {"", [&] { query->ParseStopWords(); }, "Stop words are empty"},
        {"", [&] { query->ParseCharSet(); }, "Character set is empty"},
        {"'a' ||", [&] { query->ParseCharSet(); }, "Unknown or unexpected symbol '' found in character set"},
        {"", [&] { query->ParseIndexName(table, name); }, "Index name expression is empty"},
    };
    // Where the text ends although an operand is due, as in "1 +", the message quotes an empty
    // symbol. For "- a" it quotes the sign together with the token after it.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.Text, c.Call), c.Message) << c.Text;
}

TEST_F(SqlClauseExpressionsTest, TargetColumnsTakeQuotedNames) {
    const struct {
        const char* Text;
        bool Set;
        const char* Table;
        const char* Column;
        const char* ColumnText;
    } cases[] = {
        {"a", false, "", "a", "a"},
        {"t.a", false, "t", "a", "t.a"},
        {"\"b c\"", false, "", "b c", "\"b c\""},
        {"'b c'", true, "", "b c", "'b c'"},
        {"[b c]", true, "", "b c", "[b c]"},
    };
    for (const auto& c : cases) {
        TUpdateField item(query);
        // The tail is what follows a column in a real statement. A method that read too far would
        // take it into ColumnText: "t.a, x" has to give "t.a".
        Load(std::string(c.Text) + (c.Set ? " = 1" : ", x"));
        if (c.Set) {
            query->ParseSetColumn(item);
        } else {
            query->ParseInsertColumn(item);
        }
        EXPECT_EQ(item.TableName, c.Table) << c.Text;
        EXPECT_EQ(item.ColumnName, c.Column) << c.Text;
        EXPECT_EQ(item.ColumnText, c.ColumnText) << c.Text;
        // ASSERT, because the next line dereferences the token.
        ASSERT_NE(item.ColumnToken, nullptr);
        EXPECT_EQ(item.ColumnToken->TokenClass, tcColumn) << c.Text;
    }
    // A quoted name keeps the string's type and size for the columns it is matched with.
    TUpdateField quoted(query);
    Load("'b c'");
    query->ParseInsertColumn(quoted);
    EXPECT_EQ(quoted.ColumnToken->FromString, 1);
    EXPECT_EQ(quoted.ColumnToken->DataType, ftString);
    // The name b c has three characters; the expected size is one more.
    EXPECT_EQ(quoted.ColumnToken->DataSize, 4);
    // The SET column is one operand: the "=" is left for the assignment.
    TUpdateField set(query);
    Load("a = 1");
    query->ParseSetColumn(set);
    // Read as a whole expression, "a = 1" would be a comparison and the parser would stand at the
    // end of the text.
    EXPECT_EQ(statement->Parser->TokenKind, '=');
}

TEST_F(SqlClauseExpressionsTest, ValuesTakeParameters) {
    TUpdateValue value(query);
    Load("? * 2, 3");
    query->ParseInsertValue(value);
    EXPECT_EQ(DumpTree(value.Expression.get()), "(? * 2)");
    EXPECT_EQ(value.ExpressionText, "? * 2");
    // The "?" is registered with the statement, not just in the value's tree.
    EXPECT_EQ(statement->Parameters.size(), 1u);
    // The comma stays the current token, which tells the caller that another value follows.
    EXPECT_EQ(statement->Parser->TokenKind, ',');
}

TEST_F(SqlClauseExpressionsTest, ColumnDefinitionsAreTypedAndARedefineKeepsBothNames) {
    TCreateField field(query);
    field.Redefine = 1;
    Load("a b CHAR(20) NOT NULL");
    // With false a name may stand without a type, so this call takes just "a" and leaves the type
    // at 0. With true a missing type raises, as "a)" does in the table of messages.
    query->ParseColumnDefinition(field, false);
    EXPECT_EQ(field.ColumnToken->DataType, 0);
    // The second call on the same item reads the new name with its type and stops at NOT, so
    // ColumnText then holds this second part alone.
    query->ParseColumnDefinition(field, false);
    EXPECT_TRUE(statement->Parser->TokenIs("NOT"));
    EXPECT_EQ(field.ColumnText, "b CHAR(20)");
    // Turns what both calls read into the field's members: the first name becomes Name, the second
    // NewName, and CHAR(20) gives ftString with size 20.
    field.AssignFromFieldDesc(1);
    EXPECT_EQ(field.Name, "a");
    EXPECT_EQ(field.NewName, "b");
    EXPECT_EQ(field.DataType, ftString);
    EXPECT_EQ(field.Size, 20);

    TCreateField quoted(query);
    Load("'my col' DECIMAL(10, 2)");
    query->ParseColumnDefinition(quoted, true);
    quoted.AssignFromFieldDesc(2);
    EXPECT_EQ(quoted.Name, "my col");
    EXPECT_EQ(quoted.DataType, ftBCD);
    EXPECT_EQ(quoted.Decimals, 2);
}

TEST_F(SqlClauseExpressionsTest, IndexColumnsChainInOrder) {
    TCreateIndex index(query);
    Load("a, 'b c', t.d)");
    // Each pass adds one column to the index, and the caller steps over the comma. The closing
    // parenthesis after t.d is not a comma and ends the loop after three columns.
    for (;;) {
        query->ParseIndexColumn(index);
        if (statement->Parser->TokenKind != ',') break;
        statement->Parser->NextToken();
    }
    // Needs the complete chain, so it comes after the loop.
    index.BuildColumnList();
    EXPECT_EQ(index.ColumnNames, (StringList{"a", "b c", "d"}));
    // Left links a column to the next one, so two steps from the first reach t.d. The table name
    // is kept there, while ColumnNames holds the bare "d".
    EXPECT_EQ(index.FirstColumn->Left->Left->TableName, "t");
    // The texts are joined with plain commas; the spaces of the source after them are gone.
    EXPECT_EQ(index.ColumnText, "a,'b c',t.d");
}

TEST_F(SqlClauseExpressionsTest, AutoIncValues) {
    // A sign may precede the constant, and 2147483647 is the largest value an int32_t can hold.
    const std::pair<const char*, int32_t> cases[] = {
        {"100", 100}, {"-5", -5}, {"+7", 7}, {"-1", -1}, {"2147483647", 2147483647}, {"0", 0},
    };
    for (const auto& [text, expected] : cases) {
        Load(text);
        EXPECT_EQ(query->ParseAutoIncValue(), expected) << text;
    }
}

TEST_F(SqlClauseExpressionsTest, StopWordsAndCharacterSetsAreEvaluated) {
    // The constant expression is worked out during parsing, and both || and + join strings. SPACE
    // is no part of it and remains for the caller.
    Load("'a an' || ' the' SPACE");
    EXPECT_EQ(query->ParseStopWords(), "a an the");
    EXPECT_TRUE(statement->Parser->TokenIs("SPACE"));
    Load("'-_' + '.'");
    EXPECT_EQ(query->ParseCharSet(), "-_.");
    Load(("'" + std::string(300, 'x') + "'").c_str());
    // Of the 300 characters 255 remain: a longer text is cut without an error.
    EXPECT_EQ(query->ParseStopWords().size(), 255u);
}

TEST_F(SqlClauseExpressionsTest, IndexNamesSplitIntoTableAndIndex) {
    std::string table, index;
    Load("t.byname");
    query->ParseIndexName(table, index);
    EXPECT_EQ(table, "t");
    EXPECT_EQ(index, "byname");
    // Each part may be quoted on its own; the period between the quotes separates them, and the
    // spaces inside belong to the names.
    Load("\"my t\".\"by name\"");
    query->ParseIndexName(table, index);
    EXPECT_EQ(table, "my t");
    EXPECT_EQ(index, "by name");
}

}  // namespace
}  // namespace kavori::testing
