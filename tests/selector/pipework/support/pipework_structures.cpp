/*
 * Builds structure trees as plain values, tests them for units, draws random ones and loads golden
 * files as text. The random generator is recursive: Make resets the unit count and draws a limit,
 * then Items fills one container and calls itself for those inside it. Each depth shares the same
 * limit, name counter and random engine, so a seed gives a fixed result only while the order of
 * the draws stays the same.
 */
#include "selector/pipework/support/pipework_structures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace selector::testing {

TItemShape U(std::string name, std::string model) {
    return {'U', std::move(name), {}, 0, std::move(model)};
}
TItemShape B(std::string name, std::vector<TItemShape> items) {
    return {'B', std::move(name), std::move(items), 0, ""};
}
TItemShape H(std::string name, std::vector<TItemShape> items) {
    return {'H', std::move(name), std::move(items), 0, ""};
}
TItemShape P(std::string name, std::vector<TItemShape> items, std::string kit, int size) {
    return {'P', std::move(name), std::move(items), 0, std::move(kit), size};
}

bool ShapeIsEmpty(const TItemShape& item) {
    // A container without items is empty too, since all_of over an empty list is true.
    if (item.Kind == 'U') return false;
    return std::all_of(item.Items.begin(), item.Items.end(), ShapeIsEmpty);
}

// A relative source path is the build folder's, two levels above the test program.
std::string ReadGolden(const std::string& name) {
    std::filesystem::path source(__FILE__);
    if (source.is_relative())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
    const auto path = source.parent_path().parent_path() / "golden" / name;
    std::ifstream file(path);
    // A missing file only records a failure; the function goes on and returns an empty text.
    EXPECT_TRUE(file) << path;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<TItemShape> TRandomStructure::Make() {
    Units = 0;
    Limit = Pick(1, Options.MaxUnits);
    std::vector<TItemShape> items = Items(0, 0);
    // The draws may yield no unit, so one is added at the root.
    if (Units == 0) items.push_back(Unit());
    return items;
}

TItemShape TRandomStructure::Unit() {
    ++Units;
    TItemShape unit = U(Name());
    if (!Options.Models.empty()) unit.Model = Options.Models[Pick(0, static_cast<int>(Options.Models.size()) - 1)];
    return unit;
}

std::vector<TItemShape> TRandomStructure::Items(int depth, int ports) {
    std::vector<TItemShape> items;
    const int count = Pick(0, depth == 0 ? 5 : 3);
    for (int i = 0; i < count; ++i) {
        int kind = depth >= 3 ? 0 : Pick(0, 6);
        if (kind == 4 && !Options.HRs) kind = 3;
        TItemShape item;
        // Once the limit is reached, a draw of 0 to 2 makes a branch instead.
        if (kind <= 2 && Units < Limit) {
            item = Unit();
        } else if (depth >= 3) {
            // No deeper: an empty branch.
            item = B(Name());
        } else if (kind <= 3) {
            item = B(Name(), Items(depth + 1, 0));
        } else if (kind <= 4) {
            item = H(Name(), Items(depth + 1, 0));
        } else {
            item = P(Name());
            if (!Options.HeaderKits.empty())
                item.Model = Options.HeaderKits[Pick(0, static_cast<int>(Options.HeaderKits.size()) - 1)];
            if (!Options.HeaderSizes.empty())
                item.Size = Options.HeaderSizes[Pick(0, static_cast<int>(Options.HeaderSizes.size()) - 1)];
            // The size must be chosen before this call, because it bounds the ports drawn for the
            // items.
            item.Items = Items(depth + 1, item.Size);
        }
        if (ports) item.Port = Pick(1, ports);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace selector::testing
