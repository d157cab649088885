#include "engine/expressions/exp_wire.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/utilities.h"

namespace kavori {

namespace {

[[noreturn]] void RaiseDamagedTree() { RaiseEngineError(KAVORI_REMOTEINVREQUEST); }

[[noreturn]] void RaiseNodeMetTwice() {
    throw std::invalid_argument("expression tree holds a node twice (a cycle or a shared subtree)");
}

// The linked form has no place for an argument list: a node sent in it with arguments left
// would reach the receiver without them.
void RefuseArgumentsInLinkedForm(const TExpToken& node) {
    if (!node.Arguments.empty()) RaiseEngineError(KAVORI_REMOTEVERSION);
}

// ---------------------------------------------------------------------------------------------
// Writing

// One record of the block: its node (nil for the placeholder of an empty argument slot) and
// where it starts.
struct TPlacedRecord {
    TExpToken* Node;
    int32_t Position;
};

int32_t WriteTree(TExpToken* root, uint8_t*& buffer, bool linked) {
    FreeMemAndNil(buffer);
    if (root == nullptr) return 0;

    // First pass, depth first in record order: place every record and fill in the offsets.
    // Only the links this form writes are followed.
    struct TPending {
        TExpToken* Node;
        int32_t* Offset;  // the parent's offset that marks this subtree, when it is the first of it
    };
    TExpToken placeholder;
    const int32_t placeholderSize = placeholder.RecordSize();
    std::vector<TPlacedRecord> records;
    std::vector<TPending> pending{{root, nullptr}};
    std::unordered_set<const TExpToken*> seen;
    int64_t position = 0;
    while (!pending.empty()) {
        const TPending next = pending.back();
        pending.pop_back();
        if (position > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
        const auto at = static_cast<int32_t>(position);
        if (next.Offset != nullptr) *next.Offset = at;
        TExpToken* node = next.Node;
        records.push_back({node, at});
        if (node == nullptr) {
            position += placeholderSize;
            continue;
        }
        if (!seen.insert(node).second) RaiseNodeMetTwice();
        if (linked) RefuseArgumentsInLinkedForm(*node);
        // Offsets of links that are absent must read 0, whatever an earlier write left there.
        node->LeftOffset = 0;
        node->RightOffset = 0;
        node->ThirdOffset = 0;
        node->ArgumentsOffset = 0;
        position += linked ? node->LinkedRecordSize() : node->RecordSize();
        if (linked) {
            if (node->Third != nullptr) pending.push_back({node->Third, &node->ThirdOffset});
        } else {
            for (size_t i = node->Arguments.size(); i-- > 0;)
                pending.push_back({node->Arguments[i], i == 0 ? &node->ArgumentsOffset : nullptr});
        }
        if (node->Right != nullptr) pending.push_back({node->Right, &node->RightOffset});
        if (node->Left != nullptr) pending.push_back({node->Left, &node->LeftOffset});
    }
    if (position > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();

    // Second pass: one block of exactly the tree's size, then every record in place.
    const auto size = static_cast<int32_t>(position);
    int32_t capacity = 0;
    try {
        GrowZeroedBuffer(size, 1, buffer, capacity);
        for (const TPlacedRecord& record : records) {
            if (record.Node == nullptr) {
                placeholder.WriteRecord(buffer, capacity, record.Position);
            } else if (linked) {
                record.Node->WriteLinkedRecord(buffer, capacity, record.Position);
            } else {
                record.Node->WriteRecord(buffer, capacity, record.Position);
            }
        }
    } catch (...) {
        GrowZeroedBuffer(0, 1, buffer, capacity);
        buffer = nullptr;
        throw;
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// Linked form rewrite

// What the rewrite does to one function or predicate node.
struct TLinkPlan {
    bool Rewrite = false;
    TExpToken* Left = nullptr;
    TExpToken* Right = nullptr;
    TExpToken* Third = nullptr;
    // Each pair: an argument whose Right becomes the second (nil: stays empty). The first must
    // not have a Right of its own, which the receiver could not tell from the chain.
    std::vector<std::pair<TExpToken*, TExpToken*>> Chain;
    // The nodes the rewrite goes on with.
    std::vector<TExpToken*> Next;
};

void AddChain(TLinkPlan& plan, TExpToken* item, TExpToken* next) {
    if (item != nullptr) plan.Chain.emplace_back(item, next);
}

TLinkPlan PlanFunctionLinks(const TExpToken& node) {
    TLinkPlan plan;
    if (node.Arguments.empty()) return plan;  // nothing to move (or already moved)
    auto arg = [&node](int32_t index) { return node.GetArgument(index); };
    const uint8_t code = node.Code;
    if (node.TokenClass == tcFunction) {
        if ((code >= fnSum && code <= fnAvg) || code == fnUpper || code == fnLower || code == fnLength ||
            (code >= fnExtractYear && code <= fnExtractSecond) || code == fnAbs) {
            plan.Left = arg(0);
        } else if (code == fnSubstring || code == fnCast) {
            plan.Left = arg(0);
            plan.Right = arg(1);
            AddChain(plan, arg(1), arg(2));
        } else if (code == fnReplace) {
            plan.Left = arg(2);
            plan.Right = arg(0);
            AddChain(plan, arg(0), arg(1));
        } else if (code == fnPos || code == fnOccurs || (code >= fnTrimLeading && code <= fnTrimBoth)) {
            plan.Left = arg(1);
            plan.Right = arg(0);
        } else if (code == fnIf) {
            plan.Left = arg(0);
            plan.Right = arg(1);
            plan.Third = arg(2);
            plan.Rewrite = true;
            for (TExpToken* next : {plan.Left, plan.Right, plan.Third})
                if (next != nullptr) plan.Next.push_back(next);
            return plan;
        } else if (code == fnRound) {
            plan.Left = arg(0);
            plan.Right = arg(1);
        } else {
            return plan;  // COALESCE, IFNULL, the full-text and table functions stay as they are
        }
    } else if (node.TokenClass == tcExtPredicate) {
        if (code == prLike || code == prNotLike || code == prInSelect || code == prNotInSelect) {
            plan.Left = arg(0);
            plan.Right = arg(1);
        } else if (code == prBetween || code == prNotBetween) {
            plan.Left = arg(0);
            plan.Right = arg(1);
            AddChain(plan, arg(1), arg(2));
        } else if (code == prIn || code == prNotIn) {
            plan.Left = arg(0);
            plan.Right = arg(1);
            // The receiver walks the list through Right until it ends, so no item may have a
            // Right of its own, the last one included.
            for (int32_t i = 1; i < static_cast<int32_t>(node.Arguments.size()); ++i) {
                TExpToken* item = arg(i);
                if (item == nullptr) continue;
                TExpToken* next = arg(i + 1);
                if (next == nullptr && i + 1 < static_cast<int32_t>(node.Arguments.size()))
                    RaiseEngineError(KAVORI_REMOTEVERSION);  // a gap would cut the list short
                AddChain(plan, item, next);
            }
        } else {
            return plan;
        }
    } else {
        return plan;
    }
    plan.Rewrite = true;
    if (plan.Left != nullptr) plan.Next.push_back(plan.Left);
    return plan;
}

// Raises 11286 when the plan would lose an argument or a link.
void CheckPlan(const TExpToken& node, const TLinkPlan& plan) {
    if (node.Left != nullptr || node.Right != nullptr || node.Third != nullptr) RaiseEngineError(KAVORI_REMOTEVERSION);
    std::vector<const TExpToken*> placed{plan.Left, plan.Right, plan.Third};
    for (const auto& [item, next] : plan.Chain) {
        if (item->Right != nullptr) RaiseEngineError(KAVORI_REMOTEVERSION);
        placed.push_back(next);
    }
    for (const TExpToken* argument : node.Arguments) {
        if (argument != nullptr && std::find(placed.begin(), placed.end(), argument) == placed.end())
            RaiseEngineError(KAVORI_REMOTEVERSION);
    }
}

// Walks the nodes the rewrite visits; with apply clear it only checks them, and then also every
// node the linked form will send as it stands (the arguments placed in Right, Third or a chain,
// and whatever hangs below them): none of those may keep an argument list.
void WalkLinks(TExpToken* root, bool apply) {
    struct TPending {
        TExpToken* Node;
        bool Rewritten;  // visited by the rewrite; otherwise sent as it stands
    };
    std::vector<TPending> pending;
    auto follow = [&pending, apply](TExpToken* next, bool rewritten) {
        if (next != nullptr && (rewritten || !apply)) pending.push_back({next, rewritten});
    };
    follow(root, true);
    std::unordered_set<const TExpToken*> seen;
    while (!pending.empty()) {
        const TPending current = pending.back();
        pending.pop_back();
        TExpToken* node = current.Node;
        if (!seen.insert(node).second) RaiseNodeMetTwice();
        TLinkPlan plan;
        if (current.Rewritten) {
            switch (node->TokenClass) {
                case tcUnary:
                case tcBinary:
                case tcPartialCompare:  // a prepared filter's compares link their operands alike
                    if (!apply) {
                        RefuseArgumentsInLinkedForm(*node);
                        follow(node->Third, false);
                        if (node->TokenClass == tcUnary) follow(node->Right, false);
                    }
                    if (node->TokenClass != tcUnary) follow(node->Right, true);
                    follow(node->Left, true);
                    continue;
                case tcFunction:
                case tcExtPredicate:
                    plan = PlanFunctionLinks(*node);
                    break;
                default:
                    break;
            }
        }
        if (!plan.Rewrite) {
            if (apply) continue;
            RefuseArgumentsInLinkedForm(*node);
            follow(node->Third, false);
            follow(node->Right, false);
            follow(node->Left, false);
            continue;
        }
        if (apply) {
            node->Left = plan.Left;
            node->Right = plan.Right;
            node->Third = plan.Third;
            for (const auto& [item, next] : plan.Chain) item->Right = next;
            node->Arguments.clear();
            // The moved arguments are now this node's own links.
            node->AdoptLinks();
        } else {
            CheckPlan(*node, plan);
            // The arguments the rewrite does not go on with are sent as they stand.
            auto rewritten = [&plan](const TExpToken* argument) {
                return std::find(plan.Next.begin(), plan.Next.end(), argument) != plan.Next.end();
            };
            for (TExpToken* placed : {plan.Third, plan.Right})
                if (!rewritten(placed)) follow(placed, false);
            for (const auto& chained : plan.Chain)
                if (!rewritten(chained.second)) follow(chained.second, false);
        }
        for (auto it = plan.Next.rbegin(); it != plan.Next.rend(); ++it) follow(*it, true);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

bool IsTreeClass(uint8_t tokenClass) {
    switch (tokenClass) {
        case tcUnary:
        case tcBinary:
        case tcPartialCompare:
        case tcColumn:
        case tcConstant:
        case tcSubSelect:
        case tcFunction:
        case tcExtPredicate:
            return true;
        default:
            return false;
    }
}

// Whether the links a record announces fit its class.
bool LinksFitClass(const TExpToken& node) {
    const bool left = node.LeftOffset != 0;
    const bool right = node.RightOffset != 0;
    const bool arguments = !node.Arguments.empty();
    switch (node.TokenClass) {
        case tcUnary:
            return left && !right && !arguments;
        case tcBinary:
        case tcPartialCompare:
            return left && right && !arguments;
        case tcFunction:
        case tcExtPredicate:
            return !left && !right;
        default:
            return !left && !right && !arguments;
    }
}

enum class TSlot : uint8_t { Root, Left, Right, Argument };

}  // namespace

int32_t WriteExpTokenTree(TExpToken* root, uint8_t*& buffer) { return WriteTree(root, buffer, false); }

int32_t WriteExpTokenTreeLinked(TExpToken* root, uint8_t*& buffer) { return WriteTree(root, buffer, true); }

void MoveArgumentsToLinks(TExpToken* root) {
    WalkLinks(root, false);
    WalkLinks(root, true);
}

int32_t ReadExpTokenTree(const uint8_t* buffer, int32_t size, TExpToken*& root) {
    if (buffer == nullptr || size == 0) return 0;
    if (size < 0) RaiseDamagedTree();

    struct TPending {
        TExpToken* Parent;
        TSlot Slot;
        int32_t Index;
        int32_t Expected;  // the position the parent's record gave for this subtree; 0 unchecked
    };
    TExpTokenPtr tree;
    std::vector<TPending> pending{{nullptr, TSlot::Root, 0, 0}};
    int32_t position = 0;
    while (!pending.empty()) {
        const TPending next = pending.back();
        pending.pop_back();
        if (position >= size) RaiseDamagedTree();  // the tree ends before its last record
        if (next.Expected != 0 && next.Expected != position) RaiseDamagedTree();
        TExpTokenPtr node = NewExpTokenPtr();
        const int32_t end = node->ReadRecord(buffer, size, position);
        position = end;
        if (node->TokenClass == tcNone) {
            // The placeholder of an empty argument slot: no links, and nowhere else.
            if (next.Slot != TSlot::Argument || node->LeftOffset != 0 || node->RightOffset != 0 ||
                node->ArgumentsOffset != 0 || !node->Arguments.empty())
                RaiseDamagedTree();
            continue;
        }
        if (!IsTreeClass(node->TokenClass) || !LinksFitClass(*node) ||
            node->Arguments.empty() != (node->ArgumentsOffset == 0))
            RaiseDamagedTree();
        TExpToken* raw = node.get();
        switch (next.Slot) {
            case TSlot::Root:
                tree = std::move(node);
                break;
            case TSlot::Left:
                next.Parent->Left = node.release();
                break;
            case TSlot::Right:
                next.Parent->Right = node.release();
                break;
            case TSlot::Argument:
                next.Parent->Arguments[static_cast<size_t>(next.Index)] = node.release();
                break;
        }
        // Every subtree still owed takes at least one record of its own: the claims of all
        // records read so far must fit in the bytes left, or the bookkeeping for them could
        // grow far beyond the block.
        const int64_t owed = static_cast<int64_t>(pending.size()) + static_cast<int64_t>(raw->Arguments.size()) +
                             (raw->LeftOffset != 0 ? 1 : 0) + (raw->RightOffset != 0 ? 1 : 0);
        if (owed > (static_cast<int64_t>(size) - position) / TExpToken::kRecordFixedSize) RaiseDamagedTree();
        for (auto i = static_cast<int32_t>(raw->Arguments.size()); i-- > 0;)
            pending.push_back({raw, TSlot::Argument, i, i == 0 ? raw->ArgumentsOffset : 0});
        if (raw->RightOffset != 0) pending.push_back({raw, TSlot::Right, 0, raw->RightOffset});
        if (raw->LeftOffset != 0) pending.push_back({raw, TSlot::Left, 0, raw->LeftOffset});
    }
    root = tree.release();
    return position;
}

TExpToken* CopyExpTokenTree(const TExpToken* root) {
    if (root == nullptr) return nullptr;
    struct TPending {
        const TExpToken* Source;
        TExpToken** Slot;     // where the copy goes
        TExpToken* Parent;    // the copy of the node the source hangs under; nil at the root
    };
    TExpTokenPtr holder;
    TExpToken* rootSlot = nullptr;
    std::vector<TPending> pending{{root, &rootSlot, nullptr}};
    std::unordered_set<const TExpToken*> seen;
    while (!pending.empty()) {
        const TPending next = pending.back();
        pending.pop_back();
        const TExpToken& source = *next.Source;
        if (!seen.insert(&source).second) RaiseNodeMetTwice();
        TExpTokenPtr node = NewExpTokenPtr();
        node->Assign(source);
        // Assign shares the source's links; drop them and fill in copies as they are made.
        node->Left = nullptr;
        node->Right = nullptr;
        std::fill(node->Arguments.begin(), node->Arguments.end(), nullptr);
        node->AdoptLinks();
        node->Parent = source.Parent != nullptr ? next.Parent : nullptr;
        TExpToken* copy = node.release();
        *next.Slot = copy;
        if (next.Slot == &rootSlot) holder.reset(copy);
        for (size_t i = source.Arguments.size(); i-- > 0;)
            if (source.Arguments[i] != nullptr) pending.push_back({source.Arguments[i], &copy->Arguments[i], copy});
        if (source.Right != nullptr) pending.push_back({source.Right, &copy->Right, copy});
        if (source.Left != nullptr) pending.push_back({source.Left, &copy->Left, copy});
    }
    return holder.release();
}

}  // namespace kavori
