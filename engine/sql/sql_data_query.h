// Query blocks and their clause items.
//
// A TDataQuery is one query block: one statement of a script, one UNION member, the SELECT source
// of an INSERT or one IN sub-select. The parser fills it from the text; preparation, WHERE and
// join analysis and execution read it and keep their working state in it. Its clauses are lists
// of small items, each holding the names, numbers and expression trees of one clause entry. Every
// item and list is owned by its query, every query by its statement (TQueryStatement).
//
// The parser is recursive descent over the statement's expression parser: each clause is a
// method that looks at the current token, consumes what belongs to it and leaves the parser on
// the first token it did not consume. Every syntax error is engine error 11949 with the message
// as extra text.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/char_sets.h"
#include "engine/core/data_cursor.h"
#include "engine/expressions/exp_compiled.h"
#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"
#include "engine/expressions/sql_query.h"
#include "engine/sql/sql_source_table.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

class TQueryStatement;
class TDataQuery;

// Statement kinds; GetKindName gives the name used in messages.
enum TStatementKind : uint8_t {
    skUnknown = 0,
    skSelect = 1,
    skInsert = 2,
    skUpdate = 3,
    skDelete = 4,
    skCreateTable = 5,
    skAlterTable = 6,
    skDropTable = 7,
    skCreateIndex = 8,
    skDropIndex = 9,
    skStartTransaction = 10,
    skRollback = 11,
    skCommit = 12,
};

// Aggregate kinds of a select-list item.
enum TAggregateKind : uint8_t {
    akNone = 0,
    akSum = 1,
    akRunSum = 2,
    akMin = 3,
    akMax = 4,
    akAvg = 5,
    akCount = 6,
};

// Index compression of TCreateIndex.
enum TIndexCompression : uint8_t {
    icNone = 0,
    icDuplicateBytes = 1,
    icTrailingBytes = 2,
    icFull = 3,
};

// Texts stored from the statement (expression texts, names given in clauses) keep at most this
// many characters.
constexpr size_t kMaxSqlTextLength = 255;
// Bytes of the buffer a run reads one field value into: a string field of 250 characters and its
// terminator, rounded up.
inline constexpr size_t kValueBufferSize = 256;

// The text cut to kMaxSqlTextLength characters.
inline std::string LimitSqlText(std::string_view text) { return std::string(text.substr(0, kMaxSqlTextLength)); }

// The context the expression parser names in its messages between clause expressions.
inline constexpr std::string_view kStatementContext = "SQL statement";

// Test seam: called when ALTER TABLE has read the table's definition and planned the new one,
// before the restructure holds the table.
inline std::function<void()> AlterTablePlanned;

// Times ALTER TABLE plans again on a definition another user changed before it held the table.
inline constexpr int kMaxAlterPlans = 8;

// One select-list item.
class TResultField {
public:
    explicit TResultField(TDataQuery* query) : Query(query) {}

    // Stores a changed name; while no result name is set it also becomes the result name,
    // unless it is "*".
    void SetColumnName(std::string_view name);

    TDataQuery* Query;
    TSourceTable* SourceTable = nullptr;  // resolved at preparation
    std::string ColumnName;               // source column, or "*"
    uint16_t FieldNumber = 0;             // source field number
    std::string TableName;                // correlation or table name written before the column
    uint8_t SourceType = 0;
    uint8_t SourceSubType = 0;
    int32_t SourceSize = 0;
    uint8_t SourceScale = 0;
    std::string ResultName;               // AS name, else the column name
    uint8_t AutomaticName = 1;            // cleared by an AS or bare name
    uint16_t ResultPosition = 0;
    uint8_t ResultType = 0;
    uint8_t ResultSubType = 0;
    int32_t ResultSize = 0;
    uint8_t ResultScale = 0;
    uint8_t IsExpression = 0;             // 0 for a plain column, also inside an aggregate
    uint8_t Aggregate = akNone;           // TAggregateKind
    uint16_t HiddenCountField = 0;        // hidden AVG count column
    uint8_t IsCountStar = 0;
    std::string ExpressionText;           // source text of the item, line breaks removed
    TExpTokenPtr Expression;
};

// One target column of INSERT or UPDATE. INSERT without a column list, and INSERT ... SELECT,
// hold one item named "*".
class TUpdateField {
public:
    explicit TUpdateField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ColumnName;
    uint16_t FieldNumber = 0;
    std::string TableName;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    int32_t DataSize = 0;
    uint8_t Scale = 0;
    std::string ColumnText;
    TExpTokenPtr ColumnToken;
};

// One value of INSERT VALUES or of an UPDATE SET assignment.
class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ExpressionText;
    TExpTokenPtr Expression;
};

// One column definition of CREATE TABLE, or one column action of ALTER TABLE.
class TCreateField {
public:
    explicit TCreateField(TDataQuery* query) : Query(query) {}

    // Takes the field number, and name, type, subtype, size and decimals from the column token:
    // a string's size without its terminator, the size of BYTES and VARBYTES as it is, the scale
    // of a DECIMAL as decimals. A REDEFINE with a second name takes the first name as the name
    // and the second as the new name.
    void AssignFromFieldDesc(uint16_t fieldNumber);

    TDataQuery* Query;
    std::string Name;          // for REDEFINE the existing column
    std::string NewName;       // REDEFINE with a second name
    uint16_t FieldNumber = 0;
    uint8_t DataType = 0;
    uint8_t SubType = 0;
    uint16_t Size = 0;
    uint8_t Decimals = 0;
    std::string Description;
    uint8_t DescriptionGiven = 0;  // the "given" flags are ALTER TABLE's
    uint8_t Required = 0;          // NOT NULL
    uint8_t RequiredGiven = 0;
    uint8_t CharCase = 0;          // 0 no change, 1 lower, 2 upper
    uint8_t CaseGiven = 0;
    std::string Minimum;
    uint8_t MinimumGiven = 0;
    std::string Maximum;
    uint8_t MaximumGiven = 0;
    std::string Default;
    uint8_t DefaultGiven = 0;
    uint8_t Add = 0;               // the ALTER TABLE action
    uint8_t Redefine = 0;
    uint8_t Drop = 0;
    uint16_t Position = 0;         // ALTER ... AT n; 0 when absent
    std::string ColumnText;
    // Typed from the data type. A REDEFINE with two names keeps the first name's token as the
    // Left link of the second's.
    TExpTokenPtr ColumnToken;
};

// One index definition: the primary key of CREATE TABLE, CREATE INDEX, an ALTER TABLE key
// action, or the text index.
class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery* query) : Query(query) {}

    // One name per column token, in order: a string constant's value, else the column name.
    void BuildColumnList();

    TDataQuery* Query;
    std::string Name;
    StringList ColumnNames;
    uint8_t Descending = 0;
    uint8_t Unique = 0;
    uint8_t NoCase = 0;
    uint8_t Compression = icNone;  // TIndexCompression
    uint8_t Add = 0;
    uint8_t Redefine = 0;
    uint8_t Drop = 0;
    std::string ColumnText;
    // The first column token; each further column hangs on the Left link of the one before.
    TExpTokenPtr FirstColumn;
};

class TOrderByField {
public:
    explicit TOrderByField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string TableName;
    uint16_t ColumnNumber = 0;  // the item was written as a number; 0 for a name
    uint8_t Descending = 0;
};

class TGroupByField {
public:
    explicit TGroupByField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string TableName;
    uint16_t ColumnNumber = 0;
};

class TDataQuery : public kavori::TDataQuery {
public:
    // All defaults, empty lists, no trees.
    explicit TDataQuery(TQueryStatement* statement);
    // Frees the source tables (every table's links before any table), the identity tables, the
    // result (unless borrowed), the clause lists from their last item down and the trees.
    ~TDataQuery() override;

    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // Back to the defaults of a new query, except RequestLive, MaxRowCount, ORDER BY NOCASE,
    // the lists, the trees, the result cursor and the result-built flag.
    void Reset();

    // The statement name of a kind for messages ("UNKNOWN" for 0 and any unknown kind).
    static std::string_view GetKindName(uint8_t kind);

    // Hands the statement's operation to the session's directory-event hook: 1 INSERT, 2
    // UPDATE, 3 DELETE, 4 SELECT, CREATE TABLE and CREATE INDEX, 5 ALTER TABLE, 6 DROP TABLE and
    // DROP INDEX; the transaction kinds report nothing.
    void ReportDirectoryAccess(TDataDirectory* directory);
    uint16_t GetProgressInterval() const;

    // Closes and frees the result cursor unless it is borrowed, and releases the result
    // directory.
    void CloseResult();

    // ---- What the lower layers call ----------------------------------------------------------

    void SetLiveResultRequest(uint8_t request) override { RequestLive = request; }
    // Parses one statement from the current token (the dispatcher). `unionMember` is the UNION
    // flag, `prior` the query the member follows.
    void Parse(uint8_t nested, int32_t unionMember, kavori::TDataQuery* prior) override;
    int32_t GetResultFieldCount() override;
    int64_t GetResultRecordCount() override;
    bool ResolveSubSelectColumn(TExpToken* node) override;
    void ApplySubSelectFilter(TExpToken* equalNode) override;
    std::unique_ptr<kavori::TSourceTable> NewSourceTable() override;
    TSourceTable* AddFunctionTable(std::unique_ptr<kavori::TSourceTable> table) override;
    bool AccumulateAggregates(bool start, uint8_t* recordA, uint8_t* recordB) override;
    bool FinishAverages(bool flag, uint8_t* recordA, uint8_t* recordB) override;
    bool HavingFilter(bool flag, uint8_t* recordA, uint8_t* recordB) override;

    // ---- Parsing: dispatcher, shared rules and SELECT ----------------------------------------

    // A ";" is consumed, the end of the text accepted; anything else is refused.
    void CheckEndOfStatement();
    void ParseSelect();
    void ParseInto();
    // Joins after a table; `parentheses` is the count of "(" read before the FROM table.
    void ParseJoins(int parentheses);
    void ParseWhere();
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseSelectOptions();
    void ParseTop();
    void ParseWithLocks();
    void ParseLanguage();
    void ParseEncrypted();
    void ParseNoJoinOptimize();
    void ParseUnion();
    // Consumes "(" tokens and returns how many.
    int SkipJoinParentheses();
    // Refuses a correlation name that another source table of the query has (ignoring case).
    void CheckCorrelationName(const TSourceTable& table);
    // [MEMORY] name [\ name]: marks `inMemory` when MEMORY is written and returns the name, the
    // two parts joined by '\'. A missing name raises missingMessage + token + "'".
    std::string ParseTableReference(uint8_t& inMemory, std::string_view missingMessage);
    // AS name, or a bare name or string that is none of the excluded words (nor NOAUTOINC or
    // COMMIT inside the SELECT of an INSERT, whose options they start).
    void ParseCorrelationName(TSourceTable& table, std::initializer_list<std::string_view> excluded);
    // The tables of a FROM clause with their joins; a bare name in `notAliases` is no correlation
    // name.
    void ParseFromTables(std::initializer_list<std::string_view> notAliases);
    // name, table.name or an integer column number (GROUP BY and ORDER BY items); anything else
    // raises message + token + "'".
    void ParseColumnReference(std::string& tableName, std::string& columnName, uint16_t& columnNumber,
                              std::string_view message);
    // Appends a new source table to the list (at the front for a right-joined one).
    TSourceTable* AddSourceTable(bool atFront = false);

    // ---- Parsing: clause expressions ---------------------------------------------------------

    void ParseColumnExpression(TResultField& item);
    // A WHERE (sub-selects allowed) or ON condition, ANDed into the WHERE tree; returns the part
    // just parsed.
    TExpToken* ParseCondition(bool where);
    void ParseHavingCondition();
    // Fills a target column from its parsed token (a quoted name taken as the column's name).
    void TakeTargetColumn(TUpdateField& item, TExpTokenPtr column);
    void ParseInsertColumn(TUpdateField& item);
    void ParseInsertValue(TUpdateValue& item);
    void ParseSetColumn(TUpdateField& item);
    void ParseSetValue(TUpdateValue& item);
    // The column name and its data type (required or optional). A second call on the same item
    // (REDEFINE a b ...) keeps the first token as the Left link of the new one.
    void ParseColumnDefinition(TCreateField& field, bool typeRequired);
    // One index column, chained after the index's columns.
    void ParseIndexColumn(TCreateIndex& index);
    // An integer constant, optionally signed.
    int32_t ParseAutoIncValue();
    std::string ParseStopWords();
    std::string ParseCharSet();
    // table.index: the qualifier and the name, each at most 255 characters.
    void ParseIndexName(std::string& tableName, std::string& indexName);

    // ---- Parsing: data changes, definitions and transactions (sql_parse_dml.cpp) ------------

    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseCreateTable();
    void ParseAlterTable();
    void ParseDropTable();
    void ParseCreateIndex();
    void ParseDropIndex();
    void ParseStartTransaction();
    void ParseRollback();
    void ParseCommit();
    // NOAUTOINC, then COMMIT ...
    void ParseInsertOptions();
    // NOAUTOINC, COMMIT ..., NOJOINOPTIMIZE.
    void ParseUpdateOptions();
    // COMMIT ..., NOJOINOPTIMIZE.
    void ParseDeleteOptions();
    void ParseNoAutoInc();
    // COMMIT INTERVAL n [FLUSH], or COMMIT FLUSH.
    void ParseCommitInterval();
    // The tables of an UPDATE's FROM clause; the first repeats the updated table.
    void ParseUpdateFrom();
    // The attributes of a column definition in their fixed order; `alter` adds AT n first and
    // sets the given flags.
    void ParseColumnAttributes(TCreateField& field, bool alter);
    // The current token starts a primary key: CONSTRAINT, PRIMARY or an index option.
    bool AtPrimaryKey() const;
    // [CONSTRAINT name] index options PRIMARY KEY (columns) [COMPRESS ...], appended to the index
    // definitions; for a dropped key only [CONSTRAINT name] PRIMARY KEY.
    TCreateIndex& ParsePrimaryKey(bool drop);
    // UNIQUE, ASC or DESC, NOCASE, each optional, in this order.
    void ParseIndexOptions(TCreateIndex& index);
    // "(" index columns ")"; a column may not name a table.
    void ParseIndexColumns(TCreateIndex& index);
    void ParseCompress(TCreateIndex& index);
    void ParseTableOptions();
    // The table options, then NOBACKUP.
    void ParseAlterTableOptions();
    void ParseTextIndex();
    void ParseDescription();
    void ParseBlobBlockSize();
    void ParseUserVersion();
    void ParseLastAutoInc();
    void ParseNoBackup();
    // IF NOT EXISTS (CREATE) or IF EXISTS (DROP), when the current token is IF.
    void ParseIfNotExists();
    void ParseIfExists();
    // An integer token of at most `maximum`, consumed; anything else raises message + token + "'".
    int32_t ParseIntegerToken(int32_t maximum, std::string_view message);
    // The text of the current token, consumed (DESCRIPTION, DEFAULT, MIN and MAX).
    std::string TakeTokenText();

    // ---- Errors ------------------------------------------------------------------------------

    // The statement's expression parser.
    TExpressionParser& Parser() const;
    // Raises 11949 with the message (cut to 255 characters).
    [[noreturn]] void RaiseSqlError(std::string_view message) const;
    // Raises 11949 with what + the current token's text + "'".
    [[noreturn]] void RaiseFound(std::string_view what) const;

    // ---- Parse results -----------------------------------------------------------------------

    TQueryStatement* Statement;
    TDataDirectory* ResultDirectory = nullptr;
    uint8_t ResultBuilt = 0;            // a query whose result exists is not parsed again
    uint8_t SubSelect = 0;              // an IN sub-select or an INSERT source
    uint8_t Kind = skUnknown;           // TStatementKind
    uint8_t Parenthesised = 0;          // began with "(" and must end with ")"
    uint8_t RequestLive = 0;            // a live result is wanted
    int32_t MaxRowCount = -1;
    uint8_t Distinct = 0;
    uint8_t HasAvg = 0;
    uint8_t HasExpressionColumns = 0;
    uint8_t MultiTable = 0;             // a comma or a JOIN in FROM
    uint8_t NoJoinOptimize = 0;
    uint8_t HasWhere = 0;               // a WHERE or JOIN condition
    uint8_t HasHaving = 0;              // a HAVING to resolve
    uint8_t HasOrderBy = 0;
    std::vector<std::unique_ptr<TOrderByField>> OrderByList;
    uint8_t OrderByNoCase = 0;
    uint8_t HasGroupBy = 0;             // also set for an aggregate-only select at preparation
    std::vector<std::unique_ptr<TGroupByField>> GroupByList;
    uint8_t HavingWritten = 0;
    uint8_t InMemoryTarget = 0;         // INTO MEMORY, or MEMORY before a defined table
    uint8_t InsertFromSelect = 0;
    TDataQuery* InsertSource = nullptr; // owned by the statement
    uint8_t UnionMember = 0;
    uint8_t HeadsUnion = 0;
    uint8_t UnionAll = 1;               // a plain UNION clears it
    TDataQuery* NextUnionMember = nullptr;  // owned by the statement
    TDataQuery* PriorQuery = nullptr;
    std::string TargetName;             // INTO table, or the table a definition names
    std::string IndexName;              // DROP INDEX
    uint8_t WithLocks = 0;
    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    std::vector<std::unique_ptr<TSourceTable>> IdentityTables;  // LASTAUTOINC(), IDENT_CURRENT()
    std::vector<std::unique_ptr<TResultField>> SelectList;
    std::vector<std::unique_ptr<TUpdateField>> TargetColumns;
    std::vector<std::unique_ptr<TUpdateValue>> Values;
    std::vector<std::unique_ptr<TCreateField>> ColumnDefinitions;
    std::vector<std::unique_ptr<TCreateIndex>> IndexDefinitions;
    std::unique_ptr<TCreateIndex> TextIndex;
    TExpTokenPtr Where;                 // WHERE and every ON condition, ANDed in order
    TExpTokenPtr Having;
    uint8_t Encrypted = 0;              // ENCRYPTED WITH gave a password
    std::string Password;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t BlobBlockSize = 512;
    std::string Description;
    uint16_t UserMajorVersion = 1;
    uint16_t UserMinorVersion = 0;
    int32_t LastAutoInc = -1;
    uint8_t NoAutoInc = 0;
    uint8_t NoBackup = 0;
    int32_t CommitInterval = 0;
    uint8_t Flush = 0;
    // Which options were written.
    uint8_t EncryptedGiven = 0;
    uint8_t LanguageGiven = 0;
    uint8_t SortGiven = 0;
    uint8_t BlobBlockSizeGiven = 0;
    uint8_t DescriptionGiven = 0;
    uint8_t UserMajorVersionGiven = 0;
    uint8_t UserMinorVersionGiven = 0;
    uint8_t CommitIntervalGiven = 0;
    int32_t Top = -1;
    uint8_t IfExists = 0;
    uint8_t IfNotExists = 0;
    StringList StopWords;
    uint8_t StopWordsGiven = 0;
    TCharSet SpaceChars{};
    TCharSet IncludeChars{};
    uint8_t SelectStar = 0;             // one select item, named "*"

    // ---- Preparation results -----------------------------------------------------------------

    uint16_t HiddenCountColumns = 0;    // hidden AVG count columns
    uint8_t BlobExpression = 0;         // a select item is an expression of BLOB type
    uint8_t OrderByIndexFound = 0;
    uint8_t OrderByIndex = 255;         // 255 for none
    uint8_t OrderByOnExpression = 0;
    uint8_t OrderByGrouping = 0;        // the grouping or DISTINCT order gives the ORDER BY
    uint8_t AggregateOnly = 0;
    uint8_t CountOnly = 0;              // the single item is COUNT(*) of one table
    uint8_t Live = 0;                   // the result is the source table's own cursor
    uint8_t Borrowed = 0;               // the result cursor is not freed with the query
    uint8_t ResultHasBlobColumns = 0;
    TSourceTable* FirstSourceTable = nullptr;  // drives the scan

    // ---- Run state ---------------------------------------------------------------------------

    double ExecutionTime = 0;           // seconds of the last run
    int32_t RowsAffected = 0;
    uint8_t HasRowWhere = 0;
    uint8_t HasRowJoin = 0;
    TExpTokenPtr RowWhere;              // conditions evaluated row by row
    TExpTokenPtr RowJoin;
    // The row JOIN tree compiled against the record buffer of RowJoinTable (the table of its first
    // condition; the columns of other tables are read through GetSourceFieldValue). Built at the
    // first row of a run, dropped whenever the tree changes.
    TSourceTable* RowJoinTable = nullptr;
    std::unique_ptr<TCompiledCondition> RowJoinCompiled;
    TDataCursor* ResultCursor = nullptr;  // owned unless Borrowed
    std::vector<TDataCursor*> ReadBracket;  // source cursors whose shared lock this run took or trusts
    uint8_t FirstGroup = 0;             // RUNSUM's first-group flag

    // ---- Preparation and execution (sql_prepare*.cpp, sql_execute*.cpp) ----------------------

    // Prepares the block by its kind once it is parsed; every semantic error is 11949.
    void PrepareQuery();
    // Runs the block by its kind and times the run (whole milliseconds of the statement's clock,
    // stored in seconds; not updated when the run raises). `result` is the result cursor of a
    // SELECT, nullptr for every other kind.
    void ExecuteQuery(TDataCursor*& result);
    // A SELECT run reads its source tables under one shared lock each, taken with the run (what
    // other processes committed before is seen, nothing they commit during it) and given back
    // when the run ends or first reports progress, so that a long scan keeps no writer waiting
    // past its first step. A table whose lock something else holds is left to that holder.
    // With `trust`, a table whose caches hold what the lock would find is read without it until the
    // run first reads its files (TDataTable::TrustCachedReads): when another process changed the
    // table by then, the run starts over with every lock taken.
    void BeginReadBracket(bool trust);
    // Test seam: when set, called as each SELECT run starts, once its source tables are locked or
    // trusted and before it reads them.
    static inline std::function<void()> SelectRunStarting;
    void EndReadBracket();
    // START TRANSACTION, ROLLBACK and COMMIT on the statement's directory.
    void RunTransaction();
    // The runs of the other kinds and the UNION steps after them.
    void RunSelectStatement(TDataCursor*& result);
    void RunDataChange();
    void RunDefinition();
    void MergeUnion();
    void SortResult();

    // ---- Definition statements (sql_definitions.cpp) ------------------------------------------

    // The kind's run; each leaves the target table closed.
    void RunCreateTable();
    void RunAlterTable();
    void RunDropTable();
    void RunCreateIndex();
    void RunDropIndex();
    // The result cursor made ready for a definition: exclusive, in memory with MEMORY, neither
    // temporary nor a result table.
    TDataCursor& DefinitionCursor();
    // Applies the ALTER TABLE column actions in statement order to the table's descriptors; an
    // added column takes the next number above `highestNumber`.
    void AlterColumns(std::vector<TFieldDescImage>& fields, uint16_t highestNumber);

    // ---- Preparation steps (sql_prepare.cpp) --------------------------------------------------

    void PrepareSelect();
    // Numbers the source tables 1..n in list order and opens them (writable when a live result
    // is requested); the first gives the language and sort ids unless the statement set them.
    void OpenSourceTables();
    void OpenIdentityTables();
    // At a run: every LASTAUTOINC() or IDENT_CURRENT() table has a cursor, refreshed.
    void CheckIdentityTables();
    void RefreshSourceTables();
    void AllocRecordBuffers();
    // Replaces every "*" item by the columns it names, binds and types every item, names the
    // result columns and checks the aggregate mix and the next UNION member.
    void ResolveSelectList();
    // One item per visible field of the table, appended to the list.
    void AddTableColumns(TSourceTable& table, std::vector<std::unique_ptr<TResultField>>& list);
    // Every item without an aggregate refers to no column.
    bool IsAggregateOnly() const;
    // One source table, one item: COUNT(*).
    bool IsCountStarOnly() const;
    // The result may be the source table's own cursor.
    bool CanBeLive() const;
    void ResolveOrderBy();
    void ResolveGroupBy();
    void CheckDistinct();
    void CheckHaving();
    // Every aggregate of the HAVING tree becomes a reference to the select list's equal
    // aggregate.
    void ResolveHavingColumns();
    // Links each source table to the next one with a plain link.
    void ChainSourceTables();
    // By evaluation order, renumbered 1..n.
    void SortSourceTables();
    // Drops the plain links that another typed link or the first table makes needless; raises
    // when a table would be reached twice from the first one (a loop or two typed links).
    void PruneJoinLinks();
    [[noreturn]] void RaiseMultipleJoinTargets(const TSourceTable& target) const;
    // The table with the correlation name having the column (its number to `fieldNumber`); with
    // no name the first table having it; "*" or no column: the named or the first table.
    TSourceTable* FindSourceTable(std::string_view correlationName, std::string_view columnName,
                                  uint16_t& fieldNumber) const;
    // The table of that correlation name; the first for an empty name.
    TSourceTable* FindTableByCorrelationName(std::string_view name) const;
    // Column binders of the select list, WHERE, ON and UPDATE values (source columns) and of
    // HAVING (result columns).
    bool BindSourceColumn(TExpToken* column);
    bool BindResultColumn(TExpToken* column);

    // ---- Result tables and result names (sql_result_table.cpp) -------------------------------

    // Chooses the directory and the table of the INTO name (a SELECT) or of the named table (a
    // definition) and makes the result cursor on it, unopened: no name gives a temporary table in
    // the private folder (or in memory with MEMORY); a name with a folder uses that folder; a
    // plain name the private folder when `usePrivateDirectory`, else the statement's database.
    // An INTO table that is also a source table of the query is refused.
    void OpenResultTable(bool usePrivateDirectory);
    // Creates the result table from the select list (one hidden count column per AVG item after
    // the visible ones; no index), replacing a table of that name, and opens it.
    void CreateResultTable();
    // The result name of an item: the alias, else the column name under the aggregate's prefix
    // ("Expression" and "... Of Expr" without a column), cut to 30 characters and suffixed "_n"
    // while another item of the select list holds it already.
    std::string MakeResultName(uint8_t aggregate, std::string_view columnName, std::string_view alias,
                               const TResultField* item) const;
    // Gives the live result cursor field definitions made from the select list.
    void SetLiveFieldDefs();
    // Looks for an index of the first source table that yields the ORDER BY order.
    void FindOrderByIndex();
    // The first item naming the column, as the ORDER BY, GROUP BY and HAVING look-ups do; its
    // result position goes to `position`.
    TResultField* FindResultColumn(bool includeAggregates, std::string_view columnName, uint16_t& position,
                                   std::string_view tableName) const;

    // ---- WHERE and join analysis (sql_where.cpp) ------------------------------------------------
    //
    // The WHERE tree (WHERE and every ON condition) becomes join links between source tables,
    // filters on source cursors and the row WHERE and row JOIN trees evaluated on every joined
    // row. Extraction runs once at preparation, placement at every run.

    // Type-check the WHERE tree, the row WHERE tree and every typed link's condition; a result
    // that is not boolean raises "WHERE or JOIN clause must be a boolean expression".
    void CheckWhere();
    void CheckRowWhere();
    void CheckJoinConditions();
    // Takes the comparisons relating two tables out of the WHERE tree into links, and the
    // conditions over several tables that no link can carry into the row WHERE tree.
    void ExtractJoinConditions();
    // True when the node was taken out of the WHERE tree (it then belongs to a link or to the
    // row WHERE tree).
    bool ValidateJoinCondition(TExpToken* node, TExpToken* parent);
    // Pass 1 places what an index can serve, pass 0 the rest.
    void PlaceWhereConditions(uint8_t pass);
    // Both passes, with the join order chosen between them.
    void PlaceConditions();
    void AnalyzeWhere(uint8_t pass, const TExpToken* node);
    void OptimizeCondition(uint8_t pass, const TExpToken* condition, TSourceTable* table);
    // A smaller table worth driving the loop; ApplyJoinOrder makes it the first.
    bool OptimizeJoinOrder();
    void ApplyJoinOrder();
    // The joined row passes the row WHERE tree, the row JOIN tree (NULL fails).
    bool EvalWhere();
    bool EvalJoin();
    // The row JOIN tree compiled against RowJoinTable's record buffer, made on first use.
    TCompiledCondition& CompiledRowJoin();
    // The field-value callback of evaluations against source rows: a column reads the current
    // row of its source table; NULL while that table has no row, or without a source table.
    static bool GetSourceFieldValue(void* owner, const uint8_t* record, TExpToken& column);

    // True when the subtree refers to columns of two or more tables; else false with the one
    // table's correlation name in `name` (empty when it refers to none).
    bool GetReferencedTable(const TExpToken* node, std::string& name) const;
    // The stack of the walks that find which tables a subtree refers to, kept for its room.
    mutable std::vector<const TExpToken*> ColumnWalk;
    // Through NOT, AND and OR: a comparison of two column operands relating two tables (of an
    // outer join only, for the second).
    bool HasJoinComparison(const TExpToken* node) const;
    bool HasOuterJoinComparison(const TExpToken* node) const;
    // An outer join's ON condition, an AND of parts, one of them a comparison of the two tables'
    // columns: true when a part is neither such a comparison (or a part holding one) nor a
    // condition on the joined table alone, which placed on its own would filter the other table
    // or test the joined rows.
    bool OuterOnNeedsWholeLink(const TExpToken* node) const;
    // A typed link (inner, left outer) of a table other than `except` leads to the table.
    bool IsJoinTarget(const TSourceTable* table, const TSourceTable* except = nullptr) const;
    bool IsInnerJoinTarget(const TSourceTable* table) const;
    bool IsOuterJoinTarget(const TSourceTable* table) const;
    // The table with an inner link to the table, nil when none.
    TSourceTable* InnerJoinSource(const TSourceTable* table) const;
    // Inner links followed back to the start of the chain.
    TSourceTable* InnerJoinRoot(TSourceTable* table) const;
    void AddRowWhereCondition(TExpTokenPtr node, const TExpToken* parent);
    void AddRowJoinCondition(TExpTokenPtr node, TSourceTable* table);
    // Empties the row JOIN tree and what was compiled from it.
    void ClearRowJoin();
    void ReverseJoinChain(TSourceTable* table);
    void MoveSourceTable(TSourceTable* source, TSourceTable* winner, bool sourceHadMoreLinks);
    // The source table of that correlation name; raises the WHERE message when there is none.
    TSourceTable* PlacementTable(const std::string& name) const;

    TFilter* LastFilter = nullptr;      // the last WHERE filter added to a source cursor

    // ---- SELECT execution (sql_select.cpp) --------------------------------------------------------

    // Drops every link filter and every filter of the source cursors, forgets the IN filter and
    // clears the tables' at-end flags.
    void ResetSourceTables();
    // The second shared lock of every source cursor, for WITH LOCKS.
    void LockSourceTables();
    void UnlockSourceTables();
    // Fill the result table: every joined row that passes, or the one record of an
    // aggregate-only block.
    void RunSelect();
    void RunAggregateOnly();
    // The result record RunSelect builds each row in, kept from run to run.
    std::vector<uint8_t> ResultRow;
    // The sorts that end a scan, on the filled result table: the groups of a grouped block, then
    // DISTINCT's duplicate removal, then ORDER BY for a block outside a UNION.
    void FinishScan();
    // GROUP BY: sorts the result on the grouping columns, folding each group into one record.
    void GroupResult();
    // DISTINCT: sorts the result on its select-list columns, dropping repeated rows.
    void RemoveDistinctDuplicates();
    // One result record from the current joined row.
    void CopyResultColumns(uint8_t* record);
    // The value a column of CopyResultColumns goes through, kept from row to row.
    std::vector<uint8_t> ColumnValue;
    void CalcExpressionColumns(uint8_t* record);
    // Without `aggregates` only the items outside an aggregate (the constants of an
    // aggregate-only block that no row passed).
    void CalcExpressionColumns(uint8_t* record, bool aggregates);
    bool FirstRow();
    bool NextRow();
    void ReportProgress(uint16_t percent, bool& abort);
    // The progress of a run over `Total` rows, reported in steps of the statement's interval: never
    // from a total of 0, at most 99 until FinishProgress reports 100 once. A scan counts a row when
    // its mark (the driving cursor's position, a target's record number) has changed.
    struct TScanCounter {
        int64_t Total = 0;
        int64_t Counter = 1;
        int32_t Mark = 0;
        uint16_t Interval = 0;
    };
    // Starts the run's progress at 0; `mark` is the mark of the row the run stands on.
    TScanCounter StartScanCounter(int64_t total, int32_t mark);
    void CountScannedRow(TScanCounter& scan, int32_t mark, bool& abort);
    // Runs `onRow` on each row of the driving table's scan from the first, with whether the row
    // passes the row conditions; its answer false ends the scan, as does an abort from the
    // progress callback. Progress is counted per row read. Defined beside its callers, in
    // sql_select.cpp.
    template <class TOnRow>
    void ScanRows(TOnRow&& onRow);
    // A scan of one table whose rows only the compiled row JOIN condition decides about lets the
    // driving cursor pass over the rows that fail it (TDataCursor::SetScanSkip), never past a row
    // whose count reports progress; true when it does. Undone by EndRowSkip, or by the next scan.
    bool StartRowSkip();
    void EndRowSkip();
    // Before a row's count: the rows the cursor passed over since the last one are counted, none
    // of them reporting (PrepareRowSkip kept them short of the next report).
    void CountSkippedRows(TScanCounter& scan);
    // Before the next row is read: how many rows the cursor may pass over.
    void PrepareRowSkip(const TScanCounter& scan);
    TDataCursor::TScanSkip RowSkip;
    TDataCursor* RowSkipCursor = nullptr;
    // One more row, whatever its mark.
    void CountRow(TScanCounter& scan, bool& abort);
    void FinishProgress();
    // After a row: the BLOBs the source cursors opened for it are copied and released.
    void ReleaseRowBlobs();
    // The field-value callback over result records of this block's result cursor.
    static bool GetResultFieldValue(void* owner, const uint8_t* record, TExpToken& column);

    TFilter* SubSelectFilter = nullptr;  // the IN filter on this sub-select's result cursor
    uint16_t LastProgress = 0;           // the last percent reported in the run

    // ---- DISTINCT, ORDER BY and UNION (sql_sorts.cpp) ---------------------------------------------
    //
    // Each works in place on the materialised result table through the table sort.

    // The grouping sort (or, without GROUP BY, the DISTINCT sort) leaves the rows in the ORDER BY
    // order: the ORDER BY names the same result columns in the same order, ascending, without
    // NOCASE.
    bool OrderSatisfiedByGrouping() const;
    // A DISTINCT block with GROUP BY sorts again after the grouping unless every GROUP BY column
    // is a select-list column shown as it is, not an aggregate's result (the groups' rows are then
    // distinct already).
    bool DistinctAfterGrouping() const;
    // Sorts the result table on the result fields, each ascending or descending; with `memoTexts`
    // memo fields order by their text, else by their BLOB reference. `limit` below 0 keeps every
    // record.
    struct TResultSortKey {
        uint16_t Position = 0;
        bool Descending = false;
    };
    void SortResultTable(const std::vector<TResultSortKey>& keys, bool caseInsensitive, bool distinct,
                         const TSortCallbacks& callbacks, int32_t limit, bool memoTexts);
    // Every select-list column, ascending.
    std::vector<TResultSortKey> SelectListSortKeys() const;
    // Appends the rows of the next UNION member's result to this block's result table.
    void AppendUnionRows(TDataQuery& member);
    void RemoveUnionDuplicates();
    // Reads a memo's text from a record of the result table for the ORDER BY sort.
    void ReadSortText(const uint8_t* fieldDesc, const uint8_t* record, uint8_t* text, size_t size) override;

    uint32_t ResultSorts = 0;  // sorts of the result table by SortResultTable, counted for tests

    // ---- Aggregates and grouping (sql_grouping.cpp) -------------------------------------------

    // Folds the value into the running value of an aggregate column of the result type (value
    // buffers of at least 256 bytes): SUM, RUNSUM and AVG add (integers, dates and times in their
    // stored width, floats and timestamps as doubles, BCD in currency at the column's scale), MIN
    // and MAX keep the smaller or larger (strings by the block's collation, case counting), COUNT
    // counts one. A NULL running value takes the value as it is; the running value is then not
    // NULL. False when the sum leaves the column's stored width.
    bool AccumulateValue(uint8_t aggregate, uint8_t resultType, uint8_t* running, bool& runningNull,
                         const uint8_t* value, uint8_t scale) const;
    // -1, 0 or 1 for two values of the type as MIN and MAX order them.
    int CompareAggregateValues(uint8_t type, const uint8_t* a, const uint8_t* b) const;
    // The HAVING condition on a finished group record; true without HAVING, false for NULL.
    bool EvalHaving(const uint8_t* record);

    // ---- INSERT, UPDATE and DELETE (sql_dml.cpp) -----------------------------------------------

    // Binding at preparation: the values of INSERT ... SELECT from its select list, the target
    // columns (`insertMode` expands "*"; UPDATE refuses it) and the values' types.
    void ValuesFromSelect();
    void ResolveTargetColumns(bool insertMode);
    // One target column per visible field of the table, inserted at `position` of the list.
    void AddTargetColumns(TSourceTable& table, size_t position);
    void CheckValueTypes();
    // The runs; each leaves the rows it changed in RowsAffected.
    void RunInsertValues();
    void RunInsertSelect();
    void RunUpdate();
    void RunDelete();
    // Evaluations of a value: without a record, against a result record of another block, and
    // against the current joined source rows.
    TExpTokenPtr EvaluateConstant(const TExpToken* tree) const;
    TExpTokenPtr EvaluateOnResultRow(TDataQuery& other, const uint8_t* record, const TExpToken* tree) const;
    TExpTokenPtr EvaluateOnSourceRow(const TExpToken* tree);
    // Continues the nested loop after the target's current row was deleted.
    bool ResumeAfterDelete();
    // Writes the evaluated value into the target column's field of the record: NULL, the whole
    // BLOB (emptied first when `replaceBlob`, also for NULL), or the value converted to the
    // column's type.
    // `statementName` names the statement in the conversion message.
    void StoreTargetValue(TDataCursor& cursor, uint8_t* record, const TUpdateField& column,
                          const TUpdateValue& value, const TExpToken& evaluated, bool replaceBlob,
                          std::string_view statementName);
    // The interval of the statement's own transaction without COMMIT INTERVAL: twice the record
    // cache in bytes over the target's record size, at most the cache's record count.
    int32_t ImplicitCommitInterval(const TDataCursor& target) const;

private:
    // Inside the SELECT of an INSERT ... SELECT (or a sub-select of it).
    bool InsideInsert() const;
};

// Writes the bytes as the whole BLOB of the result record's field (the table's numbering); an open
// or write error is raised with the table's name.
void WriteResultBlob(TDataCursor& result, uint16_t fieldNo, uint8_t* record, const void* bytes, int64_t length);

// A source value as its aggregate column stores it: COUNT counts 1, SUM and RUNSUM widen a 16-bit
// integer or word to 32 bits and a 32-bit integer to 64, AVG takes integers as floats.
void WidenAggregateValue(uint8_t aggregate, uint8_t sourceType, std::vector<uint8_t>& value);

// An evaluated condition that is neither NULL nor false.
bool IsTrue(const TExpToken& value);

// base + "_" + number, keeping the end of the base so that the whole has at most 30 characters.
std::string MakeSuffixedName(std::string_view base, std::string_view number);

// The index (120-byte descriptor) serves the order of the probe: equal descending flags, equal
// case flags when a probe field is a string of the table, and the probe's fields with their
// directions leading the index's (a descending index runs every field backwards).
// `allowMoreFields` lets the index have further fields.
bool IndexMatchesOrder(const TDataCursor& cursor, const uint8_t* probe, bool allowMoreFields, const uint8_t* index);

// Marks an ON condition: the ON-clause mark (JoinChecked) on the root and on every node reached
// through NOT, AND and OR, and the join type (JoinKind) on each such comparison whose two
// operands both refer to columns.
void StampJoinCondition(uint8_t joinType, TExpToken* condition);

}  // namespace kavori::sql
