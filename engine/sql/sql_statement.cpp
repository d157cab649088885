#include "engine/sql/sql_statement.h"

#include <cassert>
#include <string>

#include "engine/storage/engine_error.h"

namespace kavori::sql {

TQueryStatement::TQueryStatement(TDataDirectory* directory) : Directory(directory) {
    assert(directory != nullptr);
    Directory->AddStatement(this);
    CreateMasterQuery();
    Parser = std::make_unique<TExpressionParser>(this);
    Parser->ErrorCode = KAVORI_SQLPARSE;
    Parser->ContextName = kStatementContext;
}

TQueryStatement::~TQueryStatement() {
    FreeQueries();
    Parameters.clear();
    Parser.reset();
    Directory->RemoveStatement(this);
}

std::unique_ptr<kavori::TDataQuery> TQueryStatement::NewQuery() { return std::make_unique<TDataQuery>(this); }

TDataQuery* TQueryStatement::AddQuery(std::unique_ptr<kavori::TDataQuery> query) {
    assert(dynamic_cast<TDataQuery*>(query.get()) != nullptr);
    std::unique_ptr<TDataQuery> block(static_cast<TDataQuery*>(query.release()));
    if (Queries.size() >= kMaxQueryBlocks) {
        Parser->RaiseError("Query blocks nested or chained deeper than " + std::to_string(kMaxQueryBlocks) +
                           " levels are not allowed in SQL statement");
    }
    Queries.push_back(std::move(block));
    return Queries.back().get();
}

void TQueryStatement::AddParameter(TExpToken* node) { Parameters.push_back(node); }

TDataQuery* TQueryStatement::AddNewQuery() { return AddQuery(NewQuery()); }

void TQueryStatement::FreeQueries() {
    MasterQuery = nullptr;
    while (!Queries.empty()) Queries.pop_back();
}

void TQueryStatement::CreateMasterQuery() {
    assert(Queries.empty());
    Queries.push_back(std::make_unique<TDataQuery>(this));
    MasterQuery = Queries.front().get();
}

void TQueryStatement::Prepare(std::string_view text) {
    Parser->ErrorCode = KAVORI_SQLPARSE;
    Parser->ErrorTableName.clear();
    Parser->ContextName = kStatementContext;
    Parser->SetText(text);
    Parser->NextToken();
    Parameters.clear();
    MasterQuery->Parse(0, 0, nullptr);
}

void TQueryStatement::SetMaxRowCount(int32_t value) {
    if (value == MaxRowCount) return;
    MaxRowCount = value;
    if (MasterQuery != nullptr) MasterQuery->MaxRowCount = value;
}

void TQueryStatement::SetPasswordCallback(void* userData, TStatementPasswordFunction routine) {
    PasswordCallback.Owner = userData;
    PasswordCallback.Func = routine;
}

void TQueryStatement::SetProgressCallback(void* userData, TStatementProgressFunction routine) {
    ProgressCallback.Owner = userData;
    ProgressCallback.Func = routine;
}

void TQueryStatement::DoProgress(uint16_t percent, bool& abort) {
    if (ProgressCallback.Assigned()) ProgressCallback.Func(ProgressCallback.Owner, this, percent, abort);
}

bool TQueryStatement::RequestPassword() {
    return PasswordCallback.Assigned() && PasswordCallback.Func(PasswordCallback.Owner, this);
}

}  // namespace kavori::sql
