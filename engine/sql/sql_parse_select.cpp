// The statement dispatcher, the rules every clause shares and the SELECT statement.
#include <cassert>

#include "engine/expressions/exp_parser.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"

namespace kavori::sql {

void TDataQuery::Parse(uint8_t nested, int32_t unionMember, kavori::TDataQuery* prior) {
    if (ResultBuilt) return;
    Reset();
    assert(prior == nullptr || dynamic_cast<TDataQuery*>(prior) != nullptr);
    SubSelect = nested != 0;
    UnionMember = unionMember != 0;
    PriorQuery = static_cast<TDataQuery*>(prior);

    TExpressionParser& parser = Parser();
    if (parser.TokenKind == '(') {
        parser.NextToken();
        Parenthesised = 1;
        if (!parser.TokenIs("SELECT")) RaiseFound("SELECT keyword expected, instead found '");
        Kind = skSelect;
    } else if (parser.TokenIs("SELECT")) {
        Kind = skSelect;
    } else if (parser.TokenIs("INSERT")) {
        Kind = skInsert;
    } else if (parser.TokenIs("UPDATE")) {
        Kind = skUpdate;
    } else if (parser.TokenIs("DELETE")) {
        Kind = skDelete;
    } else if (parser.TokenIs("CREATE")) {
        parser.NextToken();
        if (parser.TokenIs("TABLE")) {
            Kind = skCreateTable;
        } else if (parser.TokenIs("INDEX") || parser.TokenIs("UNIQUE") || parser.TokenIs("ASC") ||
                   parser.TokenIs("ASCENDING") || parser.TokenIs("DESC") || parser.TokenIs("DESCENDING") ||
                   parser.TokenIs("NOCASE")) {
            Kind = skCreateIndex;
        } else {
            RaiseFound("TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, "
                       "instead found '");
        }
    } else if (parser.TokenIs("ALTER")) {
        parser.NextToken();
        if (!parser.TokenIs("TABLE")) RaiseFound("TABLE keyword expected, instead found '");
        Kind = skAlterTable;
    } else if (parser.TokenIs("DROP")) {
        parser.NextToken();
        if (parser.TokenIs("TABLE")) {
            Kind = skDropTable;
        } else if (parser.TokenIs("INDEX")) {
            Kind = skDropIndex;
        } else {
            RaiseFound("TABLE or INDEX keyword expected, instead found '");
        }
    } else if (parser.TokenIs("START")) {
        parser.NextToken();
        if (!parser.TokenIs("TRANSACTION")) RaiseFound("TRANSACTION keyword expected, instead found '");
        Kind = skStartTransaction;
    } else if (parser.TokenIs("ROLLBACK")) {
        Kind = skRollback;
    } else if (parser.TokenIs("COMMIT")) {
        Kind = skCommit;
    } else {
        RaiseFound("SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
    }

    switch (Kind) {
        case skSelect:
            ParseSelect();
            break;
        case skInsert:
            ParseInsert();
            break;
        case skUpdate:
            ParseUpdate();
            break;
        case skDelete:
            ParseDelete();
            break;
        case skCreateTable:
            ParseCreateTable();
            break;
        case skAlterTable:
            ParseAlterTable();
            break;
        case skDropTable:
            ParseDropTable();
            break;
        case skCreateIndex:
            ParseCreateIndex();
            break;
        case skDropIndex:
            ParseDropIndex();
            break;
        case skStartTransaction:
            ParseStartTransaction();
            break;
        case skRollback:
            ParseRollback();
            break;
        case skCommit:
            ParseCommit();
            break;
        default:
            assert(false);
    }
}

void TDataQuery::CheckEndOfStatement() {
    TExpressionParser& parser = Parser();
    if (parser.TokenKind == ';') {
        parser.NextToken();
    } else if (parser.TokenKind != tkEndOfText) {
        RaiseFound("End of " + std::string(GetKindName(Kind)) + " statement expected, instead found '");
    }
}

void TDataQuery::ParseSelect() { RaiseSqlError("SELECT statements are not supported"); }

}  // namespace kavori::sql
