#include "engine/sql/sql_source_table.h"

#include <cassert>
#include <vector>

#include "engine/core/cursor_descs.h"
#include "engine/core/data_directory.h"
#include "engine/core/engine_session.h"
#include "engine/sql/sql_data_query.h"
#include "engine/sql/sql_statement.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/storage/utilities.h"

namespace kavori::sql {

namespace {

constexpr std::string_view kTableExt = ".DAT";

bool IsComparison(const TExpToken* node) {
    return (node->TokenClass == tcBinary || node->TokenClass == tcPartialCompare) && node->Code >= opEqual &&
           node->Code <= opLessEqual;
}

std::string_view OperatorText(uint8_t code) {
    switch (code) {
        case opGreater:
            return ">";
        case opLess:
            return "<";
        case opGreaterEqual:
            return ">=";
        case opLessEqual:
            return "<=";
        default:
            return {};
    }
}

// The cursor's password routine while a source table opens: the statement's request.
bool RequestStatementPassword(void* statement, TDataCursor* /*cursor*/) {
    return static_cast<TQueryStatement*>(statement)->RequestPassword();
}

// Installs the statement's password request on the cursor for as long as it lives.
class TOpenPasswordScope {
public:
    TOpenPasswordScope(TDataCursor& cursor, TQueryStatement* statement) : Cursor(cursor) {
        Cursor.SetPasswordCallback(statement, &RequestStatementPassword);
    }
    ~TOpenPasswordScope() { Cursor.SetPasswordCallback(nullptr, nullptr); }
    TOpenPasswordScope(const TOpenPasswordScope&) = delete;
    TOpenPasswordScope& operator=(const TOpenPasswordScope&) = delete;

private:
    TDataCursor& Cursor;
};

}  // namespace

TExpTokenPtr NewBooleanNode(uint8_t code, std::string text, TExpTokenPtr left, TExpTokenPtr right) {
    TExpTokenPtr node = NewExpTokenPtr();
    node->TokenClass = tcBinary;
    node->Code = code;
    node->Text = std::move(text);
    node->DataType = ftBoolean;
    node->Left = left.release();
    node->Right = right.release();
    return node;
}

uint8_t MirroredOperator(uint8_t code) {
    switch (code) {
        case opGreater:
            return opLess;
        case opLess:
            return opGreater;
        case opGreaterEqual:
            return opLessEqual;
        case opLessEqual:
            return opGreaterEqual;
        default:
            return code;
    }
}

void MirrorJoinCondition(TExpToken* tree) {
    std::vector<TExpToken*> pending;
    if (tree != nullptr) pending.push_back(tree);
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (IsComparison(node)) {
            std::swap(node->Left, node->Right);
            const uint8_t mirrored = MirroredOperator(node->Code);
            if (mirrored != node->Code) {
                node->Code = mirrored;
                node->Text = OperatorText(mirrored);
            }
        } else if (node->TokenClass == tcUnary) {
            if (node->Left != nullptr) pending.push_back(node->Left);
        } else if (node->TokenClass == tcBinary) {
            if (node->Left != nullptr) pending.push_back(node->Left);
            if (node->Right != nullptr) pending.push_back(node->Right);
        }
    }
}

// ---- TTableJoin ---------------------------------------------------------------------------------

TTableJoin::TTableJoin(TSourceTable* owner, uint8_t joinType, TExpTokenPtr condition, TSourceTable* target)
    : Owner(owner), JoinType(joinType), Target(target), Condition(std::move(condition)) {}

void TTableJoin::AddCondition(uint8_t joinType, TExpTokenPtr condition) {
    if (condition == nullptr) return;
    if (JoinType == jtChain) {
        assert(Condition == nullptr);
        JoinType = joinType;
        Condition = std::move(condition);
        return;
    }
    const TExpToken* parent = condition->Parent;
    const uint8_t code = parent != nullptr ? parent->Code : static_cast<uint8_t>(opAnd);
    std::string text = parent != nullptr ? parent->Text : std::string("AND");
    Condition = NewBooleanNode(code, std::move(text), std::move(Condition), std::move(condition));
}

void TTableJoin::Mirror() { MirrorJoinCondition(Condition.get()); }

// ---- TSourceTable -------------------------------------------------------------------------------

TSourceTable::TSourceTable(TDataQuery* query) : Query(query) {}

TSourceTable::~TSourceTable() {
    Links.clear();
    Close();
}

void TSourceTable::Open(bool liveAllowed) {
    Close();
    TQueryStatement* statement = Query->Statement;
    TDataSession* session = statement->GetSession();
    if (session->Hosted) {
        // A server names its databases; its hooks give their folders.
        std::string path;
        bool flag = false;
        if (InMemory) {
            session->DoGetDirectoryPath(path);
        } else {
            session->DoMapDirectory(Database, path);
            session->DoGetDirectoryFlag(Database, flag);
        }
        Directory = session->OpenDirectory(Database, path);
        Directory->DirectoryFlag = flag;
    } else if (InMemory) {
        Directory = session->OpenDirectory(kMemoryDatabaseName, {});
    } else {
        Directory = session->OpenDirectory(Database, Database);
    }
    Cursor = std::make_unique<TDataCursor>(Directory);
    Cursor->SetTableName(TableName);
    Cursor->SetReadOnly(!liveAllowed);
    Cursor->SetExclusive(false);
    Cursor->SetInMemory(InMemory != 0);
    Cursor->SetLiveResult(true);
    {
        TOpenPasswordScope password(*Cursor, statement);
        Cursor->Open();
    }
    RecordBuffer = {};
}

void TSourceTable::Close() {
    RecordBuffer = {};
    Cursor.reset();
    if (Directory != nullptr) {
        TDataDirectory* directory = Directory;
        Directory = nullptr;
        directory->Session()->CloseDirectory(directory);
    }
}

uint16_t TSourceTable::FindFieldNumber(std::string_view name) const {
    assert(Cursor != nullptr);
    return Cursor->FindFieldNumber(name);
}

void TSourceTable::GetFirstField(uint16_t& number, std::string& name) const {
    assert(Cursor != nullptr && Cursor->GetFieldCount() > 0);
    TFieldDescImage desc{};
    Cursor->GetFieldDesc(1, desc.data());
    number = cursordesc::FieldNumber(desc.data());
    name = cursordesc::FieldName(desc.data());
}

void TSourceTable::AllocRecordBuffer() {
    assert(Cursor != nullptr);
    RecordBuffer.assign(Cursor->GetRecordSize(), 0);
}

void TSourceTable::RaiseError(std::string_view message) const {
    RaiseEngineError(KAVORI_SQLPARSE, {}, {}, Query->Statement->Directory->GetName(), TableName, {}, {},
                     message.substr(0, kMaxSqlTextLength));
}

void TSourceTable::SetTableName(const std::string& tableReference) {
    if (Cursor != nullptr && Cursor->IsOpen()) return;
    const std::string name = BackslashesToSlashes(tableReference);
    if (name == TableName) return;
    const TDataDirectory* statementDirectory = Query->Statement->Directory;
    const bool hosted = statementDirectory->Session()->Hosted;
    TableName = StripFileExtOfName(name, kTableExt);
    if (InMemory) {
        Database = kMemoryDatabaseName;
    } else if (PathHasDriveOrDir(name)) {
        const size_t cut = name.find_last_of("/:");
        std::string folder = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
        if (hosted) {
            folder = TrimPathDelimiters(folder);
        } else if (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        Database = folder;
    } else if (hosted || statementDirectory->Path.empty()) {
        Database = statementDirectory->Name;
    } else {
        Database = statementDirectory->Path;
    }
    if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetCorrelationName(std::string_view name) {
    if (Cursor != nullptr && Cursor->IsOpen()) return;
    CorrelationName = name;
}

void TSourceTable::AddJoin(uint8_t joinType, TExpTokenPtr condition, TSourceTable* target) {
    for (const auto& link : Links) {
        if (link->Target == target && (link->JoinType == jtChain || link->JoinType == joinType)) {
            link->AddCondition(joinType, std::move(condition));
            return;
        }
    }
    Links.push_back(std::make_unique<TTableJoin>(this, joinType, std::move(condition), target));
}

bool TSourceTable::IsJoinedTo(const TSourceTable* target) const {
    for (const auto& link : Links)
        if (link->Target == target && link->JoinType != jtChain) return true;
    return false;
}

}  // namespace kavori::sql
