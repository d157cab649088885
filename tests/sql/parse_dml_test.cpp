// The INSERT, UPDATE and DELETE parsers with their options.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/storage/engine_error.h"

#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using SqlParseDmlTest = SqlTest;

// Each row pairs a faulty statement with the exact message it must raise, so wording and spacing,
// even the two blanks in "VALUES or SELECT  keyword", are fixed by this test. The quoted word
// after "instead found" is the token at which parsing stopped, and '' means that the text had
// ended.
TEST_F(SqlParseDmlTest, Messages) {
    // Several rows depend on a keyword being taken as a name. In "UPDATE t AS SET a = 1" SET
    // becomes the alias, so the missing SET is noticed at 'a'. In "UPDATE t SET a = 1, WHERE b =
    // 1" the comma makes WHERE a column name, so the complaint is about 'b'. The FROM rows show
    // that the first source must agree with the updated table in name, alias and MEMORY prefix.
    const std::pair<const char*, const char*> cases[] = {
        // INSERT.
        {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
        {"INSERT INTO (a) VALUES (1)", "Table name expected after INTO clause, instead found '('"},
        {"INSERT INTO MEMORY", "Table name expected after INTO keyword, instead found ''"},
        {"INSERT INTO db\\(a) VALUES (1)", "Table name expected after INTO keyword, instead found '('"},
        {"INSERT INTO t (", "Table column name is empty"},
        {"INSERT INTO t (a, b VALUES (1, 2)",
         "Right parentheses expected after list of table columns, instead found 'VALUES'"},
        {"INSERT INTO t (a + ) VALUES (1)", "Unknown or unexpected symbol ')' found in table column"},
        {"INSERT INTO t (?) VALUES (1)", "Parameters are not allowed in table column"},
        {"INSERT INTO t VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
        {"INSERT INTO t VALUES (", "Value expression is empty"},
        {"INSERT INTO t VALUES (1", "Right parentheses expected after list of values, instead found ''"},
        {"INSERT INTO t VALUES (1 +)", "Unknown or unexpected symbol ')' found in value expression"},
        {"INSERT INTO t VALUES (SUM(a))", "Aggregate functions are not allowed in value expression"},
        {"INSERT INTO t VALUES (a IN (SELECT b FROM u))",
         "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in value expression"},
        // VALUE is t's bare alias and (1) a column list.
        {"INSERT INTO t VALUE (1)", "VALUES or SELECT  keyword expected, instead found ''"},
        {"INSERT INTO t x VALUE (1)", "VALUES or SELECT  keyword expected, instead found 'VALUE'"},
        {"INSERT INTO t AS x VALUES (1)", "VALUES or SELECT  keyword expected, instead found 'x'"},
        {"INSERT INTO t (SELECT a FROM u", "Right parentheses expected after SELECT statement, instead found ''"},
        {"INSERT INTO t (SELECT a FROM u) VALUES (1)", "End of INSERT statement expected, instead found 'VALUES'"},
        {"INSERT INTO t SELECT a FROM u WHERE", "WHERE or JOIN clause is empty"},
        {"INSERT INTO t VALUES (1) COMMIT",
         "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
        {"INSERT INTO t VALUES (1) COMMIT INTERVAL x",
         "Integer value expected after INTERVAL keyword, instead found 'x'"},
        {"INSERT INTO t VALUES (1) COMMIT INTERVAL 3000000000",
         "Integer value expected after INTERVAL keyword, instead found '3000000000'"},
        {"INSERT INTO t VALUES (1) COMMIT FLUSH NOAUTOINC",
         "End of INSERT statement expected, instead found 'NOAUTOINC'"},
        {"INSERT INTO t VALUES (1) NOJOINOPTIMIZE", "End of INSERT statement expected, instead found 'NOJOINOPTIMIZE'"},
        // UPDATE.
        {"UPDATE (t) SET a = 1", "Table name expected, instead found '('"},
        {"UPDATE t\\", "Table name expected, instead found ''"},
        {"UPDATE t AS SET a = 1", "SET keyword expected, instead found 'a'"},
        {"UPDATE t AS", "Symbol or string expected after AS keyword, instead found ''"},
        {"UPDATE t a = 1", "SET keyword expected, instead found '='"},
        {"UPDATE t SET", "Table column name is empty"},
        {"UPDATE t SET a 1", "Assignment (=) operator expected after column name, instead found '1'"},
        {"UPDATE t SET a + 1 = 1", "Assignment (=) operator expected after column name, instead found '+'"},
        {"UPDATE t SET a =", "Value expression is empty"},
        {"UPDATE t SET a = b +", "Unknown or unexpected symbol '' found in value expression"},
        {"UPDATE t SET a = 1, WHERE b = 1", "Assignment (=) operator expected after column name, instead found 'b'"},
        {"UPDATE t SET a = 1 FROM", "Table name expected after FROM keyword, instead found ''"},
        {"UPDATE t SET a = 1 FROM u",
         "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
        {"UPDATE t SET a = 1 FROM t x",
         "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
        {"UPDATE t x SET a = 1 FROM t",
         "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
        {"UPDATE t SET a = 1 FROM MEMORY t",
         "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
        {"UPDATE MEMORY t SET a = 1 FROM t",
         "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
        {"UPDATE t SET a = 1 FROM t, u, u", "Duplicate table correlation name 'u' found in source tables"},
        {"UPDATE t SET a = 1 FROM t, t", "Duplicate table correlation name 't' found in source tables"},
        {"UPDATE t SET a = 1 FROM t JOIN u ON t.a IN (SELECT b FROM v)",
         "Sub-select queries are not allowed in WHERE or JOIN clause"},
        {"UPDATE t SET a = 1 WHERE", "WHERE or JOIN clause is empty"},
        {"UPDATE t SET a = 1 WHERE b = (", "Unknown or unexpected symbol '' found in WHERE or JOIN clause"},
        {"UPDATE t SET a = 1 NOJOINOPTIMIZE COMMIT FLUSH", "End of UPDATE statement expected, instead found 'COMMIT'"},
        {"UPDATE t SET a = 1 COMMIT NOAUTOINC",
         "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found 'NOAUTOINC'"},
        // DELETE.
        {"DELETE t", "FROM keyword expected, instead found 't'"},
        {"DELETE FROM", "Table name expected after FROM keyword, instead found ''"},
        {"DELETE FROM (t) WHERE a = 1", "End of DELETE statement expected, instead found ')'"},
        {"DELETE FROM t COMMIT", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
        {"DELETE FROM t, t", "Duplicate table correlation name 't' found in source tables"},
        {"DELETE FROM t x y", "End of DELETE statement expected, instead found 'y'"},
        {"DELETE FROM t NOJOINOPTIMIZE COMMIT FLUSH", "End of DELETE statement expected, instead found 'COMMIT'"},
        {"DELETE FROM t JOIN u ON t.a = u.a FULL OUTER JOIN v ON t.a = v.a",
         "Full outer joins are currently not supported in KAVORI SQL SELECT statements"},
    };
    // EXPECT rather than ASSERT keeps the loop going after a mismatch, and the streamed text tells
    // which row failed.
    for (const auto& [text, message] : cases) EXPECT_EQ(ParseError(text), message) << text;
}

// The table above checks the bare parser message; this test checks the error as it leaves Prepare,
// with the engine's prefix and number put in front of that message.
TEST_F(SqlParseDmlTest, AnErrorIsEngineError11949WithTheComposedMessage) {
    auto statement = NewStatement();
    const auto error = EngineErrorOf([&] { statement->Prepare("DELETE FROM t COMMIT"); });
    // The check has to be an ASSERT because the following lines dereference the error.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    // EXPECT_STREQ compares the characters of what(), where EXPECT_EQ on two C strings would
    // compare addresses.
    EXPECT_STREQ(error->what(),
                 "KAVORI Engine Error # 11949 SQL error - INTERVAL and/or FLUSH keywords expected after COMMIT "
                 "keyword, instead found ''");
}

// A missing column list is recorded as one "*" column, so here one column stands beside two
// values. The parser does not object to the differing counts.
TEST_F(SqlParseDmlTest, InsertValuesWithoutAColumnListTargetsEveryColumn) {
    EXPECT_EQ(Dump("INSERT INTO t VALUES (1,'a')"),
              "#0 INSERT live-wanted\n"
              "  table 1: @db / t as t\n"
              "  column: *\n"
              "  value: 1 text=\"1\"\n"
              "  value: 'a' text=\"'a'\"\n");
}

TEST_F(SqlParseDmlTest, InsertColumnsMayBeQuotedAndValuesParameters) {
    // The line break before the third value separates tokens like a blank and does not become part
    // of that value's text.
    auto statement = Parsed("INSERT INTO MEMORY db\\t x (a, \"b c\", 'd', x.e) VALUES (?, 2,\n a || 'z', ?)");
    EXPECT_EQ(DumpStatement(*statement),
              "#0 INSERT live-wanted\n"
              "  table 1: memory Memory / t as x\n"
              "  column: a text=\"a\"\n"
              "  column: b c quoted text=\"\"b c\"\"\n"
              "  column: d quoted text=\"'d'\"\n"
              "  column: e table=x text=\"x.e\"\n"
              "  value: ? text=\"?\"\n"
              "  value: 2 text=\"2\"\n"
              "  value: (a || 'z') text=\"a || 'z'\"\n"
              "  value: ? text=\"?\"\n");
    // The size is asserted first because the next two lines index the list.
    ASSERT_EQ(statement->Parameters.size(), 2u);
    // Parameters holds plain pointers to the very nodes inside the value expressions, not copies,
    // so setting one through either path would reach the same node. They stand in text order: the
    // second "?" is the fourth value, hence Values[3].
    EXPECT_EQ(statement->Parameters[0], statement->MasterQuery->Values[0]->Expression.get());
    EXPECT_EQ(statement->Parameters[1], statement->MasterQuery->Values[3]->Expression.get());
}

// COMMIT and NOAUTOINC follow the SELECT in the text but belong to the INSERT, so the inner query
// must stop in front of them. The dump shows them on #0, while #1 carries just its own flags.
TEST_F(SqlParseDmlTest, InsertFromSelectLeavesItsOptionsToTheInsert) {
    // The source ends in a WHERE clause here, so it is the condition x = 1 that has to end before
    // COMMIT.
    EXPECT_EQ(Dump("INSERT INTO t SELECT * FROM u WHERE x = 1 COMMIT INTERVAL 100 FLUSH"),
              "#0 INSERT live-wanted insert-select flush\n"
              "  source: #1\n"
              "  table 1: @db / t as t\n"
              "  column: *\n"
              "  commit interval: 100\n"
              "#1 SELECT sub-select live-wanted select-star has-where\n"
              "  item: * column=* text=\"*\"\n"
              "  table 1: @db / u as u\n"
              "  where: (x = 1)\n");
    // The source table has an alias already, the options come in the other order and a closing ";"
    // is accepted. COMMIT FLUSH without INTERVAL sets the flush flag and prints no interval.
    EXPECT_EQ(Dump("INSERT INTO t (a, b) SELECT c, d FROM u v NOAUTOINC COMMIT FLUSH;"),
              "#0 INSERT live-wanted insert-select noautoinc flush\n"
              "  source: #1\n"
              "  table 1: @db / t as t\n"
              "  column: a text=\"a\"\n"
              "  column: b text=\"b\"\n"
              "#1 SELECT sub-select live-wanted\n"
              "  item: c column=c name=c text=\"c\"\n"
              "  item: d column=d name=d text=\"d\"\n"
              "  table 1: @db / u as v\n");
}

// The parentheses enclose the whole UNION, so the ORDER BY before the closing one goes to the
// first member, #1, and NOAUTOINC after it goes to the INSERT. The INSERT points to #1 alone; #2
// is reached through the chain.
TEST_F(SqlParseDmlTest, AParenthesisedSourceClosesAfterItsSelect) {
    EXPECT_EQ(Dump("INSERT INTO t (SELECT a FROM u UNION SELECT b FROM v ORDER BY 1) NOAUTOINC"),
              "#0 INSERT live-wanted insert-select noautoinc\n"
              "  source: #1\n"
              "  table 1: @db / t as t\n"
              "  column: *\n"
              "#1 SELECT sub-select union live-wanted has-order-by\n"
              "  next: #2\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  table 1: @db / u as u\n"
              "  order by: 1\n"
              "#2 SELECT member live-wanted\n"
              "  prior: #1\n"
              "  item: b column=b name=b text=\"b\"\n"
              "  table 1: @db / v as v\n");
}

// The INSERT itself takes one of the 256 blocks, which leaves room for 255 SELECTs.
TEST_F(SqlParseDmlTest, InsertSourcesCountAsQueryBlocks) {
    std::string text = "INSERT INTO t SELECT a FROM u";
    // The text starts with two blocks, the INSERT and its first SELECT. The loop adds one for each
    // i from 2 to 255, that is 254 more, which makes 256.
    for (int i = 2; i < 256; ++i) text += " UNION SELECT a FROM u";
    EXPECT_EQ(Parsed(text)->Queries.size(), 256u);
    // One more member would be block 257 and is refused.
    EXPECT_EQ(ParseError(text + " UNION SELECT a FROM u"),
              "Query blocks nested or chained deeper than 256 levels are not allowed in SQL statement");
}

// An UPDATE keeps its assignments as two parallel lists, columns and values, matched by position.
// Code that changes one list must keep the other in step.
TEST_F(SqlParseDmlTest, UpdateAssignmentsFromAndOptions) {
    // The first value, 1, belongs to a and the second, a + 1, to the quoted column b.
    EXPECT_EQ(Dump("UPDATE t SET a = 1, \"b\" = a + 1"),
              "#0 UPDATE live-wanted\n"
              "  table 1: @db / t as t\n"
              "  column: a text=\"a\"\n"
              "  column: b quoted text=\"\"b\"\"\n"
              "  value: 1 text=\"1\"\n"
              "  value: (a + 1) text=\"a + 1\"\n");
    // The updated table is named again in FROM but stays table 1 and is not entered twice, so u
    // becomes table 2.
    EXPECT_EQ(Dump("UPDATE t SET a = 1 FROM t, u WHERE t.k = u.k"),
              "#0 UPDATE live-wanted multi-table has-where\n"
              "  table 1: @db / t as t\n"
              "  table 2: @db / u as u\n"
              "  where: (t.k = u.k)\n"
              "  column: a text=\"a\"\n"
              "  value: 1 text=\"1\"\n");
    // The first FROM source matches the target although it is written 'T.dat' X against t AS x:
    // letter case and the .dat extension do not count. The dump keeps the spelling of the UPDATE
    // clause. The two ON conditions are joined with AND in text order, and the WHERE condition
    // comes last.
    EXPECT_EQ(Dump("UPDATE MEMORY t AS x SET x.a = ? FROM (MEMORY 'T.dat' X JOIN u ON X.k = u.k) LEFT JOIN v w "
                   "ON u.j = w.j, z WHERE w.b > 0 NOAUTOINC COMMIT INTERVAL 5 NOJOINOPTIMIZE"),
              "#0 UPDATE live-wanted multi-table has-where nojoinoptimize noautoinc\n"
              "  table 1: memory Memory / t as x\n"
              "  table 2: @db / u as u\n"
              "  table 3: @db / v as w\n"
              "  table 4: @db / z as z\n"
              "  where: (((X.k = u.k){on 1} AND (u.j = w.j){on 2}) AND (w.b > 0))\n"
              "  column: a table=x text=\"x.a\"\n"
              "  value: ? text=\"?\"\n"
              "  commit interval: 5\n");
}

// The options after a DELETE may follow a joined table list as well as a single table, and the
// WHERE condition again comes after the ON conditions in the tree.
TEST_F(SqlParseDmlTest, DeleteTablesWhereAndOptions) {
    EXPECT_EQ(Dump("DELETE FROM t x WHERE x.a > 1"),
              "#0 DELETE live-wanted has-where\n"
              "  table 1: @db / t as x\n"
              "  where: (x.a > 1)\n");
    // The comma list and the join mix freely: w joins to v, which is not the first table. COMMIT
    // has to come before NOJOINOPTIMIZE, as the reverse order is an error in the message table.
    EXPECT_EQ(Dump("DELETE FROM t, u AS v LEFT OUTER JOIN w ON v.a = w.a WHERE t.b = v.b COMMIT FLUSH NOJOINOPTIMIZE"),
              "#0 DELETE live-wanted multi-table has-where nojoinoptimize flush\n"
              "  table 1: @db / t as t\n"
              "  table 2: @db / u as v\n"
              "  table 3: @db / w as w\n"
              "  where: ((v.a = w.a){on 2} AND (t.b = v.b))\n");
    // With a ";" the COMMIT is the next statement of the script.
    auto statement = Parsed("DELETE FROM t; COMMIT");
    // Flush stays 0 because the COMMIT after the ";" was not read as an option.
    EXPECT_EQ(statement->MasterQuery->Flush, 0);
    // The parser has stepped over the ";" and rests on the first token of what follows, which is
    // where a script runner would go on.
    EXPECT_TRUE(statement->Parser->TokenIs("COMMIT"));
}

// ContextName is the phrase that ends messages such as "found in value expression". Each clause
// sets its own, so it must be put back when the clause ends, or a later error would name the wrong
// clause.
TEST_F(SqlParseDmlTest, ClauseExpressionsEndBackInTheStatementContext) {
    for (const char* text : {"INSERT INTO t (a) VALUES (1)", "UPDATE t SET a = 1 WHERE b = 2"})
        EXPECT_EQ(Parsed(text)->Parser->ContextName, "SQL statement") << text;
    // The statement lives outside the lambda so that its parser can still be examined after
    // Prepare has thrown.
    auto statement = NewStatement();
    // The parenthesis is never closed, so the value expression fails before it can restore the
    // context.
    ASSERT_TRUE(EngineErrorOf([&] { statement->Prepare("UPDATE t SET a = (1"); }));
    EXPECT_EQ(statement->Parser->ContextName, "value expression");
}

// The data-changing statements the selector program runs, with sample values; lines of one
// statement are joined with line breaks as the query component does.
TEST_F(SqlParseDmlTest, TheSelectorsStatementsParse) {
    // The texts use unquoted names such as system, ID and header, uneven blanks around "=", and
    // line breaks in the middle of a condition. A new reserved word or a stricter tokenizer would
    // show up here first.
    const char* texts[] = {
        "DELETE FROM unit",
        "DELETE FROM pipe",
        "DELETE FROM branchpipe",
        "DELETE FROM branchItems WHERE branch=3",
        "DELETE FROM branch WHERE system=1",
        "DELETE FROM branchPipe WHERE system=1",
        "DELETE FROM HR WHERE system=1",
        "DELETE FROM header WHERE system=1",
        "DELETE FROM pipe WHERE system=1",
        "DELETE FROM branchItems WHERE itemtype=1 AND itemID=12",
        "DELETE FROM unit WHERE ID=12",
        "DELETE FROM branchItems WHERE ID=40",
        "DELETE FROM branch WHERE ID =5",
        "DELETE FROM HR WHERE ID =6",
        "DELETE FROM header WHERE ID =7",
        "DELETE FROM branchItems WHERE ItemType=2 AND ItemID=5",
        "DELETE FROM branchItems WHERE ItemType=3 AND ItemID=6",
        "DELETE FROM branchItems WHERE ItemType=4 AND ItemID=7",
        "DELETE FROM wiringSystem",
        "DELETE FROM wiringSystem WHERE ID=2",
        "UPDATE branchItems SET isEmpty=False",
        "UPDATE branchItems SET isEmpty=True WHERE\nID=4",
        "UPDATE branchItems SET isEmpty=True WHERE\nID=4\nOR ID=9\nOR ID=15",
    };
    // ParseError gives back "no error" for a text that parses. Nothing is checked here about the
    // resulting tree; the dump tests cover that.
    for (const char* text : texts) EXPECT_EQ(ParseError(text), "no error") << text;
}

}  // namespace
}  // namespace kavori::testing
