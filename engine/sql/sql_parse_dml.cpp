// INSERT, UPDATE and DELETE with their options. All three want their tables opened writable.
#include <limits>
#include <memory>
#include <string>

#include "engine/expressions/exp_parser.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/collation.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/numbers.h"

namespace kavori::sql {

// Reads the table, an optional column list, then the source. The lists are only collected: the
// number of Values is not compared with the number of TargetColumns here.
void TDataQuery::ParseInsert() {
    TExpressionParser& parser = Parser();
    RequestLive = 1;
    parser.NextToken();  // INSERT
    if (!parser.TokenIs("INTO")) RaiseFound("INTO keyword expected, instead found '");
    parser.NextToken();

    if (!parser.IsNameOrString()) RaiseFound("Table name expected after INTO clause, instead found '");
    TSourceTable* table = AddSourceTable();
    const std::string reference =
        ParseTableReference(table->InMemory, "Table name expected after INTO keyword, instead found '");
    table->TextualPosition = 1;
    table->SetTableName(reference);
    // Only a bare correlation name: an AS here is taken as the name itself.
    if (parser.IsNameOrString() && !parser.TokenIs("VALUES") && !parser.TokenIs("SELECT")) {
        table->SetCorrelationName(LimitSqlText(parser.TokenText()));
        parser.NextToken();
    }

    // "(" SELECT ... ")" is a parenthesised source, not a column list.
    bool sourceInParentheses = false;
    if (parser.TokenKind == '(') {
        parser.NextToken();
        if (parser.TokenIs("SELECT")) {
            sourceInParentheses = true;
        } else {
            for (;;) {
                TargetColumns.push_back(std::make_unique<TUpdateField>(this));
                ParseInsertColumn(*TargetColumns.back());
                if (parser.TokenKind != ',') break;
                parser.NextToken();
            }
            if (parser.TokenKind != ')')
                RaiseFound("Right parentheses expected after list of table columns, instead found '");
            parser.NextToken();
        }
    }
    if (TargetColumns.empty()) {
        // Every column of the table, in order.
        auto all = std::make_unique<TUpdateField>(this);
        // TargetColumns is never empty after this. INSERT INTO t VALUES (1, 2) gives the single
        // entry '*' beside two Values, so the two lists can differ in length.
        all->ColumnName.assign(1, '*');
        TargetColumns.push_back(std::move(all));
    }

    if (parser.TokenIs("VALUES")) {
        parser.NextToken();
        if (parser.TokenKind != '(') RaiseFound("Left parentheses expected after VALUES keyword, instead found '");
        parser.NextToken();
        for (;;) {
            Values.push_back(std::make_unique<TUpdateValue>(this));
            ParseInsertValue(*Values.back());
            if (parser.TokenKind != ',') break;
            parser.NextToken();
        }
        if (parser.TokenKind != ')') RaiseFound("Right parentheses expected after list of values, instead found '");
        parser.NextToken();
    } else if (parser.TokenIs("SELECT")) {
        InsertFromSelect = 1;
        InsertSource = Statement->AddNewQuery();
        InsertSource->SetLiveResultRequest(1);
        // The nested query reads on from the same tokens and has to stop at the closing
        // parenthesis, which belongs to this statement and is checked only if the opening one was
        // taken above.
        InsertSource->Parse(1, 0, nullptr);
        if (sourceInParentheses) {
            if (parser.TokenKind != ')')
                RaiseFound("Right parentheses expected after SELECT statement, instead found '");
            parser.NextToken();
        }
    } else {
        RaiseFound("VALUES or SELECT  keyword expected, instead found '");
    }

    ParseInsertOptions();
    CheckEndOfStatement();
}

// Each pass of the SET loop appends one entry to TargetColumns and one to Values, so equal
// positions belong together: SET a = 1, b = 2 gives two of each. The updated table is added first,
// and ParseUpdateFrom relies on finding it at the front of SourceTables.
void TDataQuery::ParseUpdate() {
    TExpressionParser& parser = Parser();
    RequestLive = 1;
    parser.NextToken();  // UPDATE
    if (!parser.IsNameOrString()) RaiseFound("Table name expected, instead found '");
    TSourceTable* table = AddSourceTable();
    const std::string reference = ParseTableReference(table->InMemory, "Table name expected, instead found '");
    table->TextualPosition = 1;
    table->SetTableName(reference);
    // SET is listed so that it is not read as the correlation name of the table.
    ParseCorrelationName(*table, {"SET"});

    if (!parser.TokenIs("SET")) RaiseFound("SET keyword expected, instead found '");
    parser.NextToken();
    for (;;) {
        TargetColumns.push_back(std::make_unique<TUpdateField>(this));
        ParseSetColumn(*TargetColumns.back());
        if (parser.TokenKind != '=') RaiseFound("Assignment (=) operator expected after column name, instead found '");
        parser.NextToken();
        Values.push_back(std::make_unique<TUpdateValue>(this));
        ParseSetValue(*Values.back());
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }

    if (parser.TokenIs("FROM")) ParseUpdateFrom();
    if (parser.TokenIs("WHERE")) ParseWhere();
    ParseUpdateOptions();
    CheckEndOfStatement();
}

namespace {

constexpr std::string_view kFromTableMessage = "Table name expected after FROM keyword, instead found '";

}  // namespace

// In FROM t, u the first entry must repeat the updated table, and each later one adds a source
// table. Joins may follow any entry, including the first.
void TDataQuery::ParseUpdateFrom() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // FROM
    // This pointer survives later calls to AddSourceTable, because the vector holds pointers and
    // the table itself does not move when it grows.
    TSourceTable* updated = SourceTables.front().get();
    for (bool first = true;; first = false) {
        const int parentheses = SkipJoinParentheses();
        // The first entry names the updated table again and adds no table of its own.
        TSourceTable repeated(this);
        // The first entry is parsed into a local object so that it can be compared and then
        // dropped; adding it would list the updated table twice.
        TSourceTable* table = first ? &repeated : AddSourceTable();
        const std::string reference = ParseTableReference(table->InMemory, kFromTableMessage);
        // Counted after AddSourceTable, so the number includes the new table: in FROM t, u the
        // table u gets 2.
        if (!first) table->TextualPosition = static_cast<uint16_t>(SourceTables.size());
        table->SetTableName(reference);
        ParseCorrelationName(*table,
                             {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"});
        if (first) {
            // The memory flag, name and correlation name must all agree, the names without regard
            // to case. UPDATE Orders o matches FROM orders o but raises with FROM orders, where
            // the correlation name differs.
            if (repeated.InMemory != updated->InMemory || !AnsiSameText(repeated.TableName, updated->TableName) ||
                !AnsiSameText(repeated.CorrelationName, updated->CorrelationName)) {
                RaiseSqlError(
                    "The first source table specified in FROM clause must match the table being updated "
                    "in the UPDATE statement");
            }
            table = updated;
        }
        CheckCorrelationName(*table);
        ParseJoins(parentheses);
        if (parser.TokenKind != ',') break;
        // Set on a comma only, so a single entry with joins does not set it here.
        MultiTable = 1;
        parser.NextToken();
    }
}

// The words listed for ParseFromTables are those that may follow a table, so that they are not
// read as correlation names. NOAUTOINC is not among them, as ParseDeleteOptions does not read it.
void TDataQuery::ParseDelete() {
    TExpressionParser& parser = Parser();
    RequestLive = 1;
    parser.NextToken();  // DELETE
    if (!parser.TokenIs("FROM")) RaiseFound("FROM keyword expected, instead found '");
    parser.NextToken();
    ParseFromTables({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"});
    if (parser.TokenIs("WHERE")) ParseWhere();
    ParseDeleteOptions();
    CheckEndOfStatement();
}

void TDataQuery::ParseInsertOptions() {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("NOAUTOINC")) ParseNoAutoInc();
    if (parser.TokenIs("COMMIT")) ParseCommitInterval();
}

// The order is fixed: in NOJOINOPTIMIZE COMMIT FLUSH the COMMIT is left unread for
// CheckEndOfStatement.
void TDataQuery::ParseUpdateOptions() {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("NOAUTOINC")) ParseNoAutoInc();
    if (parser.TokenIs("COMMIT")) ParseCommitInterval();
    if (parser.TokenIs("NOJOINOPTIMIZE")) ParseNoJoinOptimize();
}

void TDataQuery::ParseDeleteOptions() {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("COMMIT")) ParseCommitInterval();
    if (parser.TokenIs("NOJOINOPTIMIZE")) ParseNoJoinOptimize();
}

void TDataQuery::ParseNoAutoInc() {
    NoAutoInc = 1;
    Parser().NextToken();
}

// Accepts COMMIT INTERVAL n, COMMIT INTERVAL n FLUSH and COMMIT FLUSH; a bare COMMIT raises.
// COMMIT FLUSH does not touch CommitIntervalGiven, which is set only when a number was written.
void TDataQuery::ParseCommitInterval() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // COMMIT
    if (parser.TokenIs("INTERVAL")) {
        parser.NextToken();
        CommitInterval = ParseIntegerToken(std::numeric_limits<int32_t>::max(),
                                           "Integer value expected after INTERVAL keyword, instead found '");
        CommitIntervalGiven = 1;
        if (parser.TokenIs("FLUSH")) {
            Flush = 1;
            parser.NextToken();
        }
    } else if (parser.TokenIs("FLUSH")) {
        Flush = 1;
        parser.NextToken();
    } else {
        RaiseFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
    }
}

// Accepts one integer token from 0 to maximum, both included. The kind is tested first, so
// TryStrToInt sees integer tokens only. RaiseFound runs before NextToken, while the failing token
// is still current, and the code relies on it not returning, since the value would otherwise be
// handed back.
int32_t TDataQuery::ParseIntegerToken(int32_t maximum, std::string_view message) {
    TExpressionParser& parser = Parser();
    int32_t value = 0;
    if (parser.TokenKind != tkInteger || !rtl::TryStrToInt(parser.TokenText(), value) || value < 0 || value > maximum) {
        RaiseFound(message);
    }
    parser.NextToken();
    return value;
}

}  // namespace kavori::sql
