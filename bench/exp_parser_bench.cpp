// Parsing speed of the expression parser: a long WHERE text and a long IN list.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/expressions/exp_parser.h"
#include "engine/expressions/exp_token.h"

using namespace kavori;

namespace {

// About 10 KB of comparisons joined by AND and OR, with functions, LIKE and BETWEEN.
std::string LongWhereText() {
    std::string text;
    // The size is tested before each term is added, so the text ends a little past 10,240 bytes
    // with its last term whole.
    for (int i = 0; text.size() < 10 * 1024; ++i) {
        // Joiners repeat every 3 terms and term kinds every 4, so the mix repeats every 12; i = 6
        // adds " OR Price BETWEEN 6.5 AND 106.25".
        if (i > 0) text += (i % 3 == 0) ? " OR " : " AND ";
        switch (i % 4) {
            case 0: text += "(Qty" + std::to_string(i) + " > " + std::to_string(i * 7) + ")"; break;
            case 1: text += "UPPER(Model) LIKE 'FX" + std::to_string(i) + "%'"; break;
            case 2: text += "Price BETWEEN " + std::to_string(i) + ".5 AND " + std::to_string(i + 100) + ".25"; break;
            default: text += "NOT (Location = 'Room " + std::to_string(i) + "')"; break;
        }
    }
    return text;
}

// Three items give "System IN (0, 3, 6)", distinct and ascending; zero items leave the brackets
// empty.
std::string LongInListText(int items) {
    std::string text = "System IN (";
    for (int i = 0; i < items; ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(i * 3);
    }
    return text + ")";
}

void Parse(benchmark::State& state, const std::string& text) {
    InitExpTokenPool();
    for (auto _ : state) {
        // Parser and tree live for one pass, so their destruction is timed too and is over before
        // DoneExpTokenPool runs.
        TExpressionParser parser(nullptr);
        TExpTokenPtr tree = parser.ParseFilter(text, "unit");
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    DoneExpTokenPool();
}

// The text is built before Parse is entered, so its cost stays out of the timing.
void BM_ParseLongWhere(benchmark::State& state) { Parse(state, LongWhereText()); }
void BM_ParseInList1000(benchmark::State& state) { Parse(state, LongInListText(1000)); }

}  // namespace

BENCHMARK(BM_ParseLongWhere);
BENCHMARK(BM_ParseInList1000);
