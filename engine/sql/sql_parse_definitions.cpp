// CREATE, ALTER and DROP TABLE, CREATE and DROP INDEX, and the transaction statements. The parser
// only records what was written; execution decides what of it applies.
#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "engine/core/char_sets.h"
#include "engine/expressions/exp_parser.h"
#include "engine/sql/sql_data_query.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

namespace {

// Passed to ParseIntegerToken as the limit wherever the result is narrowed to uint16_t, so the
// cast loses no bits: 65535 is accepted and 65536 raises.
constexpr int32_t kMax16 = std::numeric_limits<uint16_t>::max();

// True on any word that ParseIndexOptions can consume. The two lists must agree: an option added
// only there would not be recognised as the start of a primary key entry.
bool AtIndexOption(const TExpressionParser& parser) {
    return parser.TokenIs("UNIQUE") || parser.TokenIs("ASC") || parser.TokenIs("ASCENDING") || parser.TokenIs("DESC") ||
           parser.TokenIs("DESCENDING") || parser.TokenIs("NOCASE");
}

}  // namespace

// ---- Shared clauses -----------------------------------------------------------------------------

void TDataQuery::ParseIfNotExists() {
    // Without IF nothing is consumed and IfNotExists stays as it was. Once IF is seen the other
    // two words are compulsory, and the flag is set only after all three have been read.
    TExpressionParser& parser = Parser();
    if (!parser.TokenIs("IF")) return;
    parser.NextToken();
    if (!parser.TokenIs("NOT")) RaiseFound("NOT keyword expected after IF keyword, instead found '");
    parser.NextToken();
    if (!parser.TokenIs("EXISTS")) RaiseFound("EXISTS keyword expected after NOT keyword, instead found '");
    parser.NextToken();
    IfNotExists = 1;
}

void TDataQuery::ParseIfExists() {
    TExpressionParser& parser = Parser();
    if (!parser.TokenIs("IF")) return;
    parser.NextToken();
    if (!parser.TokenIs("EXISTS")) RaiseFound("EXISTS keyword expected after IF keyword, instead found '");
    parser.NextToken();
    IfExists = 1;
}

// Copies the text before NextToken moves the parser on. It takes exactly one token of whatever
// kind, so a caller that needs a name must check first, as ParseCreateIndex does.
std::string TDataQuery::TakeTokenText() {
    TExpressionParser& parser = Parser();
    std::string text = LimitSqlText(parser.TokenText());
    parser.NextToken();
    return text;
}

// Each attribute is optional, but the order is fixed. NOT NULL DEFAULT 5 is read whole; in DEFAULT
// 5 NOT NULL the NOT is left unread, and CREATE TABLE then raises at its closing parenthesis
// check. The Given flags are set for ALTER only, to record that a clause was written; CREATE
// stores just the value.
void TDataQuery::ParseColumnAttributes(TCreateField& field, bool alter) {
    TExpressionParser& parser = Parser();
    if (alter && parser.TokenIs("AT")) {
        parser.NextToken();
        field.Position = static_cast<uint16_t>(
            ParseIntegerToken(kMax16, "Integer value expected after AT keyword, instead found '"));
    }
    if (parser.TokenIs("DESCRIPTION")) {
        parser.NextToken();
        field.Description = TakeTokenText();
        field.DescriptionGiven = alter;
    }
    if (parser.TokenIs("NOT")) {
        parser.NextToken();
        if (!parser.TokenIs("NULL")) RaiseFound("NULL keyword expected after NOT keyword, instead found '");
        parser.NextToken();
        field.Required = 1;
        field.RequiredGiven = alter;
    }
    if (parser.TokenIs("DEFAULT")) {
        parser.NextToken();
        field.Default = TakeTokenText();
        field.DefaultGiven = alter;
    }
    if (parser.TokenIs("MIN") || parser.TokenIs("MINIMUM")) {
        parser.NextToken();
        field.Minimum = TakeTokenText();
        field.MinimumGiven = alter;
    }
    if (parser.TokenIs("MAX") || parser.TokenIs("MAXIMUM")) {
        parser.NextToken();
        field.Maximum = TakeTokenText();
        field.MaximumGiven = alter;
    }
    if (parser.TokenIs("CHARCASE")) {
        parser.NextToken();
        // NOCHANGE has its own meaning in ALTER: CharCase 0 with CaseGiven set differs from having
        // no CHARCASE clause at all.
        if (parser.TokenIs("UPPER")) {
            field.CharCase = 2;
        } else if (parser.TokenIs("LOWER")) {
            field.CharCase = 1;
        } else if (parser.TokenIs("NOCHANGE")) {
            field.CharCase = 0;
        } else {
            RaiseFound("UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '");
        }
        parser.NextToken();
        field.CaseGiven = alter;
    }
}

// A CREATE TABLE list item that starts with one of these words ends the columns. ALTER TABLE makes
// this test before it skips an optional COLUMN, so ADD ASC is read as a key while ADD COLUMN ASC
// goes to ParseColumnDefinition.
bool TDataQuery::AtPrimaryKey() const {
    const TExpressionParser& parser = Parser();
    return parser.TokenIs("CONSTRAINT") || parser.TokenIs("PRIMARY") || AtIndexOption(parser);
}

// Appends to IndexDefinitions and returns a reference that stays valid when the vector grows,
// since the object is held by unique_ptr. CREATE, ADD and REDEFINE read a whole definition, such
// as UNIQUE DESC PRIMARY KEY (a) COMPRESS FULL. A drop reads no options and stops after KEY.
TCreateIndex& TDataQuery::ParsePrimaryKey(bool drop) {
    TExpressionParser& parser = Parser();
    IndexDefinitions.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& index = *IndexDefinitions.back();
    index.Drop = drop;
    if (parser.TokenIs("CONSTRAINT")) {
        // The constraint name is not kept.
        parser.NextToken();
        parser.NextToken();
    }
    if (!drop) ParseIndexOptions(index);
    if (!parser.TokenIs("PRIMARY")) RaiseFound("PRIMARY keyword expected, instead found '");
    parser.NextToken();
    if (!parser.TokenIs("KEY")) RaiseFound("KEY keyword expected after PRIMARY keyword, instead found '");
    parser.NextToken();
    if (drop) return index;
    ParseIndexColumns(index);
    ParseCompress(index);
    return index;
}

// The order is fixed: UNIQUE, then direction, then NOCASE. An absent option leaves its field as
// TCreateIndex was built.
void TDataQuery::ParseIndexOptions(TCreateIndex& index) {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("UNIQUE")) {
        index.Unique = 1;
        parser.NextToken();
    }
    if (parser.TokenIs("ASC") || parser.TokenIs("ASCENDING")) {
        index.Descending = 0;
        parser.NextToken();
    } else if (parser.TokenIs("DESC") || parser.TokenIs("DESCENDING")) {
        index.Descending = 1;
        parser.NextToken();
    }
    if (parser.TokenIs("NOCASE")) {
        index.NoCase = 1;
        parser.NextToken();
    }
}

void TDataQuery::ParseIndexColumns(TCreateIndex& index) {
    TExpressionParser& parser = Parser();
    if (parser.TokenKind != '(') RaiseFound("Left parentheses expected, instead found '");
    parser.NextToken();
    for (;;) {
        ParseIndexColumn(index);
        // Follows Left to the end of the chain and requires the token there to carry no table
        // name, so (a, b) passes and (t.a) raises. ParseIndexColumn must have set FirstColumn by
        // now, because it is dereferenced here.
        const TExpToken* column = index.FirstColumn.get();
        while (column->Left != nullptr) column = column->Left;
        if (!column->TableName.empty()) {
            RaiseSqlError("Invalid use of table correlation name '" + column->TableName +
                          "' specified in indexed columns");
        }
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
    if (parser.TokenKind != ')') RaiseFound("Right parentheses expected, instead found '");
    parser.NextToken();
}

// Compression is set before the keyword is looked for, so an index without a COMPRESS clause ends
// up the same as one with COMPRESS NONE.
void TDataQuery::ParseCompress(TCreateIndex& index) {
    TExpressionParser& parser = Parser();
    index.Compression = icNone;
    if (!parser.TokenIs("COMPRESS")) return;
    parser.NextToken();
    if (parser.TokenIs("FULL")) {
        index.Compression = icFull;
    } else if (parser.TokenIs("DUPBYTE")) {
        index.Compression = icDuplicateBytes;
    } else if (parser.TokenIs("TRAILBYTE")) {
        index.Compression = icTrailingBytes;
    } else if (parser.TokenIs("NONE")) {
        index.Compression = icNone;
    } else {
        RaiseFound("FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '");
    }
    parser.NextToken();
}

// ---- Table options ------------------------------------------------------------------------------

void TDataQuery::ParseTableOptions() {
    // Each clause is optional but is tested once, in this order. A DESCRIPTION written after
    // LANGUAGE is therefore not reached and is left for the caller's closing checks. The helpers
    // are entered with their first word still the current token.
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("TEXT")) ParseTextIndex();
    if (parser.TokenIs("DESCRIPTION")) ParseDescription();
    if (parser.TokenIs("BLOB")) ParseBlobBlockSize();
    if (parser.TokenIs("LANGUAGE")) ParseLanguage();
    if (parser.TokenIs("ENCRYPTED")) ParseEncrypted();
    // Two passes let the versions come in either order: USER MINOR VERSION 2 USER MAJOR VERSION 3
    // sets both. A third USER clause is left unread.
    for (int written = 0; written < 2 && parser.TokenIs("USER"); ++written) ParseUserVersion();
    if (parser.TokenIs("LAST")) ParseLastAutoInc();
}

// NOBACKUP is an option of ALTER TABLE only, and it must come after all the shared ones.
void TDataQuery::ParseAlterTableOptions() {
    ParseTableOptions();
    if (Parser().TokenIs("NOBACKUP")) ParseNoBackup();
}

// The text index has its own member and is not added to IndexDefinitions. Its column list is
// required; STOP WORDS, SPACE CHARS and INCLUDE CHARS may follow in that order, without commas
// between them.
void TDataQuery::ParseTextIndex() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // TEXT
    if (!parser.TokenIs("INDEX")) RaiseFound("INDEX keyword expected after TEXT keyword, instead found '");
    parser.NextToken();
    if (parser.TokenKind != '(') RaiseFound("Left parentheses expected after TEXTINDEX keyword, instead found '");
    parser.NextToken();
    TextIndex = std::make_unique<TCreateIndex>(this);
    for (;;) {
        ParseIndexColumn(*TextIndex);
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
    if (parser.TokenKind != ')') RaiseFound("Right parentheses expected after TEXT INDEX clause, instead found '");
    parser.NextToken();

    if (parser.TokenIs("STOP")) {
        parser.NextToken();
        if (!parser.TokenIs("WORDS")) RaiseFound("WORDS keyword expected after STOP keyword, instead found '");
        parser.NextToken();
        SplitWords(ParseStopWords(), StopWords);
        StopWordsGiven = 1;
    }
    if (parser.TokenIs("SPACE")) {
        parser.NextToken();
        if (!parser.TokenIs("CHARS")) RaiseFound("CHARS keyword expected after SPACE keyword, instead found '");
        parser.NextToken();
        SpaceChars = StrToCharSet(ParseCharSet());
    }
    if (parser.TokenIs("INCLUDE")) {
        parser.NextToken();
        if (!parser.TokenIs("CHARS")) RaiseFound("CHARS keyword expected after INCLUDE keyword, instead found '");
        parser.NextToken();
        IncludeChars = StrToCharSet(ParseCharSet());
    }
}

void TDataQuery::ParseDescription() {
    Parser().NextToken();  // DESCRIPTION
    Description = TakeTokenText();
    DescriptionGiven = 1;
}

void TDataQuery::ParseBlobBlockSize() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // BLOB
    if (!parser.TokenIs("BLOCK")) RaiseFound("BLOCK keyword expected after BLOB keyword, instead found '");
    parser.NextToken();
    if (!parser.TokenIs("SIZE")) RaiseFound("SIZE keyword expected after BLOCK keyword, instead found '");
    parser.NextToken();
    BlobBlockSize =
        static_cast<uint16_t>(ParseIntegerToken(kMax16, "Integer value expected after SIZE keyword, instead found '"));
    BlobBlockSizeGiven = 1;
}

// The keyword picks which pair of fields is filled, so each version has its own Given flag.
// Writing MAJOR twice keeps the later value.
void TDataQuery::ParseUserVersion() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // USER
    const bool major = parser.TokenIs("MAJOR");
    if (!major && !parser.TokenIs("MINOR"))
        RaiseFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    parser.NextToken();
    if (!parser.TokenIs("VERSION")) {
        RaiseFound(major ? "VERSION keyword expected after MAJOR keyword, instead found '"
                         : "VERSION keyword expected after MINOR keyword, instead found '");
    }
    parser.NextToken();
    const auto version = static_cast<uint16_t>(
        ParseIntegerToken(kMax16, "Integer value expected after VERSION keyword, instead found '"));
    if (major) {
        UserMajorVersion = version;
        UserMajorVersionGiven = 1;
    } else {
        UserMinorVersion = version;
        UserMinorVersionGiven = 1;
    }
}

void TDataQuery::ParseLastAutoInc() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // LAST
    if (!parser.TokenIs("AUTOINC")) RaiseFound("AUTOINC keyword expected after LAST keyword, instead found '");
    parser.NextToken();
    LastAutoInc = ParseAutoIncValue();
}

void TDataQuery::ParseNoBackup() {
    NoBackup = 1;
    Parser().NextToken();
}

// ---- Statements ---------------------------------------------------------------------------------

void TDataQuery::ParseCreateTable() {
    // Columns, primary key and table options all sit inside one pair of parentheses, in that
    // order, which is why the closing one is checked only after the options.
    TExpressionParser& parser = Parser();
    parser.NextToken();  // TABLE
    ParseIfNotExists();
    TargetName = LimitSqlText(
        ParseTableReference(InMemoryTarget, "Table name expected after CREATE TABLE keywords, instead found '"));
    if (parser.TokenKind != '(') RaiseFound("Left parentheses expected before list of table columns, instead found '");
    parser.NextToken();

    // Tested at the start of each list item, so a comma may stand before the key or these options:
    // in a INTEGER, PRIMARY KEY (a) the word PRIMARY ends the loop. An empty list passes too and
    // leaves ColumnDefinitions empty.
    while (parser.TokenKind != ')' && !AtPrimaryKey() && !parser.TokenIs("TEXT") && !parser.TokenIs("DESCRIPTION") &&
           !parser.TokenIs("BLOB") && !parser.TokenIs("LANGUAGE") && !parser.TokenIs("ENCRYPTED") &&
           !parser.TokenIs("USER")) {
        ColumnDefinitions.push_back(std::make_unique<TCreateField>(this));
        TCreateField& field = *ColumnDefinitions.back();
        ParseColumnDefinition(field, true);
        // The comma decides what a DESCRIPTION belongs to: a INTEGER DESCRIPTION 'x' describes the
        // column, while a INTEGER, DESCRIPTION 'x' ends the loop and describes the table.
        if (parser.TokenKind != ',') ParseColumnAttributes(field, false);
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
    if (AtPrimaryKey()) ParsePrimaryKey(false);
    ParseTableOptions();
    if (parser.TokenKind != ')') RaiseFound("Right parentheses expected after CREATE TABLE statement, instead found '");
    parser.NextToken();
    CheckEndOfStatement();
}

void TDataQuery::ParseAlterTable() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // TABLE
    TargetName = LimitSqlText(
        ParseTableReference(InMemoryTarget, "Table name expected after ALTER TABLE keywords, instead found '"));

    // The loop ends after an action with no comma, or when a comma is followed by some other word,
    // so ADD a INTEGER, DESCRIPTION 'x' goes on to the table options. Having no action at all is
    // accepted, for a statement that only changes options.
    while (parser.TokenIs("ADD") || parser.TokenIs("REDEFINE") || parser.TokenIs("DROP")) {
        // Both answers are taken before NextToken, after which the action word is gone. If neither
        // is set, the action is DROP.
        const bool add = parser.TokenIs("ADD");
        const bool redefine = parser.TokenIs("REDEFINE");
        parser.NextToken();
        if (add || redefine) {
            if (AtPrimaryKey()) {
                TCreateIndex& index = ParsePrimaryKey(false);
                index.Add = add;
                index.Redefine = redefine;
            } else {
                if (parser.TokenIs("COLUMN")) parser.NextToken();
                ColumnDefinitions.push_back(std::make_unique<TCreateField>(this));
                TCreateField& field = *ColumnDefinitions.back();
                field.Add = add;
                field.Redefine = redefine;
                ParseColumnDefinition(field, add);
                // REDEFINE a b ...: b is a's new name.
                if (redefine && parser.TokenKind != ';' && parser.TokenKind != ',' && parser.TokenKind != tkEndOfText &&
                    !parser.TokenIs("AT") && !parser.TokenIs("DESCRIPTION") && !parser.TokenIs("NOT") &&
                    !parser.TokenIs("DEFAULT") && !parser.TokenIs("MIN") && !parser.TokenIs("MINIMUM") &&
                    !parser.TokenIs("MAX") && !parser.TokenIs("MAXIMUM") && !parser.TokenIs("CHARCASE")) {
                    // Parses into the same field, so a rename stays one entry in
                    // ColumnDefinitions. The words excluded above are those ParseColumnAttributes
                    // can start with; an attribute added there must be excluded here too, or it
                    // would be taken for the new name.
                    ParseColumnDefinition(field, false);
                }
                if (parser.TokenKind != ',') ParseColumnAttributes(field, true);
            }
        } else if (parser.TokenIs("CONSTRAINT") || parser.TokenIs("PRIMARY")) {
            // DROP looks only for CONSTRAINT and PRIMARY, because ParsePrimaryKey reads no index
            // options when dropping. DROP ASC therefore goes to the column branch below.
            ParsePrimaryKey(true);
        } else {
            if (parser.TokenIs("COLUMN")) parser.NextToken();
            ColumnDefinitions.push_back(std::make_unique<TCreateField>(this));
            TCreateField& field = *ColumnDefinitions.back();
            field.Drop = 1;
            ParseColumnDefinition(field, false);
        }
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
    ParseAlterTableOptions();
    CheckEndOfStatement();
}

void TDataQuery::ParseDropTable() {
    Parser().NextToken();  // TABLE
    ParseIfExists();
    TargetName = LimitSqlText(
        ParseTableReference(InMemoryTarget, "Table name expected after DROP TABLE keywords, instead found '"));
    CheckEndOfStatement();
}

// Skips no word on entry: the current token must be the first option, or INDEX if there is none,
// as in UNIQUE NOCASE INDEX i ON t (a).
void TDataQuery::ParseCreateIndex() {
    TExpressionParser& parser = Parser();
    IndexDefinitions.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& index = *IndexDefinitions.back();
    ParseIndexOptions(index);
    if (!parser.TokenIs("INDEX")) RaiseFound("INDEX keyword expected, instead found '");
    parser.NextToken();
    ParseIfNotExists();
    if (!parser.IsNameOrString()) RaiseFound("Index name expected after INDEX keyword, instead found '");
    index.Name = TakeTokenText();
    if (!parser.TokenIs("ON")) RaiseFound("ON keyword expected after index name, instead found '");
    parser.NextToken();
    TargetName =
        LimitSqlText(ParseTableReference(InMemoryTarget, "Table name expected after ON keyword, instead found '"));
    ParseIndexColumns(index);
    ParseCompress(index);
    CheckEndOfStatement();
}

// Reads table.index, with an optional database in front of the table and an optional MEMORY before
// both. After MEMORY a name is still required, hence the second check.
void TDataQuery::ParseDropIndex() {
    TExpressionParser& parser = Parser();
    constexpr std::string_view kMissing = "Table name expected after DROP INDEX keywords, instead found '";
    parser.NextToken();  // INDEX
    ParseIfExists();
    if (!parser.IsNameOrString()) RaiseFound(kMissing);
    if (parser.TokenIs("MEMORY")) {
        InMemoryTarget = 1;
        parser.NextToken();
        if (!parser.IsNameOrString()) RaiseFound(kMissing);
    }
    std::string table;
    std::string index;
    ParseIndexName(table, index);
    if (parser.TokenKind == '\\') {
        // The first reference was a database: db\table.index.
        const std::string database = index;
        parser.NextToken();
        if (!parser.IsNameOrString()) RaiseFound(kMissing);
        ParseIndexName(table, index);
        // For db\t.i the first call leaves db in index, the second sets table to t and index to i,
        // and this join makes the table db\t.
        table = database + "\\" + table;
    }
    TargetName = LimitSqlText(table);
    IndexName = index;
    CheckEndOfStatement();
}

void TDataQuery::ParseStartTransaction() {
    Parser().NextToken();  // TRANSACTION
    CheckEndOfStatement();
}

void TDataQuery::ParseRollback() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // ROLLBACK
    if (parser.TokenIs("WORK")) parser.NextToken();
    CheckEndOfStatement();
}

// WORK changes nothing in what is recorded. FLUSH sets the same Flush field that
// ParseCommitInterval sets for the data statements.
void TDataQuery::ParseCommit() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // COMMIT
    if (parser.TokenIs("WORK")) parser.NextToken();
    if (parser.TokenIs("FLUSH")) {
        Flush = 1;
        parser.NextToken();
    }
    CheckEndOfStatement();
}

}  // namespace kavori::sql
