// The statement dispatcher, the rules every clause shares and the SELECT statement.
#include <cassert>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/expressions/exp_checker.h"
#include "engine/expressions/exp_parser.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/collation.h"
#include "engine/storage/languages.h"

namespace kavori::sql {

// Reads one statement, or one SELECT block, from the token stream into the fields of a query. The
// first keyword sets Kind, and Kind picks the method that parses the rest; for a SELECT the clause
// methods run in one fixed order, each taking its own tokens and leaving the first one it cannot
// use. Tables, columns and conditions are only recorded here, as names, numbers and flags that
// preparation later binds. A UNION adds a further query to the statement and parses it by
// recursion, so the blocks form a chain through NextUnionMember and the first one takes what
// follows the last.
void TDataQuery::Parse(uint8_t nested, int32_t unionMember, kavori::TDataQuery* prior) {
    // Leaving before Reset keeps the parsed fields of a query that already has its result.
    if (ResultBuilt) return;
    Reset();
    // The parameter has the base type, so this checks in debug builds that the static_cast below
    // is valid. Null is allowed and means that no block comes before this one.
    assert(prior == nullptr || dynamic_cast<TDataQuery*>(prior) != nullptr);
    SubSelect = nested != 0;
    UnionMember = unionMember != 0;
    PriorQuery = static_cast<TDataQuery*>(prior);

    TExpressionParser& parser = Parser();
    if (parser.TokenKind == '(') {
        parser.NextToken();
        // ParseSelect reads this flag to demand the matching right parenthesis. Only a SELECT may
        // open this way, which is why no other keyword is tested in this branch.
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
            // The token after CREATE stays current here and for an index. CREATE UNIQUE NOCASE
            // INDEX therefore reaches ParseCreateIndex with UNIQUE still to be read, and no
            // modifier is lost.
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
            // Catches a keyword branch above that sets a Kind for which this switch has no case.
            assert(false);
    }
}

// Takes at most one semicolon and does not look at what follows it. With two statements in one
// text, the first ends with the second one's opening keyword as the current token. The end of the
// text is accepted without a semicolon.
void TDataQuery::CheckEndOfStatement() {
    TExpressionParser& parser = Parser();
    if (parser.TokenKind == ';') {
        parser.NextToken();
    } else if (parser.TokenKind != tkEndOfText) {
        RaiseFound("End of " + std::string(GetKindName(Kind)) + " statement expected, instead found '");
    }
}

namespace {

// A 16-bit column number or an int32 count from an integer token; false when out of range.
}  // namespace

// True for a nested query whose statement started with INSERT. The INSERT itself is the master
// query and gets false, as does a statement without a master. The answer relies on Parse setting
// Kind before it calls ParseInsert, so that the master's Kind is known while its SELECT is parsed.
bool TDataQuery::InsideInsert() const {
    const TDataQuery* master = Statement->MasterQuery;
    return master != nullptr && master != this && master->Kind == skInsert;
}

std::string TDataQuery::ParseTableReference(uint8_t& inMemory, std::string_view missingMessage) {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("MEMORY")) {
        inMemory = 1;
        parser.NextToken();
    }
    if (!parser.IsNameOrString()) RaiseFound(missingMessage);
    std::string name = parser.TokenText();
    parser.NextToken();
    if (parser.TokenKind == '\\') {
        parser.NextToken();
        if (!parser.IsNameOrString()) RaiseFound(missingMessage);
        name += "\\" + parser.TokenText();
        parser.NextToken();
    }
    return name;
}

// After AS any name or string is taken, even an excluded word. Without AS an excluded word stays
// the current token for the clause it starts: FROM orders WHERE leaves WHERE unread, while FROM
// orders AS o names the table o. A new keyword that may follow a table must be added to the
// caller's list, or it is swallowed as a name.
void TDataQuery::ParseCorrelationName(TSourceTable& table, std::initializer_list<std::string_view> excluded) {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("AS")) {
        parser.NextToken();
        if (!parser.IsNameOrString()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
    } else {
        if (!parser.IsNameOrString()) return;
        for (std::string_view word : excluded)
            if (parser.TokenIs(word)) return;
        // Inside the SELECT of an INSERT the INSERT's own options follow it.
        if (InsideInsert() && (parser.TokenIs("NOAUTOINC") || parser.TokenIs("COMMIT"))) return;
    }
    table.SetCorrelationName(LimitSqlText(parser.TokenText()));
    parser.NextToken();
}

void TDataQuery::CheckCorrelationName(const TSourceTable& table) {
    for (const auto& other : SourceTables) {
        // The table is already in SourceTables when it is checked, so it is told apart by address;
        // without that test it would clash with itself. Later look-ups return the first table
        // whose correlation name matches, which is why two equal names cannot be allowed.
        if (other.get() != &table && AnsiSameText(other->CorrelationName, table.CorrelationName)) {
            RaiseSqlError("Duplicate table correlation name '" + table.CorrelationName + "' found in source tables");
        }
    }
}

int TDataQuery::SkipJoinParentheses() {
    TExpressionParser& parser = Parser();
    int count = 0;
    while (parser.TokenKind == '(') {
        ++count;
        parser.NextToken();
    }
    return count;
}

// Each clause is tested once, in the order the grammar wants. A clause in the wrong place is not
// skipped: it stays the current token, and for a block that ends the statement CheckEndOfStatement
// then reports it. A subselect returns with that token still unread, for the query around it to
// judge.
void TDataQuery::ParseSelect() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // SELECT
    if (parser.TokenIs("ALL")) parser.NextToken();
    if (parser.TokenIs("DISTINCT")) {
        Distinct = 1;
        parser.NextToken();
    }

    for (;;) {
        SelectList.push_back(std::make_unique<TResultField>(this));
        // The list holds pointers, so this reference stays valid even if the list grows.
        TResultField& item = *SelectList.back();
        ParseColumnExpression(item);
        bool named = false;
        if (parser.TokenIs("AS")) {
            parser.NextToken();
            if (!parser.IsNameOrString()) RaiseFound("Symbol or string expected after AS keyword, instead found '");
            named = true;
        } else {
            // INTO and FROM can follow the last column directly, so without AS they are not taken
            // as a result name. In SELECT a b FROM t the column a is named b, and in SELECT a FROM
            // t it gets no name here.
            named = parser.IsNameOrString() && !parser.TokenIs("INTO") && !parser.TokenIs("FROM");
        }
        if (named) {
            std::string name = parser.TokenText();
            parser.NextToken();
            // A result name may be written with a qualifier, of which only the last part is kept:
            // t.total gives total.
            if (parser.TokenKind == '.') {
                parser.NextToken();
                if (!parser.IsNameOrString())
                    RaiseFound("Symbol or string expected after table correlation name, instead found '");
                name = parser.TokenText();
                parser.NextToken();
            }
            item.ResultName = LimitSqlText(name);
            // Marks the name as chosen in the statement. ResolveSelectList passes such a name on
            // as an alias and refuses it on a column written as '*'.
            item.AutomaticName = 0;
        }
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
    if (SelectList.size() == 1 && SelectList.front()->ColumnName == "*") SelectStar = 1;

    if (parser.TokenIs("INTO")) ParseInto();

    if (!parser.TokenIs("FROM")) RaiseFound("FROM keyword expected, instead found '");
    parser.NextToken();
    // A bare name is none of the words that may follow the table; RANGE starts no clause, so after a
    // table it ends the FROM clause.
    ParseFromTables({"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING", "TOP", "RANGE", "WITH",
                     "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"});

    if (parser.TokenIs("WHERE")) ParseWhere();
    if (parser.TokenIs("GROUP")) ParseGroupBy();
    if (parser.TokenIs("HAVING")) ParseHaving();
    // A union member leaves ORDER unread, because an ORDER BY after the last SELECT belongs to the
    // whole union. The first block picks it up further down, once the members have been parsed.
    if (!UnionMember && parser.TokenIs("ORDER")) ParseOrderBy();
    ParseSelectOptions();
    // The parenthesis closes before UNION is looked for, so every SELECT of a union may have its
    // own pair: (SELECT ...) UNION (SELECT ...).
    if (Parenthesised) {
        if (parser.TokenKind != ')') RaiseFound("Right parentheses expected after SELECT statement, instead found '");
        parser.NextToken();
    }
    ParseUnion();

    // By now ParseUnion has read the whole chain. In A UNION B UNION C, the block B both heads a
    // union and is a member, and C is only a member, so neither takes a branch here; A alone reads
    // the trailing ORDER BY and TOP and checks the end. A subselect skips that check since its
    // outer statement goes on.
    if (HeadsUnion && !UnionMember) {
        if (parser.TokenIs("ORDER")) ParseOrderBy();
        if (parser.TokenIs("TOP")) ParseTop();
        if (!SubSelect) CheckEndOfStatement();
    } else if (!HeadsUnion && !UnionMember && !SubSelect) {
        CheckEndOfStatement();
    }
}

void TDataQuery::ParseInto() {
    TExpressionParser& parser = Parser();
    if (this != Statement->MasterQuery) RaiseSqlError("The INTO clause can only be used with the master query");
    parser.NextToken();  // INTO
    // An INTO result has to be a table of its own, never the source table's cursor. CanBeLive also
    // looks at TargetName, but INTO MEMORY may leave that empty, so this flag is what decides in
    // that case.
    RequestLive = 0;
    if (parser.TokenIs("MEMORY")) {
        parser.NextToken();
        InMemoryTarget = 1;
        TargetName.clear();
        // Without a name a temporary one is chosen, so the FROM that follows is no name.
        if (parser.IsNameOrString() && !parser.TokenIs("FROM")) {
            TargetName = LimitSqlText(parser.TokenText());
            parser.NextToken();
        }
        return;
    }
    TargetName = LimitSqlText(ParseTableReference(InMemoryTarget, "Result table name expected in INTO clause, instead found '"));
}

void TDataQuery::ParseJoins(int parentheses) {
    TExpressionParser& parser = Parser();
    bool joined = false;
    while (parser.TokenIs("JOIN") || parser.TokenIs("INNER") || parser.TokenIs("LEFT") || parser.TokenIs("RIGHT")) {
        // A bare JOIN keeps jtInner, as INNER JOIN does. OUTER is optional, so LEFT JOIN and LEFT
        // OUTER JOIN give the same type.
        uint8_t joinType = jtInner;
        if (parser.TokenIs("INNER")) {
            parser.NextToken();
            if (!parser.TokenIs("JOIN")) RaiseFound("JOIN keyword expected after INNER keyword, instead found '");
        } else if (parser.TokenIs("LEFT") || parser.TokenIs("RIGHT")) {
            const bool left = parser.TokenIs("LEFT");
            joinType = left ? jtLeftOuter : jtRightOuter;
            parser.NextToken();
            if (parser.TokenIs("OUTER")) parser.NextToken();
            if (!parser.TokenIs("JOIN")) {
                RaiseFound(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                                : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
            }
        }
        parser.NextToken();  // JOIN

        // The right-joined table drives the loop.
        TSourceTable* table = AddSourceTable(joinType == jtRightOuter);
        const std::string reference =
            ParseTableReference(table->InMemory, "Table name expected after JOIN keyword, instead found '");
        // The table has already been added, so the size is its position in the text counted from
        // 1, wherever AddSourceTable put it in the list. ResolveSelectList uses this number to
        // expand '*' in the written order.
        table->TextualPosition = static_cast<uint16_t>(SourceTables.size());
        table->SetTableName(reference);
        ParseCorrelationName(*table, {"ON"});
        CheckCorrelationName(*table);

        if (!parser.TokenIs("ON")) RaiseFound("ON keyword expected in JOIN clause, instead found '");
        parser.NextToken();
        StampJoinCondition(joinType, ParseCondition(false));
        MultiTable = 1;
        // A join sets this flag as well, so it does not tell whether the statement has a WHERE
        // keyword.
        HasWhere = 1;

        for (; parentheses > 0; --parentheses) {
            if (parser.TokenKind != ')') RaiseSqlError("Mismatched join parentheses");
            parser.NextToken();
        }
        joined = true;
    }
    if (joined && parser.TokenIs("FULL"))
        RaiseSqlError("Full outer joins are currently not supported in KAVORI SQL SELECT statements");
}

void TDataQuery::ParseWhere() {
    Parser().NextToken();  // WHERE
    ParseCondition(true);
    HasWhere = 1;
}

void TDataQuery::ParseGroupBy() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // GROUP
    if (!parser.TokenIs("BY")) RaiseFound("BY keyword expected after GROUP keyword, instead found '");
    parser.NextToken();
    HasGroupBy = 1;
    for (;;) {
        auto item = std::make_unique<TGroupByField>(this);
        ParseColumnReference(item->TableName, item->ColumnName, item->ColumnNumber,
                             "Column name or column number expected in GROUP BY clause, instead found '");
        GroupByList.push_back(std::move(item));
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
}

void TDataQuery::ParseHaving() {
    Parser().NextToken();  // HAVING
    HasHaving = 1;
    // Kept apart from the condition tree: preparation tests both, so a HAVING clause is noticed
    // even when Having is null.
    HavingWritten = 1;
    ParseHavingCondition();
}

void TDataQuery::ParseOrderBy() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // ORDER
    if (!parser.TokenIs("BY")) RaiseFound("BY keyword expected after ORDER keyword, instead found '");
    parser.NextToken();
    HasOrderBy = 1;
    for (;;) {
        auto item = std::make_unique<TOrderByField>(this);
        ParseColumnReference(item->TableName, item->ColumnName, item->ColumnNumber,
                             "Column name or column number expected in ORDER BY clause, instead found '");
        if (parser.TokenIs("ASC") || parser.TokenIs("ASCENDING")) {
            parser.NextToken();
        } else if (parser.TokenIs("DESC") || parser.TokenIs("DESCENDING")) {
            item->Descending = 1;
            parser.NextToken();
        }
        OrderByList.push_back(std::move(item));
        if (parser.TokenKind != ',') break;
        parser.NextToken();
    }
    // NOCASE comes once, after the whole list, and covers every item. In ORDER BY a DESC, b NOCASE
    // the direction belongs to a alone, but the case rule to both.
    if (parser.TokenIs("NOCASE")) {
        OrderByNoCase = 1;
        parser.NextToken();
    }
}

// Reads the tables separated by commas, each with the joins that hang on it. In FROM a JOIN b ON
// ..., c the join is finished before the comma is tested, so c starts a new round. MultiTable is
// set by a comma and by a join alike.
void TDataQuery::ParseFromTables(std::initializer_list<std::string_view> notAliases) {
    TExpressionParser& parser = Parser();
    for (;;) {
        TSourceTable* table = AddSourceTable();
        const int parentheses = SkipJoinParentheses();
        const std::string reference =
            ParseTableReference(table->InMemory, "Table name expected after FROM keyword, instead found '");
        table->TextualPosition = static_cast<uint16_t>(SourceTables.size());
        table->SetTableName(reference);
        ParseCorrelationName(*table, notAliases);
        CheckCorrelationName(*table);
        ParseJoins(parentheses);
        if (parser.TokenKind != ',') break;
        MultiTable = 1;
        parser.NextToken();
    }
}

// Fills either columnNumber or the names, and leaves the other output as the caller had it. For
// orders.total the first token goes to columnName and moves to tableName once the dot is seen. The
// resolving methods take a column number of zero as the sign that a name was given.
void TDataQuery::ParseColumnReference(std::string& tableName, std::string& columnName, uint16_t& columnNumber,
                                      std::string_view message) {
    TExpressionParser& parser = Parser();
    if (parser.TokenKind == tkInteger) {
        columnNumber = static_cast<uint16_t>(ParseIntegerToken(std::numeric_limits<uint16_t>::max(), message));
        return;
    }
    if (!parser.IsNameOrString()) RaiseFound(message);
    columnName = LimitSqlText(parser.TokenText());
    parser.NextToken();
    if (parser.TokenKind == '.') {
        parser.NextToken();
        if (!parser.IsNameOrString()) RaiseFound(message);
        tableName = columnName;
        columnName = LimitSqlText(parser.TokenText());
        parser.NextToken();
    }
}

// Every option is tested once and in this order. TOP 10 WITH LOCKS is read in full, whereas WITH
// LOCKS TOP 10 leaves TOP as the current token for the caller.
void TDataQuery::ParseSelectOptions() {
    TExpressionParser& parser = Parser();
    if (parser.TokenIs("TOP")) ParseTop();
    if (parser.TokenIs("WITH")) ParseWithLocks();
    if (parser.TokenIs("LANGUAGE")) ParseLanguage();
    if (parser.TokenIs("ENCRYPTED")) ParseEncrypted();
    if (parser.TokenIs("NOJOINOPTIMIZE")) ParseNoJoinOptimize();
}

void TDataQuery::ParseTop() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // TOP
    Top = ParseIntegerToken(std::numeric_limits<int32_t>::max(), "Integer value expected after TOP keyword, instead found '");
}

void TDataQuery::ParseWithLocks() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // WITH
    if (!parser.TokenIs("LOCKS")) RaiseFound("LOCKS keyword expected after WITH keyword, instead found '");
    WithLocks = 1;
    parser.NextToken();
}

void TDataQuery::ParseLanguage() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // LANGUAGE
    const std::string language = parser.TokenText();
    if (!IsValidLanguageName(language))
        RaiseSqlError("Invalid language constant '" + language + "' specified after LANGUAGE keyword");
    // The language is stored before SORT is read, because a sort name is checked and looked up
    // within that language. The two Given flags keep OpenSourceTables from replacing these values
    // with those of the first table.
    LanguageId = GetLanguageIdByName(language);
    LanguageGiven = 1;
    parser.NextToken();
    if (parser.TokenIs("SORT")) {
        parser.NextToken();
        const std::string sort = parser.TokenText();
        if (!IsValidSortName(LanguageId, sort))
            RaiseSqlError("Invalid sort constant '" + sort + "' specified after SORT keyword");
        SortId = GetSortIdByName(LanguageId, sort);
        SortGiven = 1;
        parser.NextToken();
    }
}

void TDataQuery::ParseEncrypted() {
    TExpressionParser& parser = Parser();
    parser.NextToken();  // ENCRYPTED
    if (!parser.TokenIs("WITH")) RaiseFound("WITH keyword expected after ENCRYPTED keyword, instead found '");
    parser.NextToken();
    Password = LimitSqlText(parser.TokenText());
    // An empty password leaves the target unencrypted, while EncryptedGiven still records that the
    // clause was written.
    Encrypted = Password.empty() ? 0 : 1;
    EncryptedGiven = 1;
    parser.NextToken();
}

void TDataQuery::ParseNoJoinOptimize() {
    NoJoinOptimize = 1;
    Parser().NextToken();
}

void TDataQuery::ParseUnion() {
    TExpressionParser& parser = Parser();
    if (!parser.TokenIs("UNION")) return;
    // ParseSelect reads an ORDER BY before it gets here, so this catches one placed in front of
    // UNION instead of after the last SELECT.
    if (HasOrderBy) RaiseSqlError("You cannot use an ORDER BY clause within a UNIONed query");
    HeadsUnion = 1;
    RequestLive = 1;
    TDataQuery* member = Statement->AddNewQuery();
    NextUnionMember = member;
    member->SetLiveResultRequest(1);
    parser.NextToken();  // UNION
    // The flag belongs to the link between this block and the next, not to the whole union: A
    // UNION ALL B UNION C sets it on A and clears it on B.
    if (parser.TokenIs("ALL")) {
        UnionAll = 1;
        parser.NextToken();
    } else {
        UnionAll = 0;
    }
    // The member looks for a UNION of its own before it returns, so this one call parses the rest
    // of the chain, one level deeper for each SELECT.
    member->Parse(0, 1, this);
}

// Walks the ON condition through NOT, AND and OR and gives the join type to the comparisons that
// have a column on both sides. For a left join on a.id = b.id AND b.qty > 5, the first comparison
// gets jtLeftOuter and the second keeps its JoinKind, since 5 holds no column. A null condition
// does nothing. The explicit stack keeps long conditions from nesting calls.
void StampJoinCondition(uint8_t joinType, TExpToken* condition) {
    std::vector<TExpToken*> pending;
    if (condition != nullptr) pending.push_back(condition);
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        node->JoinChecked = 1;
        // The range test needs the comparison operators to stay next to each other in the
        // enumeration, from opEqual to opLessEqual.
        const bool comparison = (node->TokenClass == tcBinary || node->TokenClass == tcPartialCompare) &&
                                node->Code >= opEqual && node->Code <= opLessEqual;
        if (comparison) {
            if (ExpTokenHasColumn(node->Left) && ExpTokenHasColumn(node->Right)) node->JoinKind = joinType;
        } else if (node->TokenClass == tcUnary && node->Code == opNot) {
            if (node->Left != nullptr) pending.push_back(node->Left);
        } else if (node->TokenClass == tcBinary && (node->Code == opAnd || node->Code == opOr)) {
            if (node->Left != nullptr) pending.push_back(node->Left);
            if (node->Right != nullptr) pending.push_back(node->Right);
        }
    }
}

}  // namespace kavori::sql
