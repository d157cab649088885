// The statement dispatcher, the SELECT parser and the clause expressions it drives.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/storage/engine_error.h"

#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using SqlParseSelectTest = SqlTest;

// The rows are grouped by clause in roughly the order in which the parser meets them. A message is
// compared as a whole, so a changed word in the parser needs the same change here.
TEST_F(SqlParseSelectTest, Messages) {
    // Many results follow from keywords serving as names. In "SELECT a + FROM t" FROM is read as
    // the second operand and t as the alias, so FROM is still missing at the end of the text. In
    // "FROM t FULL OUTER JOIN" FULL becomes the alias of t and OUTER is the surprise; after an ON
    // condition no alias can follow, so the real full join message appears. The rows with one or
    // two IN sub-selects before the faulty ")" check that the outer WHERE context returns after
    // them.
    const std::pair<const char*, const char*> cases[] = {
        // Dispatcher.
        {"", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
        {"FETCH a", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'FETCH'"},
        {";", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ';'"},
        {"CREATE VIEW v",
         "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found 'VIEW'"},
        {"ALTER INDEX i", "TABLE keyword expected, instead found 'INDEX'"},
        {"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
        {"START WORK", "TRANSACTION keyword expected, instead found 'WORK'"},
        {"(INSERT INTO t VALUES (1))", "SELECT keyword expected, instead found 'INSERT'"},
        {"SELECT a FROM t x y", "End of SELECT statement expected, instead found 'y'"},
        {"SELECT a FROM t RANGE 1", "End of SELECT statement expected, instead found 'RANGE'"},
        {"SELECT a FROM t FULL OUTER JOIN u ON t.a = u.a", "End of SELECT statement expected, instead found 'OUTER'"},
        {"SELECT a FROM t SELECT b FROM u", "End of SELECT statement expected, instead found 'b'"},
        // Select list.
        {"SELECT", "Source column expression is empty"},
        {"SELECT a AS", "Symbol or string expected after AS keyword, instead found ''"},
        {"SELECT a AS x.* FROM t", "Symbol or string expected after table correlation name, instead found '*'"},
        {"SELECT a x.( FROM t", "Symbol or string expected after table correlation name, instead found '('"},
        {"SELECT a", "FROM keyword expected, instead found ''"},
        {"SELECT a, b c d FROM t", "FROM keyword expected, instead found 'd'"},
        {"SELECT SUM(MAX(a)) FROM t", "Aggregate functions cannot be nested"},
        {"SELECT COUNT(a + MIN(b)) FROM t", "Aggregate functions cannot be nested"},
        {"SELECT a + SUM(b) FROM t", "Aggregate functions cannot be used within expressions"},
        {"SELECT UPPER(MAX(a)) FROM t", "Aggregate functions cannot be used within expressions"},
        {"SELECT a + , b FROM t", "Unknown or unexpected symbol ',' found in source column expression"},
        {"SELECT a + FROM t", "FROM keyword expected, instead found ''"},
        // INTO.
        {"SELECT a INTO FROM t", "FROM keyword expected, instead found 't'"},
        {"SELECT a INTO", "Result table name expected in INTO clause, instead found ''"},
        {"SELECT a INTO x\\", "Result table name expected in INTO clause, instead found ''"},
        {"SELECT a FROM t UNION SELECT b INTO x FROM u", "The INTO clause can only be used with the master query"},
        {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
         "The INTO clause can only be used with the master query"},
        // FROM and joins.
        {"SELECT a FROM", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT a FROM MEMORY", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT a FROM t\\", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT a FROM (", "Table name expected after FROM keyword, instead found ''"},
        {"SELECT a FROM t AS", "Symbol or string expected after AS keyword, instead found ''"},
        {"SELECT a FROM t, t", "Duplicate table correlation name 't' found in source tables"},
        {"SELECT a FROM t x, u X", "Duplicate table correlation name 'X' found in source tables"},
        {"SELECT a FROM t JOIN u t ON t.a = t.b", "Duplicate table correlation name 't' found in source tables"},
        {"SELECT a FROM t INNER u", "JOIN keyword expected after INNER keyword, instead found 'u'"},
        {"SELECT a FROM t LEFT OUTER u", "JOIN keyword expected after LEFT or OUTER keyword, instead found 'u'"},
        {"SELECT a FROM t RIGHT u", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'u'"},
        {"SELECT a FROM t JOIN", "Table name expected after JOIN keyword, instead found ''"},
        {"SELECT a FROM t JOIN u v w", "ON keyword expected in JOIN clause, instead found 'w'"},
        {"SELECT a FROM t JOIN u ON", "WHERE or JOIN clause is empty"},
        {"SELECT a FROM ((t JOIN u ON t.a = u.a) JOIN v ON t.a = v.a)", "Mismatched join parentheses"},
        {"SELECT a FROM (t JOIN u ON t.a = u.a JOIN v ON t.a = v.a)", "Mismatched join parentheses"},
        {"SELECT a FROM t JOIN u ON t.a = u.a FULL OUTER JOIN v ON t.a = v.a",
         "Full outer joins are currently not supported in KAVORI SQL SELECT statements"},
        {"SELECT a FROM t JOIN u ON t.a IN (SELECT b FROM v)",
         "Sub-select queries are not allowed in WHERE or JOIN clause"},
        // WHERE, GROUP BY, HAVING, ORDER BY.
        {"SELECT a FROM t WHERE", "WHERE or JOIN clause is empty"},
        {"SELECT a FROM t WHERE a = )", "Unknown or unexpected symbol ')' found in WHERE or JOIN clause"},
        {"SELECT a FROM t WHERE SUM(a) > 1", "Aggregate functions are not allowed in WHERE or JOIN clause"},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1) AND d = )",
         "Unknown or unexpected symbol ')' found in WHERE or JOIN clause"},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u) AND d IN (SELECT e FROM v) OR f = )",
         "Unknown or unexpected symbol ')' found in WHERE or JOIN clause"},
        {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
        {"SELECT a FROM t GROUP BY (a)",
         "Column name or column number expected in GROUP BY clause, instead found '('"},
        {"SELECT a FROM t GROUP BY t.", "Column name or column number expected in GROUP BY clause, instead found ''"},
        {"SELECT a FROM t GROUP BY 70000",
         "Column name or column number expected in GROUP BY clause, instead found '70000'"},
        {"SELECT a FROM t HAVING", "HAVING clause is empty"},
        {"SELECT a FROM t GROUP BY a HAVING a IN (1,2)",
         "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
        {"SELECT a FROM t GROUP BY a HAVING a = ?", "Parameters are not allowed in HAVING clause"},
        {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
        {"SELECT a FROM t ORDER BY 1.5",
         "Column name or column number expected in ORDER BY clause, instead found '1.5'"},
        {"SELECT a FROM t ORDER BY a NOCASE DESC", "End of SELECT statement expected, instead found 'DESC'"},
        // Options.
        {"SELECT a FROM t TOP x", "Integer value expected after TOP keyword, instead found 'x'"},
        {"SELECT a FROM t TOP 99999999999", "Integer value expected after TOP keyword, instead found '99999999999'"},
        {"SELECT a FROM t WITH LOCK", "LOCKS keyword expected after WITH keyword, instead found 'LOCK'"},
        {"SELECT a FROM t LANGUAGE 'Klingon'", "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
        {"SELECT a FROM t LANGUAGE 'ANSI Standard' SORT 'German Phone Book Order'",
         "Invalid sort constant 'German Phone Book Order' specified after SORT keyword"},
        {"SELECT a FROM t ENCRYPTED 'x'", "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
        {"SELECT a FROM t NOJOINOPTIMIZE TOP 1", "End of SELECT statement expected, instead found 'TOP'"},
        // Parentheses and UNION.
        {"(SELECT a FROM t", "Right parentheses expected after SELECT statement, instead found ''"},
        {"(SELECT a FROM t ORDER BY a) x", "End of SELECT statement expected, instead found 'x'"},
        {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u",
         "You cannot use an ORDER BY clause within a UNIONed query"},
        {"SELECT a FROM t UNION SELECT b FROM u ORDER BY 1 UNION SELECT c FROM v",
         "End of SELECT statement expected, instead found 'UNION'"},
        {"SELECT a FROM t UNION", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
        {"SELECT a FROM t UNION (SELECT b FROM u", "Right parentheses expected after SELECT statement, instead found ''"},
    };
    // The statement is streamed because several rows share one message and the values alone would
    // not tell them apart.
    for (const auto& [text, message] : cases) EXPECT_EQ(ParseError(text), message) << text;
}

// A syntax error is reachable in three ways: as a code, as the extra text of the error context,
// and inside the composed what() text. This test ties the three together for one statement.
TEST_F(SqlParseSelectTest, ASyntaxErrorIsEngineError11949WithTheMessageAsExtraText) {
    auto statement = NewStatement();
    const auto error = EngineErrorOf([&] { statement->Prepare("SELECT a FROM t x y"); });
    // Without an error there would be nothing to dereference below, so the test stops here.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->ErrorCode, KAVORI_SQLPARSE);
    // The extra text is the parser message without the engine prefix, read through
    // GetErrorContextItem and not from the error object.
    EXPECT_EQ(GetErrorContextItem(ecExtraText), "End of SELECT statement expected, instead found 'y'");
    // what() repeats that extra text after the error number and "SQL error - ".
    EXPECT_STREQ(error->what(),
                 "KAVORI Engine Error # 11949 SQL error - End of SELECT statement expected, instead found 'y'");
}

// The offending token is quoted in the message, so a long name in the statement would otherwise
// make the message as long as the name.
TEST_F(SqlParseSelectTest, ALongMessageIsCutTo255Characters) {
    // x is the alias of t, which makes the 300 letters the unexpected token. The full message
    // would have 49 characters up to and including the opening quote, then 300 letters and the
    // closing quote, 350 in all.
    const std::string name(300, 'n');
    const std::string message = ParseError("SELECT a FROM t x " + name);
    // The cut leaves 206 of the letters and drops the closing quote, since 49 + 206 = 255.
    EXPECT_EQ(message.size(), 255u);
    // The first 50 characters are the fixed part with its quote, 49, and one letter of the name,
    // which shows that the end is cut and not the beginning.
    EXPECT_EQ(message.substr(0, 50), "End of SELECT statement expected, instead found 'n");
}

TEST_F(SqlParseSelectTest, TheContextIsBackToSqlStatementAfterEachClause) {
    // The first message comes from the expression levels after the select list, the WHERE and
    // the HAVING clause have ended.
    EXPECT_EQ(ParseError("SELECT a FROM t WHERE b = 1 ORDER BY a TOP 1 WITH LOCKS LANGUAGE"),
              "Invalid language constant '' specified after LANGUAGE keyword");
    // The select list, WHERE and HAVING each set a context of their own, so a single one that
    // failed to restore it would leave its name here.
    EXPECT_EQ(Parsed("SELECT a, b FROM t WHERE c = 1 GROUP BY a HAVING COUNT(b) > 1")->Parser->ContextName,
              "SQL statement");
    // A failed clause leaves its own context.
    auto statement = NewStatement();
    // The text ends right after the opening parenthesis, so the error is thrown while the WHERE
    // clause is still being read.
    const auto error = EngineErrorOf([&] { statement->Prepare("SELECT a FROM t WHERE b = ("); });
    ASSERT_TRUE(error);
    // ErrorMessage holds the bare parser message, unlike what(), which has the engine prefix.
    EXPECT_EQ(error->ErrorMessage, "Unknown or unexpected symbol '' found in WHERE or JOIN clause");
    EXPECT_EQ(statement->Parser->ContextName, "WHERE or JOIN clause");
}

// A plain column is named after itself, an alias replaces that name and sets the "named" flag, and
// a qualified alias such as t.z keeps just z. An aggregate or expression without an alias gets no
// name at all.
TEST_F(SqlParseSelectTest, ASelectListItemKeepsItsNamesAggregateAndText) {
    // An aggregate over a plain column keeps the column, as SUM(t.g) keeps g, but MAX(i + 1) has
    // none and counts as an expression. The item text is copied from the source with its blanks,
    // "j  +  1", while the tree prints as (j + 1). In the aggregate numbers shown, SUM is 1, MAX
    // 4, AVG 5 and COUNT 6.
    EXPECT_EQ(Dump("SELECT a, t.b, c AS x, d y, e AS t.z, f 'w w', COUNT(*), SUM(t.g), AVG(h) AS m, "
                   "MAX(i + 1), j  +  1, 'k' FROM t"),
              "#0 SELECT has-avg has-expressions\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  item: t.b table=t column=b name=b text=\"t.b\"\n"
              "  item: c column=c name=x named text=\"c\"\n"
              "  item: d column=d name=y named text=\"d\"\n"
              "  item: e column=e name=z named text=\"e\"\n"
              "  item: f column=f name=w w named text=\"f\"\n"
              "  item: COUNT(*) column=* aggregate=6 count-star text=\"COUNT(*)\"\n"
              "  item: SUM(t.g) table=t column=g aggregate=1 text=\"SUM(t.g)\"\n"
              "  item: AVG(h) column=h name=m named aggregate=5 text=\"AVG(h)\"\n"
              "  item: MAX((i + 1)) aggregate=4 expression text=\"MAX(i + 1)\"\n"
              "  item: (j + 1) expression text=\"j  +  1\"\n"
              "  item: 'k' expression text=\"'k'\"\n"
              "  table 1: @db / t as t\n");
}

// A star beside another item does not set the flag, whichever of the two comes first. COUNT(*) as
// the sole item does set it, so SelectStar alone does not prove that all columns were asked for.
TEST_F(SqlParseSelectTest, SelectStarOnlyForASingleStarItem) {
    const std::pair<const char*, bool> cases[] = {
        {"SELECT * FROM t", true},         {"SELECT t.* FROM t", true},   {"SELECT COUNT(*) FROM t", true},
        {"SELECT *, a FROM t", false},     {"SELECT a, * FROM t", false}, {"SELECT a FROM t", false},
        {"SELECT COUNT(a) FROM t", false},
    };
    // The temporary statement lives until the end of the full expression, long enough for its
    // master query to be read.
    for (const auto& [text, star] : cases) EXPECT_EQ(Parsed(text)->MasterQuery->SelectStar, star) << text;
}

// These cases cover the ways to name a table or column, with and without AS and quotes, and show
// that keywords are recognised in lower case.
TEST_F(SqlParseSelectTest, CorrelationNamesAndLowerCaseKeywords) {
    // An item may take its alias without AS.
    EXPECT_EQ(Dump("SELECT a x FROM t"),
              "#0 SELECT\n"
              "  item: a column=a name=x named text=\"a\"\n"
              "  table 1: @db / t as t\n");
    // DESC belongs to the column it follows, so 2 stays ascending, and ASC leaves no mark because
    // it is the default. NOCASE is recorded once for the whole ORDER BY and not for a column,
    // which is why nothing but the end may follow it.
    EXPECT_EQ(Dump("select a from t x where x.b = 1 order by a desc, 2 asc nocase;"),
              "#0 SELECT has-where has-order-by\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  table 1: @db / t as x\n"
              "  where: (x.b = 1)\n"
              "  order by: a desc\n"
              "  order by: 2\n"
              "  order by nocase\n");
    EXPECT_EQ(Dump("SELECT a FROM t AS \"my t\", u 'v', MEMORY m, \"d/x.dat\" AS dx, db\\'w.DAT'"),
              "#0 SELECT multi-table\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  table 1: @db / t as my t\n"
              "  table 2: @db / u as v\n"
              "  table 3: memory Memory / m as m\n"
              "  table 4: d / x as dx\n"
              "  table 5: db / w as w\n");
    // The same table may appear twice as long as the correlation names differ: a and b here. "FROM
    // t, t" fails in the message table because both would be t.
    EXPECT_EQ(ParseError("SELECT a FROM a, a b"), "no error");
}

// There is no separate join tree: ON conditions are joined with AND, in text order, into the tree
// that also holds the WHERE condition. The {on} mark on their nodes is what still tells them from
// real WHERE conditions, so code that rebuilds nodes must carry it over.
TEST_F(SqlParseSelectTest, JoinsStampTheirConditionsAndAndThemIntoTheWhereTree) {
    // The number after "on" gives the kind of join, 1 for inner and 2 for left outer. Comparisons
    // between two tables carry it, including dd.k < a.j + 1 with its expression. The comparison
    // c.z > 1 with a constant and the AND, OR and NOT nodes are marked without a number. The last
    // comparison, a.w = b.w, comes from WHERE and has no mark.
    EXPECT_EQ(Dump("SELECT * FROM a JOIN b ON a.x = b.x LEFT OUTER JOIN c ON a.y = c.y AND c.z > 1 "
                   "INNER JOIN d dd ON NOT (a.k = dd.k OR dd.k < a.j + 1) WHERE a.w = b.w"),
              "#0 SELECT select-star multi-table has-where\n"
              "  item: * column=* text=\"*\"\n"
              "  table 1: @db / a as a\n"
              "  table 2: @db / b as b\n"
              "  table 3: @db / c as c\n"
              "  table 4: @db / d as dd\n"
              "  where: ((((a.x = b.x){on 1} AND ((a.y = c.y){on 2} AND (c.z > 1){on}){on}) AND "
              "NOT ((a.k = dd.k){on 1} OR (dd.k < (a.j + 1)){on 1}){on}{on}) AND (a.w = b.w))\n");
}

// The right-joined table has to drive the join, so it is moved to the front of the list.
TEST_F(SqlParseSelectTest, ARightJoinedTableGoesFirst) {
    // b is listed first but keeps the number 2 from its place in the text, so list position and
    // table number can differ. The later inner join puts c at the end as usual. The right join
    // marks its condition with 3.
    EXPECT_EQ(Dump("SELECT a.x FROM a RIGHT JOIN b ON a.x = b.x JOIN c ON b.y = c.y"),
              "#0 SELECT multi-table has-where\n"
              "  item: a.x table=a column=x name=x text=\"a.x\"\n"
              "  table 2: @db / b as b\n"
              "  table 1: @db / a as a\n"
              "  table 3: @db / c as c\n"
              "  where: ((a.x = b.x){on 3} AND (b.y = c.y){on 1})\n");
}

// Parentheses around a join must close after its ON condition and before the next JOIN. Left open
// until a second join is done, they give "Mismatched join parentheses" in the message table.
TEST_F(SqlParseSelectTest, FromParenthesesCloseAfterTheFirstJoin) {
    // The parentheses leave no trace in the dump: the tables and the condition tree are those of
    // the plain a JOIN b JOIN c.
    EXPECT_EQ(Dump("SELECT a.x FROM (a JOIN b ON a.x = b.x) JOIN c ON a.y = c.y"),
              "#0 SELECT multi-table has-where\n"
              "  item: a.x table=a column=x name=x text=\"a.x\"\n"
              "  table 1: @db / a as a\n"
              "  table 2: @db / b as b\n"
              "  table 3: @db / c as c\n"
              "  where: ((a.x = b.x){on 1} AND (a.y = c.y){on 1})\n");
    // Doubled parentheses are accepted as long as both close after the same single join.
    EXPECT_EQ(ParseError("SELECT a.x FROM ((a JOIN b ON a.x = b.x)) JOIN c ON a.y = c.y"), "no error");
}

// The result table may have a database part, quotes or a MEMORY prefix. The prefix is kept as a
// flag and not as part of the name.
TEST_F(SqlParseSelectTest, IntoTargets) {
    // In the last row MEMORY stands without a name, so the target name stays empty and the dump
    // has no target line, yet the in-memory flag is still set.
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT a INTO r FROM t", "  target: r\n"},
        {"SELECT a INTO db\\r FROM t", "  target: db\\r\n"},
        {"SELECT a INTO 'my r' FROM t", "  target: my r\n"},
        {"SELECT a INTO MEMORY r FROM t", "  target: r\n"},
        {"SELECT a INTO MEMORY FROM t", ""},
    };
    for (const auto& [text, target] : cases) {
        auto statement = Parsed(text);
        // q refers into the statement, which is declared in the loop body and so lives as long as
        // the reference.
        const sql::TDataQuery& q = *statement->MasterQuery;
        const std::string dump = DumpStatement(*statement);
        // The searched piece begins with the line break after the heading and ends with the first
        // item. With an empty target the item must therefore follow the line break directly, so an
        // unwanted target line in between would fail as well.
        EXPECT_NE(dump.find("\n" + std::string(target) + "  item: a column=a name=a text=\"a\"\n  table 1:"),
                  std::string::npos)
            << text << "\n"
            << dump;
        // The expected flag is worked out from the text itself: it must be set exactly when the
        // word MEMORY occurs in it.
        EXPECT_EQ(q.InMemoryTarget, std::string(text).find("MEMORY") != std::string::npos) << text;
        EXPECT_EQ(q.RequestLive, 0) << text;
    }
}

// The trailing options have a fixed order: TOP, WITH LOCKS, LANGUAGE, SORT, ENCRYPTED WITH and
// NOJOINOPTIMIZE. The message table shows TOP refused after NOJOINOPTIMIZE.
TEST_F(SqlParseSelectTest, GroupByHavingOptionsAndTop) {
    // GROUP BY takes a name, a qualified name or a column number, all three of which appear here.
    // The language and sort names are turned into numbers while parsing, 1031 and 1, and a sort
    // name must fit the chosen language: the same one is refused with 'ANSI Standard'.
    EXPECT_EQ(Dump("SELECT DISTINCT a, COUNT(b) FROM t GROUP BY a, t.c, 2 HAVING COUNT(b) > 1 ORDER BY t.a DESCENDING "
                   "TOP 5 WITH LOCKS LANGUAGE 'German (Standard)' SORT 'German Phone Book Order' "
                   "ENCRYPTED WITH 'pw' NOJOINOPTIMIZE"),
              "#0 SELECT distinct has-group-by having has-order-by with-locks nojoinoptimize\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  item: COUNT(b) column=b aggregate=6 text=\"COUNT(b)\"\n"
              "  table 1: @db / t as t\n"
              "  group by: a\n"
              "  group by: t.c\n"
              "  group by: 2\n"
              "  having: (COUNT(b) > 1)\n"
              "  order by: t.a desc\n"
              "  top: 5\n"
              "  language: 1031\n"
              "  sort: 1\n"
              "  encrypted: 1 'pw'\n");
    EXPECT_EQ(Parsed("SELECT ALL a FROM t ENCRYPTED WITH ''")->MasterQuery->Encrypted, 0);
}

// A trailing ORDER BY follows the last member in the text but sorts the whole UNION, so it is
// stored on the first member, where the chain starts.
TEST_F(SqlParseSelectTest, UnionMembersChainAndTheUnionTakesTheTrailingOrderByAndTop) {
    // Both members are in parentheses, so the ORDER BY stands visibly outside them and goes to #0.
    EXPECT_EQ(Dump("(SELECT a FROM t) UNION (SELECT b FROM u) ORDER BY 1"),
              "#0 SELECT parenthesised union live-wanted has-order-by\n"
              "  next: #1\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  table 1: @db / t as t\n"
              "  order by: 1\n"
              "#1 SELECT parenthesised member live-wanted\n"
              "  prior: #0\n"
              "  item: b column=b name=b text=\"b\"\n"
              "  table 1: @db / u as u\n");
    // TOP 2 is followed by another UNION and stays with its own member, #1, while the final ORDER
    // BY 1 and TOP 3 go to #0. The union flag sits on the member before the keyword, so #0 is
    // union-all, #1 is union and #2, the last, has neither.
    EXPECT_EQ(Dump("SELECT a FROM t UNION ALL SELECT b FROM u TOP 2 UNION SELECT c FROM v ORDER BY 1 TOP 3"),
              "#0 SELECT union-all live-wanted has-order-by\n"
              "  next: #1\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  table 1: @db / t as t\n"
              "  order by: 1\n"
              "  top: 3\n"
              "#1 SELECT member union live-wanted\n"
              "  prior: #0\n"
              "  next: #2\n"
              "  item: b column=b name=b text=\"b\"\n"
              "  table 1: @db / u as u\n"
              "  top: 2\n"
              "#2 SELECT member live-wanted\n"
              "  prior: #1\n"
              "  item: c column=c name=c text=\"c\"\n"
              "  table 1: @db / v as v\n");
}

// Sub-selects and the members chained to them are kept in one list in the statement, in the order
// in which they are met, and their parameters join the statement's single list too.
TEST_F(SqlParseSelectTest, SubSelectsAndParametersBelongToTheStatement) {
    auto statement = Parsed("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = ? UNION SELECT d FROM v) AND e = ?");
    // The IN node refers to the sub-select by its number, #1, and the second UNION member is found
    // from there through "next".
    EXPECT_EQ(DumpStatement(*statement),
              "#0 SELECT has-where\n"
              "  item: a column=a name=a text=\"a\"\n"
              "  table 1: @db / t as t\n"
              "  where: (IN(a, (SELECT #1)) AND (e = ?))\n"
              "#1 SELECT sub-select union live-wanted has-where\n"
              "  next: #2\n"
              "  item: b column=b name=b text=\"b\"\n"
              "  table 1: @db / u as u\n"
              "  where: (c = ?)\n"
              "#2 SELECT member live-wanted\n"
              "  prior: #1\n"
              "  item: d column=d name=d text=\"d\"\n"
              "  table 1: @db / v as v\n");
    // Two "?" are expected, one from the sub-select and one from the outer query, and the lines
    // below index both.
    ASSERT_EQ(statement->Parameters.size(), 2u);
    // The inner "?" comes first because the text reaches it first. Queries[1] is the sub-select,
    // and its condition is c = ?, so the parameter is the right operand.
    EXPECT_EQ(statement->Parameters[0], statement->Queries[1]->Where->Right);
    // The outer condition is an AND: its right side is e = ?, and the right side of that is the
    // parameter.
    EXPECT_EQ(statement->Parameters[1], statement->MasterQuery->Where->Right->Right);
}

// A table may be followed by a bare alias, so COMMIT or NOAUTOINC after the source of an INSERT
// could be swallowed as one. Whether they are refused as aliases depends on the kind of the master
// query, and the test varies that kind over the same text.
TEST_F(SqlParseSelectTest, InsideTheSelectOfAnInsertNoautoincAndCommitAreNoCorrelationNames) {
    // The source query of a statement whose master has the kind, parsed from the text.
    const auto parseSource = [&](uint8_t masterKind, const std::string& text) {
        auto statement = NewStatement();
        // The kind is set before parsing because the source query looks at the master to decide
        // about these two words.
        statement->MasterQuery->Kind = masterKind;
        statement->Parser->SetText(text);
        // The parser needs its first token loaded before a query can parse; in normal use the
        // statement has already read it.
        statement->Parser->NextToken();
        // The new query becomes Queries[1], after the master, which is why the checks below use
        // that index.
        statement->AddNewQuery()->Parse(1, 0, nullptr);
        return statement;
    };
    // The two words are tried in turn, and each round goes through the INSERT case, a nested
    // sub-select and the SELECT case.
    for (const std::string option : {"COMMIT", "NOAUTOINC"}) {
        auto statement = parseSource(sql::skInsert, "SELECT * FROM u " + option);
        // Without an alias the correlation name falls back to the table name.
        EXPECT_EQ(statement->Queries[1]->SourceTables[0]->CorrelationName, "u");
        // The option is still the current token, ready for the INSERT to read it.
        EXPECT_TRUE(statement->Parser->TokenIs(option));
        // Its sub-selects too.
        EXPECT_EQ(EngineErrorOf([&] { parseSource(sql::skInsert, "SELECT * FROM u WHERE a IN (SELECT b FROM v " + option + ")"); })
                      ->ErrorMessage,
                  "Expected right parentheses for IN operator, instead found '" + option + "' in WHERE or JOIN clause");
        // Elsewhere they are names like any other.
        statement = parseSource(sql::skSelect, "SELECT * FROM u " + option);
        // With a SELECT as master the same word is taken as the alias of u.
        EXPECT_EQ(statement->Queries[1]->SourceTables[0]->CorrelationName, option);
    }
}

// Parsing ends at the ";" and leaves the rest of the script unread.
TEST_F(SqlParseSelectTest, OnlyTheFirstStatementOfAScriptIsParsed) {
    // The second statement has an empty WHERE clause and would raise an error if it were parsed,
    // so the absence of an error is part of the proof.
    auto statement = Parsed("SELECT a FROM t; SELECT b FROM u WHERE");
    EXPECT_EQ(statement->Queries.size(), 1u);
    // The current token is the SELECT after the ";", the start of the next statement.
    EXPECT_TRUE(statement->Parser->TokenIs("SELECT"));
}

// A chain of SELECTs joined by UNION, count blocks in all.
std::string UnionChain(size_t count) {
    std::string text = "SELECT a FROM t";
    // The text already holds one block, so the loop starts at 1 and adds count - 1 more. A count
    // of 0 gives one block as well.
    for (size_t i = 1; i < count; ++i) text += " UNION SELECT a FROM t";
    return text;
}

// The limit counts blocks in the whole statement and not the depth of one branch, so chained and
// nested SELECTs draw on the same 256.
TEST_F(SqlParseSelectTest, AStatementTakes256QueryBlocksAndRefusesTheNext) {
    const std::string tooMany = "Query blocks nested or chained deeper than 256 levels are not allowed in SQL statement";
    // 256 blocks are still accepted and 257 are not, which fixes the exact boundary.
    EXPECT_EQ(Parsed(UnionChain(256))->Queries.size(), 256u);
    EXPECT_EQ(ParseError(UnionChain(257)), tooMany);
    // A very long chain must end in the same orderly error and not in exhausted resources.
    EXPECT_EQ(ParseError(UnionChain(100000)), tooMany);
    // Sub-selects count with the UNION members.
    EXPECT_EQ(ParseError(UnionChain(255) + " WHERE a IN (SELECT b FROM u WHERE b IN (SELECT c FROM v))"), tooMany);
    // The chain of 255 and one sub-select make exactly 256. The text in the check before it nests
    // one more and reaches 257.
    EXPECT_EQ(ParseError(UnionChain(255) + " WHERE a IN (SELECT b FROM u)"), "no error");
}

// Real nesting goes through the expression parser at each level, so this checks that the block
// limit is the one that reports and that no other depth limit answers first.
TEST_F(SqlParseSelectTest, SubSelectsNestedTooDeeplyFailWithTheBlockMessage) {
    std::string text = "SELECT a FROM t";
    // The first SELECT and 300 nested ones make 301 blocks, well over the limit.
    for (int i = 0; i < 300; ++i) text += " WHERE a IN (SELECT a FROM t";
    // The closing parentheses balance the text, so its depth is the sole reason for it to fail.
    text += std::string(300, ')');
    EXPECT_EQ(ParseError(text),
              "Query blocks nested or chained deeper than 256 levels are not allowed in SQL statement");
}

}  // namespace
}  // namespace kavori::testing

namespace kavori::testing {
namespace {

// The SELECT texts the selector program runs, with sample values; lines of one statement are
// joined with line breaks as the query component does.
TEST_F(SqlParseSelectTest, TheSelectorsSelectTextsParse) {
    // The texts rely on loose syntax: Desc as a column name, names in brackets such as [Name],
    // double-quoted strings such as "Kit" inside CAST, a lower-case "on", and aliases like
    // systemID used in GROUP BY and ORDER BY. They also place NOT before IS NULL tests and chain
    // up to four SELECTs with UNION.
    const char* texts[] = {
        "SELECT * FROM kesmain WHERE Country='UK' AND KesFCModelNo<>\"\" ORDER BY Category, UnitSize",
        "SELECT * FROM kesmain WHERE Country='UK' AND KesCUModelNo<>\"\" ORDER BY UnitSize",
        "SELECT ID,Desc,Model,Category,Price,Country,userPart FROM parts\nUNION\n"
        "SELECT ID,Desc,Model,Category,Price,Country,userPart FROM userParts",
        "SELECT DISTINCT Category FROM userParts ORDER BY Category",
        "SELECT * FROM translate WHERE country='UK'",
        "SELECT * FROM translate WHERE FormName='frmMain'",
        "SELECT * FROM system WHERE systemName='System 1'",
        "SELECT * FROM wiringSystem WHERE wiringSystemName='W 1'",
        "SELECT * FROM wiringSystem ORDER BY wiringSystemName",
        "SELECT ID FROM branch WHERE system=3",
        "SELECT ID, [Name] FROM branch WHERE ID=4",
        "SELECT [Name], ID FROM HR WHERE ID=5",
        "SELECT headerSize, ID FROM header WHERE ID=6",
        "SELECT * FROM branchItems WHERE ItemType=3 AND ItemID=7",
        "SELECT * FROM branchItems WHERE Ord<2",
        "SELECT * FROM branchItems WHERE Header=8 AND HeaderSubPipeID=2",
        "SELECT * FROM branchItems WHERE NOT (isEmpty=True) AND Branch=9 ORDER BY Ord",
        "SELECT * FROM pipe WHERE system=1 ORDER BY ID",
        "SELECT * FROM system WHERE wiringSystem=2 ORDER BY wiringSystemOrd DESC",
        "SELECT unit.*, kesmain.systemtype FROM Unit INNER JOIN KesMain\nON KesMain.KesFCModelNo = unit.unit\n"
        "WHERE System=1",
        "SELECT Unit.*, KesMain.UnitSize FROM Unit INNER JOIN Kesmain\nON KesMain.KesFCModelNo=Unit.Unit\nWHERE ID=12",
        "SELECT * FROM unit INNER JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) WHERE country ='UK' AND unit.ID=3",
        "SELECT unitSize, unit.ID AS unitID FROM unit INNER JOIN kesmain ON (unit.unit=kesmain.KesFCModelNo) "
        "WHERE Country='UK'",
        "SELECT Count(unit.ID) AS unitCount, Sum(kesmain.unitsize) AS systemSize FROM unit LEFT JOIN kesmain "
        "ON (unit.unit=kesmain.KesFCModelNo) WHERE Country='UK' AND unit.system=1",
        "SELECT unit.id,unit.unit,kesmain.unitsize FROM unit LEFT JOIN kesmain ON unit.unit=kesmain.kesfcmodelno "
        "WHERE Country='UK'",
        "SELECT Ord, branchitems.ID,branchitems.ItemID, branchitems.ItemType, unit.unit FROM branchitems LEFT JOIN "
        "unit ON (branchitems.itemid=unit.id) WHERE branch=3 ORDER BY Ord",
        "SELECT Count(unit) AS qty,unit,location,systemName,price FROM system INNER JOIN unit ON "
        "(unit.system=system.id)  GROUP BY unit,location,systemName,price",
        "SELECT Count(branchKit) AS qty,branchKit,systemName, price FROM system INNER JOIN branchPipe ON "
        "(branchPipe.System=system.ID) GROUP BY branchKit,systemName",
        "SELECT COUNT(ID) AS HRCount FROM HR WHERE System=1",
        "SELECT system.id,wiringSystem.wiringSystemName, system.systemName, wiringSystem.ID AS wiringSystemID FROM "
        "wiringSystem INNER JOIN system on system.wiringsystem=wiringsystem.id",
        "SELECT wiringSystem.wiringSystemName, wiringSystem.ID AS WSID, COUNT(system.ID) AS systemCount FROM "
        "wiringSystem LEFT JOIN system ON system.wiringSystem=wiringSystem.id GROUP BY wiringSystem.ID",
        "SELECT system.CUModelNo, systemName, system.ID AS systemID, liquid AS liquidPipeSize, SUM(pipe.Length) AS "
        "totalLength\nFROM pipe LEFT JOIN system ON (pipe.System=system.ID)\nWHERE liquid>0\n"
        "AND Label<>\"1\" AND Label<>\"2\"\nGROUP BY systemID, liquidPipeSize\nORDER BY systemID",
        "SELECT height AS h FROM unit WHERE system=1",
        "SELECT ID, label, pipe.Length AS pipeLength FROM pipe WHERE system=1",
        "SELECT ID, Imperial AS PipeName FROM PipeSizes",
        "SELECT CAST(\"Pipe\" AS CHAR(25)) AS ItemType,ID,system, CAST(\"\" AS CHAR(20)) AS details, liquid, gas, "
        "suction, discharge, Label FROM pipe\nUNION\nSELECT CAST(\"Main\" AS CHAR(25)) AS ItemType,ID,ID AS system, "
        "CAST(\"\" AS CHAR(20)) AS details, mainSubLiquid AS liquid, mainSubGas AS gas, 0 AS suction, 0 AS discharge, "
        "\"\" AS Label FROM system",
        "SELECT CAST(\"Kit\" AS CHAR(25)) AS ItemType,ID,system,CAST(branchKit AS CHAR(20)) AS details,0 AS liquid, "
        "0 AS gas, 0 AS suction, 0 AS discharge, Label FROM branchPipe\nUNION\n"
        "SELECT CAST(\"Header\" AS CHAR(25)) AS ItemType,ID,system,CAST(kit AS CHAR(20)) AS details,0 AS liquid, "
        "0 AS gas, 0 AS suction, 0 AS discharge, Label FROM header\nUNION\n"
        "SELECT CAST(\"HR\" AS CHAR(25)) AS ItemType,ID,system,CAST(model AS CHAR(20)) AS details,0 AS liquid, "
        "0 AS gas, 0 AS suction, 0 AS discharge, Label FROM HR\nUNION\n"
        "SELECT CAST(\"Kit\" AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(\"QI-32DX1DZ\" AS CHAR(20)) AS details, "
        "0 AS liquid, 0 AS gas, 0 AS suction, 0 AS discharge, \"9999\" AS Label FROM system",
        "SELECT liquid, gas, suction, discharge, \"Pair  \" AS TYP, Sum([Length]) AS TotLength\nFROM pipe\nWHERE\n"
        "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL)))\nAND System=1\n"
        "GROUP BY liquid, gas, suction, discharge\nUNION\n"
        "SELECT liquid, gas, suction, discharge, \"Triple\" AS TYP, Sum([Length]) AS TotLength\n"
        "FROM pipe WHERE ID NOT IN\n(SELECT ID FROM pipe WHERE\n"
        "(NOT gas IS NULL OR ((NOT suction IS NULL) AND (discharge IS NULL))))\nAND System=1\n"
        "GROUP BY liquid, gas, suction, discharge",
        "SELECT  gas AS pipeSize, \"Diameter\" AS TYP, Sum([Length]) AS TotLength FROM pipe\n"
        "WHERE (NOT gas IS NULL) AND (gas>0)\nAND System=1\nGROUP BY pipeSize",
        "SELECT id, gas, liquid, suction, discharge, [length] as len, label\nFROM pipe\nWHERE System=1\nORDER BY len",
    };
    // Passing means that the syntax is accepted. No tables are opened by this check's own code,
    // and the trees are not compared.
    for (const char* text : texts) EXPECT_EQ(ParseError(text), "no error") << text;
}

}  // namespace
}  // namespace kavori::testing
