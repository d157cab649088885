// The structure commands, each with the refresh it ends with: a unit moved from one HR box to
// another, a header kit inserted into a branch, an empty branch deleted. On the 64-unit stress
// system (B64) and on a 40-unit DT-48RV3 system of the sample catalogue given its HR boxes, branch
// and header by the same commands. Reports the median and the slowest run.
#include <string>

#include "bench/selector_harness.h"
#include "bench/selector_units.h"
#include "selector/pipework/structure_tree.h"

namespace {

using namespace selector;

// The nodes of a kind in tree order.
std::vector<TStructureNode*> NodesOf(TfrmMain& main, int type) {
    std::vector<TStructureNode*> nodes;
    main.tvb().ForEach([&](TStructureNode& node) {
        if (node.NodeType == type) nodes.push_back(&node);
    });
    return nodes;
}

void Select(TfrmMain& main, TStructureNode* node) {
    main.tvb().SetSelection({node});
}

// The first sub-branch (the root's first branch child).
TStructureNode* SubBranch(TfrmMain& main) {
    for (const auto& child : main.tvb().FirstTopNode()->Children)
        if (child->NodeType == ntBranch) return child.get();
    return nullptr;
}

// ---- The commands, on a window whose current system has two HR boxes and a sub-branch ---------

// A unit from the fuller of the first two HR boxes into the other one.
void MoveBetweenHRBoxes(benchmark::State& state, TfrmMain& main, selector::testing::TScriptedView& view) {
    for (auto _ : state) {
        const std::vector<TStructureNode*> boxes = NodesOf(main, ntHR);
        if (boxes.size() < 2) {
            state.SkipWithError("two HR boxes needed");
            break;
        }
        TStructureNode* from = boxes[0]->Children.size() >= boxes[1]->Children.size() ? boxes[0] : boxes[1];
        TStructureNode* to = from == boxes[0] ? boxes[1] : boxes[0];
        Select(main, from->Children.front().get());
        main.tvbDragDrop(to);
        if (!view.Messages.empty() || !main.FStructureOK) {
            state.SkipWithError("the move was refused");
            break;
        }
    }
}

// A header kit into the sub-branch; it is deleted again untimed.
void InsertHeader(benchmark::State& state, TfrmMain& main, selector::testing::TScriptedView& view) {
    for (auto _ : state) {
        Select(main, SubBranch(main));
        main.RE3_64Click();
        state.PauseTiming();
        TStructureNode* header = SubBranch(main)->Children.front().get();
        if (header->NodeType != ntHeader || !view.Messages.empty()) {
            state.SkipWithError("no header inserted");
            break;
        }
        Select(main, header);
        main.DeleteStructureNode(3);
        state.ResumeTiming();
    }
}

// An empty branch, inserted untimed into the root, deleted after its question.
void DeleteBranch(benchmark::State& state, TfrmMain& main, selector::testing::TScriptedView& view) {
    for (auto _ : state) {
        state.PauseTiming();
        Select(main, main.tvb().FirstTopNode());
        main.InsertBranch();
        TStructureNode* branch = main.tvb().FirstTopNode()->Children.front().get();
        Select(main, branch);
        view.MessageAnswers = {mrYes};
        state.ResumeTiming();
        main.TBItem14Click();
        if (view.Messages.size() != 1) {
            state.SkipWithError("the branch was not deleted");
            break;
        }
        view.Messages.clear();
    }
}

using TCommand = void (*)(benchmark::State&, TfrmMain&, selector::testing::TScriptedView&);

// ---- B64 ----------------------------------------------------------------------------------------

void RunB64(benchmark::State& state, TCommand command) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    TfrmMain& main = *window.Main;
    main.FTreeChanged = true;
    main.RebuildStructureTree(-1, -1);
    command(state, main, window.View);
}

void BM_MoveBetweenHRBoxesB64(benchmark::State& state) {
    RunB64(state, MoveBetweenHRBoxes);
}
void BM_InsertHeaderB64(benchmark::State& state) {
    RunB64(state, InsertHeader);
}
void BM_DeleteBranchB64(benchmark::State& state) {
    RunB64(state, DeleteBranch);
}

// ---- The 40-unit system of the sample catalogue -------------------------------------------------

// Two HR boxes and a sub-branch with a header on the root, made by the commands; three units moved
// into each box and six onto the header's ports.
bool BuildStructure(TfrmMain& main, selector::testing::TScriptedView& view) {
    main.FTreeChanged = true;
    main.RebuildStructureTree(-1, -1);
    const auto root = [&main] { return main.tvb().FirstTopNode(); };
    for (int i = 0; i < 2; ++i) {
        Select(main, root());
        main.tbInsertHRClick();
    }
    Select(main, root());
    main.InsertBranch();
    Select(main, SubBranch(main));
    main.RE3_64Click();
    // Units hang on the root after the containers.
    const auto firstUnit = [&] {
        for (const auto& child : root()->Children)
            if (child->NodeType == ntUnit) return child.get();
        return static_cast<TStructureNode*>(nullptr);
    };
    for (int i = 0; i < 6; ++i) {
        Select(main, firstUnit());
        main.tvbDragDrop(NodesOf(main, ntHR)[static_cast<size_t>(i % 2)]);
    }
    for (int port = 1; port <= 6; ++port) {
        Select(main, firstUnit());
        main.tvbDragDrop(NodesOf(main, ntHeaderPort)[static_cast<size_t>(port - 1)]);
    }
    return view.Messages.empty() && NodesOf(main, ntHR).size() == 2 && NodesOf(main, ntHR)[0]->Children.size() == 3;
}

void RunSample(benchmark::State& state, TCommand command) {
    selector::bench::TComponentsRun components;
    selector::bench::TUnitsBench bench;
    bench.Fill();
    if (bench.Units() != selector::bench::kUnits)
        state.SkipWithError("the system was not filled");
    else if (!BuildStructure(*bench.Main, bench.View))
        state.SkipWithError("the structure was not built");
    else
        command(state, *bench.Main, bench.View);
}

void BM_MoveBetweenHRBoxes40(benchmark::State& state) {
    RunSample(state, MoveBetweenHRBoxes);
}
void BM_InsertHeader40(benchmark::State& state) {
    RunSample(state, InsertHeader);
}
void BM_DeleteBranch40(benchmark::State& state) {
    RunSample(state, DeleteBranch);
}

SELECTOR_BENCHMARK(BM_MoveBetweenHRBoxesB64, 10);
SELECTOR_BENCHMARK(BM_InsertHeaderB64, 10);
SELECTOR_BENCHMARK(BM_DeleteBranchB64, 10);
SELECTOR_BENCHMARK(BM_MoveBetweenHRBoxes40, 10);
SELECTOR_BENCHMARK(BM_InsertHeader40, 10);
SELECTOR_BENCHMARK(BM_DeleteBranch40, 10);

}  // namespace
