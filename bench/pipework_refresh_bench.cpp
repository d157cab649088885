// The refresh after a structure change: two units of one container swap their places (untimed),
// then the refresh runs (structure tree, pipe rows, sizes and kits, kit list, diagram and limits),
// as every structure command ends. On the largest system of the sample catalogue, DT-48RV3 with 40
// units made by the program's commands, and on the 64-unit stress system (B64). Reports the median
// and the slowest run against one frame (16 ms), and each step's share of the time ("<step> %").
#include <utility>

#include "bench/selector_harness.h"
#include "bench/selector_units.h"
#include "selector/pipework/structure_tree.h"

namespace {

using namespace selector;

// Two unit nodes under one container of the current tree, in tree order; none when no container
// holds two units.
std::pair<TStructureNode*, TStructureNode*> TwoUnits(TfrmMain& main) {
    std::pair<TStructureNode*, TStructureNode*> units{nullptr, nullptr};
    main.tvb().ForEach([&](TStructureNode& node) {
        if (units.second) return;
        TStructureNode* first = nullptr;
        for (const auto& child : node.Children) {
            if (child->NodeType != ntUnit) continue;
            if (!first) {
                first = child.get();
            } else {
                units = {first, child.get()};
                return;
            }
        }
    });
    return units;
}

// The Ords of two placement rows exchanged.
void SwapOrds(TfrmMain& main, int first, int second) {
    kavori::TKAVORITable items(nullptr);
    items.SetDatabaseName(main.DataFolder());
    items.SetTableName("branchItems");
    items.Open();
    const auto ord = [&](int id) {
        items.Locate("ID", {db::Variant(int64_t{id})}, 0);
        return items.FieldByName("Ord")->AsInteger();
    };
    const int64_t firstOrd = ord(first);
    const int64_t secondOrd = ord(second);
    for (const auto& [id, value] : {std::pair{first, secondOrd}, std::pair{second, firstOrd}}) {
        items.Locate("ID", {db::Variant(int64_t{id})}, 0);
        items.Edit();
        items.FieldByName("Ord")->SetAsInteger(value);
        items.Post();
    }
}

void RunRefresh(benchmark::State& state, TfrmMain& main) {
    main.FTreeChanged = true;
    main.RebuildStructureTree(-1, -1);
    const auto [a, b] = TwoUnits(main);
    if (!b) {
        state.SkipWithError("no container with two units");
        return;
    }
    const int first = a->NodeID;
    const int second = b->NodeID;
    // One refresh before, so that every run starts from pipe rows made by the refresh itself.
    main.RefreshStructure({});
    selector::bench::TStepShares shares(main);
    for (auto _ : state) {
        state.PauseTiming();
        SwapOrds(main, first, second);
        state.ResumeTiming();
        shares.Start();
        main.RefreshStructure({});
        shares.Stop();
    }
    shares.Report(state);
    if (!main.tvb().FirstTopNode()) state.SkipWithError("no tree after the refresh");
}

void BM_StructureRefresh40(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    selector::bench::TUnitsBench bench;
    bench.Fill();
    if (bench.Units() != selector::bench::kUnits) {
        state.SkipWithError("the system was not filled");
        return;
    }
    RunRefresh(state, *bench.Main);
}

void BM_StructureRefreshB64(benchmark::State& state) {
    selector::bench::TComponentsRun components;
    selector::bench::TB64Window window(state);
    RunRefresh(state, *window.Main);
}

SELECTOR_BENCHMARK(BM_StructureRefresh40, 10);
SELECTOR_BENCHMARK(BM_StructureRefreshB64, 10);

}  // namespace
