// The outdoor models' modules and the sizes of the pipes between them, the country test, the
// default length and the keys typed lengths are kept by.
#include <gtest/gtest.h>

#include "selector/pipework/pipe_rules.h"

namespace selector {
namespace {

// Only the DT prefix and the number after it decide the count. A code without DT is one module, a
// DT code whose number is absent or unreadable is two, and three start at 34.
TEST(PipeRulesTest, ModuleCountOfModelCodes) {
    // 33X and 34RE3 sit on either side of the step from two modules to three; letters after the
    // digits must not disturb the reading of the number.
    const std::pair<const char*, int> cases[] = {
        {"O-8RE3", 1},  {"QO-5RE1HDD", 1}, {"DT-18RE3", 2}, {"DT-33X", 2}, {"DT-34RE3", 3},
        {"DT-xxRE3", 2}, {"", 1},          {"DT", 2},       {"DT-48RV3", 3}, {"DT-16RT1EDL", 2},
    };
    for (const auto& [model, count] : cases) EXPECT_EQ(GetOutdoorModuleCount(model), count) << model;
}

// Each composition is checked in both series. The result has three slots, filled from the front,
// with the unused ones left empty.
TEST(PipeRulesTest, SplitOfEveryModel) {
    using TSplit = std::array<std::string, 3>;
    // The module numbers add up to the number of the DT code, for example 10 + 12 + 16 = 38, and
    // run from small to large. A third module first appears at 34, the same step as in
    // GetOutdoorModuleCount.
    const std::pair<const char*, TSplit> re3[] = {
        {"O-5", {"O-5", "", ""}},          {"O-8", {"O-8", "", ""}},          {"O-10", {"O-10", "", ""}},
        {"O-12", {"O-12", "", ""}},        {"O-14", {"O-14", "", ""}},        {"O-16", {"O-16", "", ""}},
        {"DT-18", {"O-8", "O-10", ""}},    {"DT-20", {"O-10", "O-10", ""}},   {"DT-22", {"O-10", "O-12", ""}},
        {"DT-24", {"O-10", "O-14", ""}},   {"DT-26", {"O-10", "O-16", ""}},   {"DT-28", {"O-12", "O-16", ""}},
        {"DT-30", {"O-14", "O-16", ""}},   {"DT-32", {"O-16", "O-16", ""}},   {"DT-34", {"O-10", "O-10", "O-14"}},
        {"DT-36", {"O-10", "O-10", "O-16"}}, {"DT-38", {"O-10", "O-12", "O-16"}}, {"DT-40", {"O-10", "O-14", "O-16"}},
        {"DT-42", {"O-10", "O-16", "O-16"}}, {"DT-44", {"O-12", "O-16", "O-16"}}, {"DT-46", {"O-14", "O-16", "O-16"}},
        {"DT-48", {"O-16", "O-16", "O-16"}},
    };
    for (const char* series : {"RE3", "RV3"})
        for (const auto& [model, modules] : re3) {
            const std::string code = model + std::string(series);
            TSplit expected;
            // O-5 is a model of RE3 only, so O-5RV3 has to split into nothing. The texts are
            // wrapped in std::string because == on two char pointers would compare addresses.
            if (std::string(series) == "RV3" && std::string(model) == "O-5") {
                expected = {};
            } else {
                // The suffix goes only on filled slots; otherwise an unused slot of O-8RE3 would
                // be expected as "RE3" instead of empty.
                for (int i = 0; i < 3; ++i)
                    if (!modules[i].empty()) expected[i] = modules[i] + series;
            }
            EXPECT_EQ(SplitOutdoorModel(code), expected) << code;
        }
    // Close to valid codes, yet all give three empty slots: other series, a number above 48, no
    // text, and a suffix cut short.
    for (const char* other : {"DT-16RT1EDL", "QO-8RE1HDD", "DT-50RE3", "", "DT-18RE"})
        EXPECT_EQ(SplitOutdoorModel(other), TSplit{}) << other;
}

TEST(PipeRulesTest, ModuleAndCommonPipeSizes) {
    struct TCase {
        TModulePipeSizes Sizes;
        TModulePipeSizes Expected;
        TModulePipeSizes German;
    };
    // RE3 has a liquid and a gas pipe, so suction and discharge stay 0; the RV3 helper leaves gas
    // at 0 instead. A size that lands in the wrong column therefore fails the comparison.
    const auto re3 = [](int l, int g) { return TModulePipeSizes{l, g, 0, 0}; };
    const auto rv3 = [](int l, int s, int d) { return TModulePipeSizes{l, 0, s, d}; };
    // The left side is computed while the table is built. No fixed offset leads from one range of
    // IDs to the other: 2 becomes 53 but 8 becomes 58. The country is matched without regard to
    // case or outer whitespace, yet as a whole word, so GERMANYX gets the general sizes.
    const std::pair<TModulePipeSizes, TModulePipeSizes> cases[] = {
        {GetModulePipeSizesRE3("O-8RE3", "UK"), re3(2, 5)},      {GetModulePipeSizesRE3("O-8RE3", "GERMANY"), re3(53, 56)},
        {GetModulePipeSizesRE3("O-10RE3", "UK"), re3(2, 6)},     {GetModulePipeSizesRE3("O-10RE3", "GERMANY"), re3(53, 57)},
        {GetModulePipeSizesRE3("O-14RE3", "UK"), re3(3, 8)},     {GetModulePipeSizesRE3("O-14RE3", "GERMANY"), re3(54, 58)},
        {GetModulePipeSizesRV3("O-8RV3", "UK"), rv3(2, 5, 4)},   {GetModulePipeSizesRV3("O-8RV3", "GERMANY"), rv3(53, 56, 55)},
        {GetModulePipeSizesRV3("O-10RV3", "UK"), rv3(2, 6, 5)},  {GetModulePipeSizesRV3("O-10RV3", "GERMANY"), rv3(53, 57, 56)},
        {GetModulePipeSizesRV3("O-12RV3", "UK"), rv3(3, 8, 5)},  {GetModulePipeSizesRV3("O-12RV3", "GERMANY"), rv3(54, 58, 56)},
        {GetModulePipeSizesRV3("O-16RV3", "UK"), rv3(3, 8, 6)},  {GetModulePipeSizesRV3("O-16RV3", "GERMANY"), rv3(54, 58, 57)},
        // The common pipe of modules 2 and 3.
        {CommonModulePipeSizesRE3(22, "UK"), re3(4, 8)},         {CommonModulePipeSizesRE3(22, "GERMANY"), re3(55, 58)},
        {CommonModulePipeSizesRE3(24, "UK"), re3(4, 9)},         {CommonModulePipeSizesRE3(24, "GERMANY"), re3(55, 59)},
        {CommonModulePipeSizesRE3(26, "UK"), re3(5, 9)},         {CommonModulePipeSizesRE3(26, "GERMANY"), re3(56, 59)},
        {CommonModulePipeSizesRV3(18, "UK"), rv3(4, 8, 6)},      {CommonModulePipeSizesRV3(18, "GERMANY"), rv3(55, 58, 57)},
        {CommonModulePipeSizesRV3(20, "UK"), rv3(4, 8, 8)},      {CommonModulePipeSizesRV3(20, "GERMANY"), rv3(55, 58, 58)},
        {CommonModulePipeSizesRV3(24, "UK"), rv3(4, 9, 8)},      {CommonModulePipeSizesRV3(24, "GERMANY"), rv3(55, 59, 58)},
        {CommonModulePipeSizesRV3(26, "UK"), rv3(5, 9, 8)},      {CommonModulePipeSizesRV3(26, "GERMANY"), rv3(56, 59, 58)},
        // The country as country.ini may hold it.
        {GetModulePipeSizesRE3("O-8RE3", "Germany"), re3(53, 56)}, {GetModulePipeSizesRE3("O-8RE3", " germany\r"), re3(53, 56)},
        {GetModulePipeSizesRE3("O-8RE3", "GERMANYX"), re3(2, 5)},
    };
    // The index goes into the failure message because these rows carry no name of their own.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [sizes, expected] = cases[i];
        EXPECT_EQ(sizes, expected) << "case " << i << ": " << sizes.Liquid << "," << sizes.Gas << "," << sizes.Suction
                                   << "," << sizes.Discharge;
    }
    EXPECT_EQ(SumModuleCapacityRE3("O-10RE3", "O-14RE3"), 24);
    // A module of the other series adds 0, so only the 8 is left.
    EXPECT_EQ(SumModuleCapacityRE3("O-8RE3", "O-16RV3"), 8);
    EXPECT_EQ(SumModuleCapacityRV3("O-12RV3", "O-16RV3"), 28);
    // Neither an empty slot nor O-5RV3, which is no model of that series, adds to the sum.
    EXPECT_EQ(SumModuleCapacityRV3("", "O-5RV3"), 0);
}

TEST(PipeRulesTest, DefaultLengthFromTheSettingsText) {
    // The whole text has to be a number once trimmed: "7,5" gives the fallback 3, not 7. A typed 0
    // is a real value and is kept, while 1e400 overflows a double in either sign and falls back
    // too.
    const std::pair<const char*, double> cases[] = {{"5", 5.0},   {"7.5", 7.5},   {" 2 ", 2.0},
                                                    {"abc", 3.0}, {"", 3.0},      {"7,5", 3.0},
                                                    {"0", 0.0},   {"1e400", 3.0}, {"-1e400", 3.0}};
    for (const auto& [text, length] : cases) EXPECT_DOUBLE_EQ(DefaultPipeLength(text), length) << text;
}

TEST(PipeRulesTest, KeysOfPipeEnds) {
    // Main pipe 1 to joint 10 (item pipe 2 to unit 7, continuing 3 to joint 11 whose item pipe 4
    // ends at HR 2), a pipe 5 to header 3, a module pipe 6, and joints 12 and 13 pointing at each
    // other's pipes 7 and 8.
    const std::vector<TPipeEnd> pipes = {{1, 2, 10}, {2, 1, 7}, {3, 2, 11}, {4, 3, 2}, {5, 4, 3},
                                         {6, 0, 0},  {7, 2, 12}, {8, 2, 13}, {9, 2, 99}};
    // Pipe 3 is resolved through joint 11 to its item pipe 4, which ends at 3:2, hence joint:3:2.
    // Joints 12 and 13 send the search from pipe 7 to 8 and back, so the lookup has to stop on a
    // cycle.
    const std::vector<TJointEnd> joints = {{10, 2}, {11, 4}, {12, 8}, {13, 7}};
    // Pipe 1 is "main" although the joint rule would give joint:1:7. Pipes 6 to 9 are left out of
    // the map, not stored with an empty key: 6 has no end, 7 and 8 lead only to each other, and
    // joint 99 is not in the list.
    EXPECT_EQ(PipeEndKeys(pipes, joints), (std::map<int, std::string>{
                                              {1, "main"}, {2, "1:7"}, {3, "joint:3:2"}, {4, "3:2"}, {5, "4:3"}}));
    EXPECT_TRUE(PipeEndKeys({}, joints).empty());
}

}  // namespace
}  // namespace selector
