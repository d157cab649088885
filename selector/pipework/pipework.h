// The pipework family's state behind TfrmMain: the components a structure operation reads and
// writes through, the structure tree of the page and its expanded-node list. TfrmMain owns one
// TPipework (made on first use) and its pipework members forward here; nothing of it knows Qt.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "selector/pipework/pipe_rules.h"
#include "selector/pipework/structure_tree.h"

namespace db {
class TField;
}  // namespace db

namespace kavori {
class TKAVORIDatabase;
class TKAVORIQuery;
class TKAVORITable;
}  // namespace kavori

namespace selector {

class TfrmMain;
class TPipework;

// A query of the pipework family's, prepared once and executed again at each use.
struct TPreparedStatement;

// The components one refresh works through: tables opened once, and a query per SQL text,
// prepared once and executed again at each use. Made on kesSession and the Data folder. The
// tables go when the set does; the queries it used are closed and kept, prepared, for the next
// set (the window's statement hook sees each text once per set, as if it were made anew), the
// others are freed. A structure operation outside a refresh makes its own set for the call.
class TPipeworkComponents {
public:
    TPipeworkComponents(TfrmMain& main, TPipework& owner, int number);
    ~TPipeworkComponents();
    TPipeworkComponents(const TPipeworkComponents&) = delete;
    TPipeworkComponents& operator=(const TPipeworkComponents&) = delete;

    // The open table component on `name`.
    kavori::TKAVORITable& Table(const std::string& name);

    // The query of `sql`, open on its current result, for the caller until the use ends. The same
    // text is not used again while a use of it is running.
    class TQueryUse {
    public:
        TQueryUse(TQueryUse&& other) noexcept : Entry(std::exchange(other.Entry, nullptr)) {}
        ~TQueryUse();
        kavori::TKAVORIQuery& operator*() const;
        kavori::TKAVORIQuery* operator->() const { return &**this; }

    private:
        friend class TPipeworkComponents;
        explicit TQueryUse(TPreparedStatement* entry) : Entry(entry) {}
        TPreparedStatement* Entry;
    };
    TQueryUse Query(const std::string& sql);
    // Runs a statement that gives no result (UPDATE, DELETE), prepared once like the queries.
    void Exec(const std::string& sql);

private:
    TfrmMain& Main;
    TPipework& Owner;
    // This set's number among the sets made; a statement used by it carries the number.
    int Number;
    std::map<std::string, std::unique_ptr<kavori::TKAVORITable>> Tables;
    // The statement of `sql`: kept from an earlier set, or made and prepared at its first use.
    TPreparedStatement& PreparedEntry(const std::string& sql);
    // Frees the statement of `sql` (a use of it failed: the next one prepares it anew).
    void Forget(const std::string& sql);
};

// One engine transaction over a step's writes to the Data folder: started unless one runs
// already (then the outer one decides), ended by Commit; when the scope ends without it, as on an
// error part way, every write since the start is rolled back and the tables stay as they were.
class TWriteTransaction {
public:
    explicit TWriteTransaction(TPipeworkComponents& set);
    ~TWriteTransaction();
    TWriteTransaction(const TWriteTransaction&) = delete;
    TWriteTransaction& operator=(const TWriteTransaction&) = delete;
    void Commit();

private:
    kavori::TKAVORIDatabase* Database;
    bool Own;
};

class TPipework {
public:
    explicit TPipework(TfrmMain& main);
    ~TPipework();
    TPipework(const TPipework&) = delete;
    TPipework& operator=(const TPipework&) = delete;

    // The set of the refresh or operation under way; nullptr when none.
    TPipeworkComponents* Components() const { return Current.get(); }
    // How many sets were made so far.
    int ComponentSetsMade() const { return SetsMade; }
    // Frees the kept statements not in use.
    void ReleaseStatements();

    // Keeps a set for its life: the set under way, or a new one that goes with the outermost use.
    class TComponentsScope {
    public:
        explicit TComponentsScope(TPipework& pipework);
        ~TComponentsScope();
        TComponentsScope(const TComponentsScope&) = delete;
        TComponentsScope& operator=(const TComponentsScope&) = delete;
        TPipeworkComponents& operator*() const { return *Owner.Current; }
        TPipeworkComponents* operator->() const { return Owner.Current.get(); }

    private:
        TPipework& Owner;
        bool Outermost;
    };

    // The tree of tvb.
    TStructureTree Tree;
    // memExpandedNodes: (NodeType, NodeID, NodeSubID) of the nodes open before the last rebuild,
    // and the pending node.
    std::set<std::tuple<int, int, int>> ExpandedNodes;
    // The containers from the root to the one being added: (kind, ID) of branches, HR boxes and
    // headers. A container already on it is not descended again.
    std::vector<std::pair<int, int>> Path;
    // The pipe rows and joints the generation under way wrote, with their ends as written.
    std::vector<TPipeEnd> WrittenPipes;
    std::vector<TJointEnd> WrittenJoints;

private:
    friend class TComponentsScope;
    friend class TPipeworkComponents;
    TfrmMain& Main;
    // The statements the sets prepared, by SQL text; declared before the set, which closes them.
    std::map<std::string, std::unique_ptr<TPreparedStatement>> Statements;
    std::unique_ptr<TPipeworkComponents> Current;
    int SetsMade = 0;
};

// A container already on a walk's path, (kind, ID) from the root down, is not walked again.
bool OnPath(const std::vector<std::pair<int, int>>& path, int kind, int id);

// Keeps a container on the path while the walk is below it, also on error.
class TPathStep {
public:
    TPathStep(std::vector<std::pair<int, int>>& path, int kind, int id) : Path(path) { Path.emplace_back(kind, id); }
    ~TPathStep() { Path.pop_back(); }
    TPathStep(const TPathStep&) = delete;
    TPathStep& operator=(const TPathStep&) = delete;

private:
    std::vector<std::pair<int, int>>& Path;
};

// The ports a header of this size has: 8, 6 above four, else 4.
inline int HeaderPortCount(int headerSize) {
    return headerSize == 8 ? 8 : headerSize > 4 ? 6 : 4;
}

// A placement row's parent column (Branch, HR, Header) names a container: not null and above 0.
bool ParentInUse(const db::TField& field);

// The deleter TfrmMain holds its TPipework with.
void DeletePipework(TPipework* pipework);

}  // namespace selector
