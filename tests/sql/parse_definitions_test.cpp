// The table and index definition parsers, the transaction statements and the data types.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"

#include "tests/sql/sql_test_support.h"

namespace kavori::testing {
namespace {

using SqlParseDefinitionsTest = SqlTest;

// Each row is parsed on its own and the whole error text is compared, so the wording, the reported
// token and the choice of which error comes first are all fixed here. Rewording a message or
// moving a check in the parser changes rows in this table.
TEST_F(SqlParseDefinitionsTest, Messages) {
    // The quoted part of a message is the token the parser stopped at. It is empty when the text
    // has run out, as after the bare CREATE TABLE, and also when a qualifier such as a trailing
    // backslash has no name behind it. MEMORY is consumed as a keyword before the name is read, so
    // DROP INDEX MEMORY reports '' and not 'MEMORY'. A string token normally appears without its
    // own quotes, but the LAST AUTOINC row keeps them and reads ''x''. BLOB BLOCK SIZE 65536 gets
    // the same message as a size that is no integer at all.
    const std::pair<const char*, const char*> cases[] = {
        // CREATE TABLE.
        {"CREATE TABLE", "Table name expected after CREATE TABLE keywords, instead found ''"},
        {"CREATE TABLE MEMORY (a INTEGER)", "Table name expected after CREATE TABLE keywords, instead found '('"},
        {"CREATE TABLE db\\", "Table name expected after CREATE TABLE keywords, instead found ''"},
        {"CREATE TABLE IF EXISTS t", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
        {"CREATE TABLE IF NOT t", "EXISTS keyword expected after NOT keyword, instead found 't'"},
        {"CREATE TABLE t a INTEGER", "Left parentheses expected before list of table columns, instead found 'a'"},
        {"CREATE TABLE t (", "Table column name is empty"},
        {"CREATE TABLE t (a)", "SQL data type keyword expected, instead found ')' in table column"},
        {"CREATE TABLE t (a INTEGER", "Right parentheses expected after CREATE TABLE statement, instead found ''"},
        {"CREATE TABLE t (a INTEGER) x", "End of CREATE TABLE statement expected, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER b INTEGER)",
         "Right parentheses expected after CREATE TABLE statement, instead found 'b'"},
        {"CREATE TABLE t (a INTEGER NOT 1)", "NULL keyword expected after NOT keyword, instead found '1'"},
        {"CREATE TABLE t (a CHAR(5) CHARCASE MIXED)",
         "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'MIXED'"},
        // Attributes keep their order; a sign is a token of its own.
        {"CREATE TABLE t (a INTEGER DEFAULT 1 NOT NULL)",
         "Right parentheses expected after CREATE TABLE statement, instead found 'NOT'"},
        {"CREATE TABLE t (a INTEGER DEFAULT -1)",
         "Right parentheses expected after CREATE TABLE statement, instead found '1'"},
        {"CREATE TABLE t (a INTEGER AT 1)",
         "Right parentheses expected after CREATE TABLE statement, instead found 'AT'"},
        // Primary key.
        {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", "PRIMARY keyword expected, instead found 'KEY'"},
        {"CREATE TABLE t (a INTEGER, NOCASE UNIQUE PRIMARY KEY (a))",
         "PRIMARY keyword expected, instead found 'UNIQUE'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY (a))", "KEY keyword expected after PRIMARY keyword, instead found '('"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "Left parentheses expected, instead found 'a'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", "Right parentheses expected, instead found 'b'"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (", "Index column name is empty"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a, t.b))",
         "Invalid use of table correlation name 't' specified in indexed columns"},
        {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)",
         "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'SOME'"},
        // Table options.
        {"CREATE TABLE t (a INTEGER, TEXT (a))", "INDEX keyword expected after TEXT keyword, instead found '('"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX x)",
         "Left parentheses expected after TEXTINDEX keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a b))",
         "Right parentheses expected after TEXT INDEX clause, instead found 'b'"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP 'x')",
         "WORDS keyword expected after STOP keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS", "Stop words are empty"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) STOP WORDS 'a' + )",
         "Unknown or unexpected symbol ')' found in stop words"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) SPACE ' ')",
         "CHARS keyword expected after SPACE keyword, instead found ' '"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) SPACE CHARS", "Character set is empty"},
        {"CREATE TABLE t (a INTEGER, TEXT INDEX (a) INCLUDE 'x')",
         "CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER, BLOB SIZE 512)",
         "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
        {"CREATE TABLE t (a INTEGER, BLOB BLOCK 512)",
         "SIZE keyword expected after BLOCK keyword, instead found '512'"},
        {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE x)",
         "Integer value expected after SIZE keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER, BLOB BLOCK SIZE 65536)",
         "Integer value expected after SIZE keyword, instead found '65536'"},
        {"CREATE TABLE t (a INTEGER, LANGUAGE 'Klingon')",
         "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
        {"CREATE TABLE t (a INTEGER, ENCRYPTED 'x')",
         "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER, USER VERSION 1)",
         "MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
        {"CREATE TABLE t (a INTEGER, USER MAJOR 1)", "VERSION keyword expected after MAJOR keyword, instead found '1'"},
        {"CREATE TABLE t (a INTEGER, USER MINOR 1)", "VERSION keyword expected after MINOR keyword, instead found '1'"},
        {"CREATE TABLE t (a INTEGER, USER MAJOR VERSION x)",
         "Integer value expected after VERSION keyword, instead found 'x'"},
        {"CREATE TABLE t (a INTEGER, USER MAJOR VERSION 1 USER MINOR VERSION 2 USER MAJOR VERSION 3)",
         "Right parentheses expected after CREATE TABLE statement, instead found 'USER'"},
        {"CREATE TABLE t (a INTEGER LAST 5)", "AUTOINC keyword expected after LAST keyword, instead found '5'"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC 1.5)",
         "Integer constant expected after AUTOINC keyword, instead found '1.5'"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC 'x')",
         "Integer constant expected after AUTOINC keyword, instead found ''x''"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC a)",
         "Integer constant expected after AUTOINC keyword, instead found 'a'"},
        {"CREATE TABLE t (a INTEGER LAST AUTOINC", "Next auto-increment number is empty"},
        {"CREATE TABLE t (a INTEGER NOBACKUP)",
         "Right parentheses expected after CREATE TABLE statement, instead found 'NOBACKUP'"},
        {"CREATE TABLE t (a INTEGER, DESCRIPTION 'x' TEXT INDEX (a))",
         "Right parentheses expected after CREATE TABLE statement, instead found 'TEXT'"},
        // ALTER TABLE.
        {"ALTER TABLE", "Table name expected after ALTER TABLE keywords, instead found ''"},
        {"ALTER TABLE t ADD a", "SQL data type keyword expected, instead found '' in table column"},
        {"ALTER TABLE t ADD a INTEGER, b CHAR(5)", "End of ALTER TABLE statement expected, instead found 'b'"},
        {"ALTER TABLE t ADD a INTEGER b CHAR(5)", "End of ALTER TABLE statement expected, instead found 'b'"},
        {"ALTER TABLE t ADD a INTEGER AT x", "Integer value expected after AT keyword, instead found 'x'"},
        {"ALTER TABLE t ADD a INTEGER DEFAULT 1 AT 2", "End of ALTER TABLE statement expected, instead found 'AT'"},
        {"ALTER TABLE t REDEFINE", "Table column name is empty"},
        {"ALTER TABLE t ADD PRIMARY KEY a", "Left parentheses expected, instead found 'a'"},
        {"ALTER TABLE t DROP CONSTRAINT c KEY", "PRIMARY keyword expected, instead found 'KEY'"},
        {"ALTER TABLE t DROP PRIMARY (a)", "KEY keyword expected after PRIMARY keyword, instead found '('"},
        {"ALTER TABLE t DROP", "Table column name is empty"},
        {"ALTER TABLE t DROP a NOBACKUP x", "End of ALTER TABLE statement expected, instead found 'x'"},
        // DROP TABLE.
        {"DROP TABLE", "Table name expected after DROP TABLE keywords, instead found ''"},
        {"DROP TABLE IF NOT EXISTS t", "EXISTS keyword expected after IF keyword, instead found 'NOT'"},
        {"DROP TABLE t u", "End of DROP TABLE statement expected, instead found 'u'"},
        // CREATE INDEX.
        {"CREATE NOCASE UNIQUE INDEX i ON t (a)", "INDEX keyword expected, instead found 'UNIQUE'"},
        {"CREATE DESC ASC INDEX i ON t (a)", "INDEX keyword expected, instead found 'ASC'"},
        {"CREATE INDEX IF EXISTS i ON t (a)", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
        {"CREATE INDEX (a)", "Index name expected after INDEX keyword, instead found '('"},
        {"CREATE INDEX i t (a)", "ON keyword expected after index name, instead found 't'"},
        {"CREATE INDEX i ON (a)", "Table name expected after ON keyword, instead found '('"},
        {"CREATE INDEX i ON t a", "Left parentheses expected, instead found 'a'"},
        {"CREATE INDEX i ON t (t.a)", "Invalid use of table correlation name 't' specified in indexed columns"},
        {"CREATE INDEX i ON t (a) COMPRESS",
         "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, "
         "instead found ''"},
        {"CREATE INDEX i ON t (a) x", "End of CREATE INDEX statement expected, instead found 'x'"},
        // DROP INDEX.
        {"DROP INDEX", "Table name expected after DROP INDEX keywords, instead found ''"},
        {"DROP INDEX (t.i)", "Table name expected after DROP INDEX keywords, instead found '('"},
        {"DROP INDEX MEMORY", "Table name expected after DROP INDEX keywords, instead found ''"},
        {"DROP INDEX db\\", "Table name expected after DROP INDEX keywords, instead found ''"},
        {"DROP INDEX IF t.i", "EXISTS keyword expected after IF keyword, instead found 't'"},
        {"DROP INDEX t.i x", "End of DROP INDEX statement expected, instead found 'x'"},
        // Transactions.
        {"START TRANSACTION WITH x", "End of START TRANSACTION statement expected, instead found 'WITH'"},
        {"ROLLBACK WORK x", "End of ROLLBACK statement expected, instead found 'x'"},
        {"COMMIT WORK FLUSH x", "End of COMMIT statement expected, instead found 'x'"},
        {"COMMIT INTERVAL 5", "End of COMMIT statement expected, instead found 'INTERVAL'"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists each broken row, and the
    // streamed text tells which statement it was.
    for (const auto& [text, message] : cases) EXPECT_EQ(ParseError(text), message) << text;
}

// Every statement kind names itself in the end-of-statement message.
TEST_F(SqlParseDefinitionsTest, EveryKindNamesItselfAtTheEndOfItsStatement) {
    // The extra word has to land where the grammar can take nothing more. In SELECT and DELETE a
    // single word after the table would be taken as its correlation name, so x fills that place
    // and y is the first word left over. In ALTER TABLE the y follows a dropped column, where only
    // a data type, a comma or an option could continue the statement.
    const std::pair<const char*, const char*> cases[] = {
        {"SELECT a FROM t x y", "SELECT"},
        {"INSERT INTO t VALUES (1) y", "INSERT"},
        {"UPDATE t SET a = 1 y", "UPDATE"},
        {"DELETE FROM t x y", "DELETE"},
        {"CREATE TABLE t (a INTEGER) y", "CREATE TABLE"},
        {"ALTER TABLE t DROP a y", "ALTER TABLE"},
        {"DROP TABLE t y", "DROP TABLE"},
        {"CREATE INDEX i ON t (a) y", "CREATE INDEX"},
        {"DROP INDEX t.i y", "DROP INDEX"},
        {"START TRANSACTION y", "START TRANSACTION"},
        {"ROLLBACK y", "ROLLBACK"},
        {"COMMIT y", "COMMIT"},
    };
    // The std::string conversion is needed because two character pointers cannot be joined with +.
    // For the DROP INDEX row the expected text becomes "End of DROP INDEX statement expected,
    // instead found 'y'".
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(ParseError(text), "End of " + std::string(kind) + " statement expected, instead found 'y'") << text;
}

// The smallest useful definition: a plain column, a column with attributes and an unnamed primary
// key. The dump lists the key on its own index line, after the columns, and not as a property of
// column a.
TEST_F(SqlParseDefinitionsTest, CreateTableWithColumnsAndAPrimaryKey) {
    // The pair after the column name is the engine type and subtype, so INTEGER gives 6/0 and CHAR
    // gives 1/0. A character column has a size one larger than its declared length: CHAR(10) gives
    // 11. The text field holds the source from the column name through the data type and stops
    // before the attributes, so NOT NULL and DEFAULT show up only as separate fields.
    EXPECT_EQ(Dump("CREATE TABLE t (a INTEGER, b CHAR(10) NOT NULL DEFAULT 'x', PRIMARY KEY (a))"),
              "#0 CREATE TABLE\n"
              "  target: t\n"
              "  define: a 6/0 size 4 text=\"a INTEGER\"\n"
              "  define: b 1/0 size 11 not-null default='x' text=\"b CHAR(10)\"\n"
              "  index: (a)\n");
}

// Covers the three ways of quoting a name, the long and short spellings MINIMUM/MIN and
// MAXIMUM/MAX, and the modifiers of a primary key. The attributes stand in the one order the
// parser takes: description, not null, default, minimum, maximum, character case. The Messages
// test shows NOT NULL being refused after DEFAULT.
TEST_F(SqlParseDefinitionsTest, ColumnAttributesAndTheFullPrimaryKey) {
    // Names lose their quotes or brackets, but the text field keeps them as written, so [a b]
    // becomes the name a b while its text still starts with the bracket. Default and limit values
    // are held as text: the number 0, the string 'a' and the bare word z all come out the same
    // way. The default is written as '-1' because an unquoted sign would be a separate token and
    // fail. CHARCASE LOWER gives 1 and UPPER gives 2, while NOCHANGE on column d leaves no trace
    // in the dump. COMPRESS FULL gives 3, and the constraint name pk is not dumped.
    EXPECT_EQ(Dump("CREATE TABLE IF NOT EXISTS MEMORY db\\'my t' ([a b] DECIMAL(10, 2) DESCRIPTION 'money' NOT NULL "
                   "DEFAULT '-1' MINIMUM 0 MAXIMUM 99 CHARCASE LOWER, \"c\" VARCHAR(5) MIN 'a' MAX z CHARCASE UPPER, "
                   "d BLOB CHARCASE NOCHANGE, CONSTRAINT pk UNIQUE DESCENDING NOCASE PRIMARY KEY (\"a b\", [c]) "
                   "COMPRESS FULL)"),
              "#0 CREATE TABLE memory-target if-not-exists\n"
              "  target: db\\my t\n"
              "  define: a b 8/0 size 34 scale 2 description='money' not-null default='-1' min='0' "
              "max='99' charcase='1' text=\"[a b] DECIMAL(10, 2)\"\n"
              "  define: c 1/0 size 6 min='a' max='z' charcase='2' text=\"\"c\" VARCHAR(5)\"\n"
              "  define: d 3/23 text=\"d BLOB\"\n"
              "  index: unique desc nocase (a b, c) compress 3\n");
}

// DESCRIPTION is both a column attribute and a table option, and only the comma in front of it
// tells the two apart.
TEST_F(SqlParseDefinitionsTest, ADescriptionBelongsToTheColumnOrToTheTable) {
    // Without a comma the parser is still reading the attributes of column a, so the text is
    // attached to that column.
    EXPECT_EQ(Dump("CREATE TABLE t (a INTEGER DESCRIPTION 'x')"),
              "#0 CREATE TABLE\n"
              "  target: t\n"
              "  define: a 6/0 size 4 description='x' text=\"a INTEGER\"\n");
    // The comma ends the column, so the same words now set the description of the table and the
    // column has none.
    EXPECT_EQ(Dump("CREATE TABLE t (a INTEGER, DESCRIPTION 'x')"),
              "#0 CREATE TABLE\n"
              "  target: t\n"
              "  define: a 6/0 size 4 text=\"a INTEGER\"\n"
              "  description: 'x'\n");
}

// The options follow one another without commas, and even the first may follow the last column
// directly, as TEXT INDEX does after b MEMO. Their order is fixed: the Messages test shows TEXT
// INDEX being refused after DESCRIPTION.
TEST_F(SqlParseDefinitionsTest, EveryTableOptionInItsOrder) {
    // The dump has an order of its own, with language and encryption ahead of the columns, so it
    // does not mirror the source. The stop word strings are joined first and then split at each
    // space: 'THE ' + 'A  AN' becomes "THE A  AN", and its double space yields the empty entry
    // between A and AN. The space characters are written as '-' and ',' but come out in character
    // order as [,-]. The two user versions may come in either order; here the minor one is written
    // first and the major one is still dumped first.
    EXPECT_EQ(Dump("CREATE TABLE t (a CHAR(20), b MEMO TEXT INDEX (a, 'b') STOP WORDS 'THE ' + 'A  AN' "
                   "SPACE CHARS '-' + ',' INCLUDE CHARS '_' DESCRIPTION \"Parts\" BLOB BLOCK SIZE 1024 "
                   "LANGUAGE 'German (Standard)' ENCRYPTED WITH 'pw' USER MINOR VERSION 7 USER MAJOR VERSION 2 "
                   "LAST AUTOINC -5)"),
              "#0 CREATE TABLE\n"
              "  target: t\n"
              "  language: 1031\n"
              "  encrypted: 1 'pw'\n"
              "  define: a 1/0 size 21 text=\"a CHAR(20)\"\n"
              "  define: b 3/22 text=\"b MEMO\"\n"
              "  text index: (a, b)\n"
              "  stop words: [THE] [A] [] [AN]\n"
              "  space chars: [,-]\n"
              "  include chars: [_]\n"
              "  description: 'Parts'\n"
              "  blob block size: 1024\n"
              "  user major version: 2\n"
              "  user minor version: 7\n"
              "  last autoinc: -5\n");
    // Unlike a column DEFAULT, this option accepts a leading plus or minus sign and folds it into
    // the number. The values are read from the parsed query itself and not through the dump, which
    // checks the stored integer.
    const std::pair<const char*, int32_t> autoIncs[] = {
        {"LAST AUTOINC -5", -5}, {"LAST AUTOINC +7", 7}, {"LAST AUTOINC 100", 100}, {"LAST AUTOINC -1", -1}};
    // The option follows the column with no comma here too, so LAST has to be recognised as the
    // end of the column attributes.
    for (const auto& [option, value] : autoIncs)
        EXPECT_EQ(Parsed("CREATE TABLE t (a INTEGER " + std::string(option) + ")")->MasterQuery->LastAutoInc, value)
            << option;
}

// The engine type and subtype of every data type word; a BLOB with arguments takes its subtype
// from its second one.
TEST_F(SqlParseDefinitionsTest, DataTypes) {
    // One row: the type as written in the SQL, then the engine type and subtype expected on the
    // column token.
    struct Case {
        const char* type;
        uint8_t dataType;
        uint8_t subType;
    };
    // Several words share one engine type and differ only in subtype: AUTOINC is an integer (6)
    // with subtype 29, and MONEY is a float (7) with subtype 21. The binary words all map to 9,
    // whether fixed or varying, and the character words to 1. For BLOB with arguments the rows fit
    // 21 plus the second argument: BLOB(1, 1) gives 22, the same as MEMO, and BLOB(0, 7) gives 28.
    // A bare BLOB gives 23. The last row checks that the type word is matched without regard to
    // case.
    const Case cases[] = {
        {"SMALLINT", 5, 0},
        {"WORD", 12, 0},
        {"INTEGER", 6, 0},
        {"INT", 6, 0},
        {"LARGEINT", 18, 0},
        {"AUTOINC", 6, 29},
        {"DECIMAL", 8, 0},
        {"NUMERIC(8)", 8, 0},
        {"DECIMAL(12, 4)", 8, 0},
        {"FLOAT", 7, 0},
        {"FLOAT(10, 2)", 7, 0},
        {"MONEY", 7, 21},
        {"CHARACTER(3)", 1, 0},
        {"CHAR(3)", 1, 0},
        {"VARCHAR(3)", 1, 0},
        {"BYTES(3)", 9, 0},
        {"VARBYTES(3)", 9, 0},
        {"BINARY(3)", 9, 0},
        {"VARBINARY(3)", 9, 0},
        {"DATE", 2, 0},
        {"TIME", 10, 0},
        {"TIMESTAMP", 11, 0},
        {"BOOLEAN", 4, 0},
        {"BOOL", 4, 0},
        {"BIT", 4, 0},
        {"BLOB", 3, 23},
        {"BLOB(1, 1)", 3, 22},
        {"LONGVARBINARY", 3, 23},
        {"LONGVARCHAR", 3, 22},
        {"MEMO", 3, 22},
        {"GRAPHIC", 3, 26},
        {"BLOB(0, 7)", 3, 28},
        {"integer", 6, 0},
    };
    for (const Case& c : cases) {
        // The statement is kept in a local so that the parsed tree is still there while the column
        // pointer below is being used.
        auto statement = Parsed("CREATE TABLE t (a " + std::string(c.type) + ")");
        // This has to be an ASSERT: if the column list were empty, the index [0] below would read
        // past its end. A failure here leaves the whole test, so later rows are not tried.
        ASSERT_EQ(statement->MasterQuery->ColumnDefinitions.size(), 1u) << c.type;
        // A borrowed pointer into the parsed statement, valid only for this pass of the loop.
        const TExpToken* column = statement->MasterQuery->ColumnDefinitions[0]->ColumnToken.get();
        EXPECT_EQ(int(column->DataType), c.dataType) << c.type;
        EXPECT_EQ(int(column->SubType), c.subType) << c.type;
    }
    // Lengths are required where the table says so, and checked as for CAST.
    EXPECT_EQ(ParseError("CREATE TABLE t (a CHAR)"),
              "Left parentheses expected after CHAR data type, instead found ')' in table column");
    // BYTES follows the same rule as CHAR, and the message names the type word that was written.
    EXPECT_EQ(ParseError("CREATE TABLE t (a BYTES)"),
              "Left parentheses expected after BYTES data type, instead found ')' in table column");
    // Zero lies just below the accepted range, which runs from 1 to 250.
    EXPECT_EQ(ParseError("CREATE TABLE t (a CHAR(0))"),
              "Length argument must be an integer greater than 0 and less than or equal to 250 in table column");
    // A scale of 5 is one above the limit, while DECIMAL(12, 4) in the table above is accepted.
    // Using REDEFINE here shows that ALTER TABLE applies the same check as CREATE TABLE.
    EXPECT_EQ(ParseError("ALTER TABLE t REDEFINE a DECIMAL(10, 5)"),
              "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
              "data type table column");
}

// Commas separate the actions, and each action needs its own keyword: the Messages test shows a
// second column after ADD being refused when the keyword is left out. The table options come after
// the last action without a comma.
TEST_F(SqlParseDefinitionsTest, AlterTableActions) {
    // An exclamation mark in the dump flags an attribute that the statement set itself, so
    // NOCHANGE, which CREATE TABLE does not show, appears here as charcase!='0'. After REDEFINE, a
    // second word that is no data type is the new name: "a b CHAR(20)" renames a to b, whereas "c
    // CHAR(20)" only changes the type of c. For a rename the text field starts at the new name. AT
    // comes before the other attributes, and a type after DROP is accepted and kept. Both ways of
    // dropping the primary key give the same line, with the constraint name left out.
    EXPECT_EQ(Dump("ALTER TABLE MEMORY t ADD COLUMN a INTEGER AT 2 DESCRIPTION 'x' NOT NULL DEFAULT 0 MIN 0 MAX 9 "
                   "CHARCASE NOCHANGE, REDEFINE a b CHAR(20), REDEFINE c CHAR(20) NOT NULL, REDEFINE COLUMN d AT 1, "
                   "REDEFINE e f, DROP g, DROP COLUMN h INTEGER, ADD PRIMARY KEY (a), REDEFINE UNIQUE PRIMARY KEY (b) "
                   "COMPRESS DUPBYTE, DROP CONSTRAINT pk PRIMARY KEY, DROP PRIMARY KEY "
                   "DESCRIPTION 'new' NOBACKUP"),
              "#0 ALTER TABLE memory-target nobackup\n"
              "  target: t\n"
              "  define: add a 6/0 size 4 at 2 description!='x' not-null! default!='0' min!='0' max!='9' charcase!='0' "
              "text=\"a INTEGER\"\n"
              "  define: redefine a b 1/0 size 21 text=\"b CHAR(20)\"\n"
              "  define: redefine c 1/0 size 21 not-null! text=\"c CHAR(20)\"\n"
              "  define: redefine d at 1 text=\"d\"\n"
              "  define: redefine e f text=\"f\"\n"
              "  define: drop g text=\"g\"\n"
              "  define: drop h 6/0 size 4 text=\"h INTEGER\"\n"
              "  index: add (a)\n"
              "  index: redefine unique (b) compress 1\n"
              "  index: drop\n"
              "  index: drop\n"
              "  description: 'new'\n");
    // No action at all sets only the options.
    EXPECT_EQ(Dump("ALTER TABLE t DESCRIPTION 'x'"),
              "#0 ALTER TABLE\n"
              "  target: t\n"
              "  description: 'x'\n");
}

// MEMORY stands directly before the table name in each of these statements, so in CREATE INDEX it
// follows ON and not the index name, and in the DROP forms it comes after IF EXISTS.
TEST_F(SqlParseDefinitionsTest, DropTableAndIndexes) {
    // The C++ literal holds one backslash, which separates the database from the table, and the
    // dump joins the two the same way.
    EXPECT_EQ(Dump("DROP TABLE IF EXISTS MEMORY db\\t"),
              "#0 DROP TABLE memory-target if-exists\n"
              "  target: db\\t\n");
    // ASC is accepted but leaves no mark in the dump, since only a descending index is flagged.
    // The quoted index name may contain a space, and COMPRESS TRAILBYTE gives 2, between DUPBYTE
    // (1) and FULL (3).
    EXPECT_EQ(Dump("CREATE UNIQUE ASC NOCASE INDEX IF NOT EXISTS 'by name' ON MEMORY t (a, \"b\") COMPRESS TRAILBYTE"),
              "#0 CREATE INDEX memory-target if-not-exists\n"
              "  target: t\n"
              "  index: by name unique nocase (a, b) compress 2\n");
    // DESC is the short form of the DESCENDING used for the primary key above, and both are dumped
    // as desc.
    EXPECT_EQ(Dump("CREATE DESC INDEX i ON t (a)"),
              "#0 CREATE INDEX\n"
              "  target: t\n"
              "  index: i desc (a)\n");
    // The index is named through its table: the part after the dot is the index and what precedes
    // it, with or without a database, is the target. PRIMARY is a keyword elsewhere but is taken
    // here as an ordinary index name.
    const std::pair<const char*, const char*> drops[] = {
        {"DROP INDEX t.byname", "#0 DROP INDEX\n  target: t\n  index name: byname\n"},
        {"DROP INDEX db\\t.byname", "#0 DROP INDEX\n  target: db\\t\n  index name: byname\n"},
        {"DROP INDEX IF EXISTS MEMORY t.PRIMARY",
         "#0 DROP INDEX memory-target if-exists\n  target: t\n"
         "  index name: PRIMARY\n"},
    };
    // Statement and expected dump are both spelled out in full, so a stray flag or an extra line
    // fails the row as well.
    for (const auto& [text, dump] : drops) EXPECT_EQ(Dump(text), dump) << text;
}

// These statements have no target, so the dump is a single line with the statement kind and, for
// COMMIT, the flush flag.
TEST_F(SqlParseDefinitionsTest, Transactions) {
    // WORK is optional and leaves no trace, and FLUSH may follow COMMIT with or without it.
    // Keywords match in lower case too, and one closing semicolon neither counts as unexpected
    // text nor starts a second statement.
    const std::pair<const char*, const char*> cases[] = {
        {"START TRANSACTION", "#0 START TRANSACTION\n"},
        {"start transaction;", "#0 START TRANSACTION\n"},
        {"ROLLBACK", "#0 ROLLBACK\n"},
        {"ROLLBACK WORK", "#0 ROLLBACK\n"},
        {"COMMIT", "#0 COMMIT\n"},
        {"COMMIT WORK FLUSH", "#0 COMMIT flush\n"},
        {"COMMIT FLUSH;", "#0 COMMIT flush\n"},
    };
    for (const auto& [text, dump] : cases) EXPECT_EQ(Dump(text), dump) << text;
}

}  // namespace
}  // namespace kavori::testing
