/*
 * Turns outdoor model codes, capacities and the country into pipe size IDs, and names the branch
 * kits, HR boxes and header kits that go with them. The code is free functions over constant rule
 * lists and keeps no state between calls. For a network pipe, PipeColumns decides which columns
 * are filled and asks the liquid and gas dispatchers, which pass the question to the selector of
 * the series. A selector typically tests for a unit pipe first, then for the main pipe, and last
 * walks capacity steps. Pipes between outdoor modules have separate rules, fed by the split of a
 * model into its modules. Size 0 or an empty text means that no rule matched.
 */
#include "selector/pipework/pipe_rules.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include "selector/shell/globals.h"

namespace selector {

namespace {

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The module number of a single-module code of the series ("O-8RE3" -> 8), 0 for any other code.
int ModuleNumber(std::string_view module, std::string_view series) {
    // 5 is not in the list, so "O-5RE3" counts as 0 in the sums of two modules.
    for (int number : {8, 10, 12, 14, 16})
        if (module == "O-" + std::to_string(number) + std::string(series)) return number;
    return 0;
}

// Rebuilds each known code from its number and the series and compares whole texts, so a code with
// anything extra in it matches nothing and gives three empty texts. "DT-34RE3" gives "O-10RE3",
// "O-10RE3", "O-14RE3".
std::array<std::string, 3> Split(std::string_view model, std::string_view series) {
    const std::string s(series);
    const auto single = [&](int n) { return "O-" + std::to_string(n) + s; };
    for (int n : {5, 8, 10, 12, 14, 16}) {
        // Without this skip "O-5RV3" would be returned as a module of its own; with it the code
        // falls through to the empty result.
        if (n == 5 && s == "RV3") continue;
        if (model == single(n)) return {single(n), "", ""};
    }
    // DT-18 ... DT-48: the modules in the order of the catalogue.
    struct TSplit {
        int Number;
        // Filled from the left; a 0 in the third place marks a two-module model.
        int Modules[3];
    };
    // The module numbers of a row add up to its Number, for example 38 = 10 + 12 + 16. Rows from
    // 34 on have three modules, which agrees with the limit of 33 in GetOutdoorModuleCount.
    static constexpr TSplit splits[] = {
        {18, {8, 10, 0}},   {20, {10, 10, 0}},  {22, {10, 12, 0}},  {24, {10, 14, 0}},  {26, {10, 16, 0}},
        {28, {12, 16, 0}},  {30, {14, 16, 0}},  {32, {16, 16, 0}},  {34, {10, 10, 14}}, {36, {10, 10, 16}},
        {38, {10, 12, 16}}, {40, {10, 14, 16}}, {42, {10, 16, 16}}, {44, {12, 16, 16}}, {46, {14, 16, 16}},
        {48, {16, 16, 16}},
    };
    for (const TSplit& split : splits) {
        if (model != "DT-" + std::to_string(split.Number) + s) continue;
        std::array<std::string, 3> modules;
        // A 0 is skipped, so the third text of a two-module model stays empty and must not be read
        // as a module code.
        for (int i = 0; i < 3; ++i)
            if (split.Modules[i]) modules[i] = single(split.Modules[i]);
        return modules;
    }
    return {};
}

}  // namespace

// Trims by narrowing the view, so the caller's text is not copied or changed. " Germany\r\n" is
// accepted, "Germany West" fails on the length.
bool IsGermany(std::string_view country) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!country.empty() && blank(country.front())) country.remove_prefix(1);
    while (!country.empty() && blank(country.back())) country.remove_suffix(1);
    constexpr std::string_view germany = "GERMANY";
    if (country.size() != germany.size()) return false;
    for (size_t i = 0; i < germany.size(); ++i) {
        // Upper-cases by hand for a to z only, so the result does not depend on the locale.
        const char c = country[i] >= 'a' && country[i] <= 'z' ? static_cast<char>(country[i] - 'a' + 'A') : country[i];
        if (c != germany[i]) return false;
    }
    return true;
}

// Reads the number by position and not by a list of known codes: "DT-32RE3" gives 2 and "DT-34RE3"
// gives 3. "DT" alone has no digits, counts as number 1 and so gives 2.
int GetOutdoorModuleCount(std::string_view model) {
    if (StartsWith(model, "O") || !StartsWith(model, "DT")) return 1;
    // Positions 4 and 5 (1-based); a text that is no number counts as 1.
    const std::string_view digits = model.size() > 3 ? model.substr(3, 2) : std::string_view();
    int number = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') valid = false;
        number = number * 10 + (c - '0');
    }
    // Drops whatever the loop added up from characters that are no digits; one bad character is
    // enough, so "3X" counts as 1 and not as some number above 33.
    if (!valid) number = 1;
    return number > 33 ? 3 : 2;
}

std::array<std::string, 3> SplitOutdoorModel(std::string_view model) {
    // The length test must stand before the subtraction: size() is unsigned, so for a shorter text
    // size() - 3 would wrap to a huge start and substr would throw.
    if (model.size() >= 3 && model.substr(model.size() - 3) == "RE3") return Split(model, "RE3");
    if (model.size() >= 3 && model.substr(model.size() - 3) == "RV3") return Split(model, "RV3");
    return {};
}

// Only O-8 and O-10 are tested by name. Every other text, an empty one included, gets the last
// pair, so an unused module place must be filtered out before the call.
TModulePipeSizes GetModulePipeSizesRE3(std::string_view module, std::string_view country) {
    const bool germany = IsGermany(country);
    if (module == "O-8RE3") return germany ? TModulePipeSizes{53, 56} : TModulePipeSizes{2, 5};
    if (module == "O-10RE3") return germany ? TModulePipeSizes{53, 57} : TModulePipeSizes{2, 6};
    return germany ? TModulePipeSizes{54, 58} : TModulePipeSizes{3, 8};
}

TModulePipeSizes GetModulePipeSizesRV3(std::string_view module, std::string_view country) {
    const bool germany = IsGermany(country);
    // The fields are set by position, in the order Liquid, Gas, Suction, Discharge; the fixed 0 is
    // the Gas column, which RV3 does not use.
    const auto sizes = [](int liquid, int suction, int discharge) { return TModulePipeSizes{liquid, 0, suction, discharge}; };
    if (module == "O-8RV3") return germany ? sizes(53, 56, 55) : sizes(2, 5, 4);
    if (module == "O-10RV3") return germany ? sizes(53, 57, 56) : sizes(2, 6, 5);
    if (module == "O-12RV3") return germany ? sizes(54, 58, 56) : sizes(3, 8, 5);
    // As in the RE3 rule, this is the answer for every code not named above, not just for O-14 and
    // O-16.
    return germany ? sizes(54, 58, 57) : sizes(3, 8, 6);
}

// For the modules of DT-34RE3 in places 2 and 3 this is 10 + 14 = 24, the value
// CommonModulePipeSizesRE3 tests for by itself. An empty module adds 0.
int SumModuleCapacityRE3(std::string_view module1, std::string_view module2) {
    return ModuleNumber(module1, "RE3") + ModuleNumber(module2, "RE3");
}

int SumModuleCapacityRV3(std::string_view module1, std::string_view module2) {
    return ModuleNumber(module1, "RV3") + ModuleNumber(module2, "RV3");
}

// The sums of two modules are even, so after "up to 22" and "exactly 24" the last line stands for
// 26 and more. DT-36RE3 has 10 + 16 = 26 there and gets liquid 5, gas 9.
TModulePipeSizes CommonModulePipeSizesRE3(int capacity, std::string_view country) {
    const bool germany = IsGermany(country);
    if (capacity <= 22) return germany ? TModulePipeSizes{55, 58} : TModulePipeSizes{4, 8};
    if (capacity == 24) return germany ? TModulePipeSizes{55, 59} : TModulePipeSizes{4, 9};
    return germany ? TModulePipeSizes{56, 59} : TModulePipeSizes{5, 9};
}

TModulePipeSizes CommonModulePipeSizesRV3(int capacity, std::string_view country) {
    const bool germany = IsGermany(country);
    const auto sizes = [](int liquid, int suction, int discharge) { return TModulePipeSizes{liquid, 0, suction, discharge}; };
    // RV3 has one step more than RE3 because the discharge size already changes above 18, while
    // liquid and suction stay the same up to 22.
    if (capacity <= 18) return germany ? sizes(55, 58, 57) : sizes(4, 8, 6);
    if (capacity <= 22) return germany ? sizes(55, 58, 58) : sizes(4, 8, 8);
    if (capacity == 24) return germany ? sizes(55, 59, 58) : sizes(4, 9, 8);
    return germany ? sizes(56, 59, 58) : sizes(5, 9, 8);
}

double DefaultPipeLength(std::string_view text) {
    // The fallback applies only when no number was found; a text of "0" keeps its 0.
    return NumberOfText(text).value_or(3.0);
}

// Follows a pipe through the joints to the item it finally serves. If pipe 5 ends at joint 11, the
// Child2 of joint 11 is pipe 6 and pipe 6 ends at unit 7, then pipe 6 has the key "1:7" and pipe 5
// "joint:1:7". Each further joint on the way puts another "joint:" in front.
std::map<int, std::string> PipeEndKeys(const std::vector<TPipeEnd>& pipes, const std::vector<TJointEnd>& joints) {
    // Holds pointers into `pipes`, which must stay unchanged while the map is in use. Of two rows
    // with the same ID the later one counts.
    std::map<int, const TPipeEnd*> pipeByID;
    for (const TPipeEnd& pipe : pipes) pipeByID[pipe.ID] = &pipe;
    std::map<int, int> itemPipeOfJoint;
    for (const TJointEnd& joint : joints) itemPipeOfJoint[joint.ID] = joint.Child2;
    // The key of a pipe by its end; `seen` ends a loop of joints from a damaged project.
    std::set<int> seen;
    // A lambda cannot call itself by name, so it is handed to itself as `self`. The return type is
    // written out because the body returns both literals and strings and calls itself.
    const auto keyOf = [&](auto& self, int pipeID) -> std::string {
        const auto pipe = pipeByID.find(pipeID);
        if (pipe == pipeByID.end() || !seen.insert(pipeID).second) return "";
        const TPipeEnd& end = *pipe->second;
        switch (end.ChildType) {
            case 1:
            case 3:
            case 4:
                // The type stands in front of the ID because a unit, an HR box and a header may
                // carry the same number.
                return std::to_string(end.ChildType) + ":" + std::to_string(end.Child);
            case 2: {
                const auto joint = itemPipeOfJoint.find(end.Child);
                if (joint == itemPipeOfJoint.end()) return "";
                const std::string item = self(self, joint->second);
                // An empty key is passed up as empty, so a chain that breaks anywhere gives no key
                // at all instead of a bare "joint:".
                return item.empty() ? "" : "joint:" + item;
            }
            default:
                return "";
        }
    };
    std::map<int, std::string> keys;
    // Must come before min_element, whose result for an empty list is the end iterator and may not
    // be dereferenced.
    if (pipes.empty()) return keys;
    // Goes by the lowest ID, so the order of the rows does not matter.
    const int first = std::min_element(pipes.begin(), pipes.end(), [](const TPipeEnd& a, const TPipeEnd& b) {
                          return a.ID < b.ID;
                      })->ID;
    for (const TPipeEnd& pipe : pipes) {
        // Needed for each pipe anew: the walk from pipe 5 also marks pipe 6, and without the
        // clearing pipe 6 would then look like a loop and lose its key.
        seen.clear();
        std::string key = pipe.ID == first ? "main" : keyOf(keyOf, pipe.ID);
        if (!key.empty()) keys[pipe.ID] = std::move(key);
    }
    return keys;
}

// ---- Pipe sizes ---------------------------------------------------------------------------------

namespace {

// An ID and its GERMANY ID.
struct TSize {
    int ID;
    // Kept beside ID because it cannot be computed from it: ID 1 goes with 51 or 52 and ID 4 with
    // 55 or 56, depending on the rule.
    int German;
    int Of(bool germany) const { return germany ? German : ID; }
};

// A capacity rule: the first step whose limit the capacity is below (or, for an up-to rule, not
// above) gives the size; else `last`.
struct TStep {
    float Limit;
    TSize Size;
};
// The first match wins, so the steps must be listed with rising limits. With steps {290, 2} and
// {420, 3} a capacity of 290 is not below 290 and gives 3; as an up-to rule it gives 2.
int ByCapacity(std::initializer_list<TStep> steps, TSize last, float capacity, bool germany, bool upTo = false) {
    for (const TStep& step : steps)
        if (upTo ? capacity <= step.Limit : capacity < step.Limit) return step.Size.Of(germany);
    return last.Of(germany);
}

// The number of an outdoor code of the form prefix + number + suffix ("DT-18" "RE3"), 0 for any
// other text.
int CodeNumber(std::string_view model, std::string_view prefix, std::string_view suffix) {
    // Asking for more than prefix and suffix together leaves at least one character between them,
    // which keeps the subtractions below from wrapping and makes digits[0] valid.
    if (model.size() <= prefix.size() + suffix.size() || !StartsWith(model, prefix) ||
        model.substr(model.size() - suffix.size()) != suffix)
        return 0;
    const std::string_view digits = model.substr(prefix.size(), model.size() - prefix.size() - suffix.size());
    // At most two digits and no leading zero, so "O-08RE3" is not taken for O-8, and 0 stays free
    // to mean "no such code".
    if (digits.size() > 2 || digits[0] == '0') return 0;
    int number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

// A main-pipe rule of the RE3/RV3 codes: "O-" or "DT-" codes of the series numbered `from` to
// `to` (even numbers in a range, as the catalogue has them).
struct TModelStep {
    const char* Prefix;
    int From;
    int To;
    TSize Size;
};
int ByModelNumber(std::initializer_list<TModelStep> steps, std::string_view model, std::string_view series,
                  bool germany) {
    for (const TModelStep& step : steps) {
        const int n = CodeNumber(model, step.Prefix, series);
        // The even test is left out for a step of a single number, which lets the step 5 to 5
        // match O-5. In a range an odd number matches nothing: "DT-19RE3" gives 0.
        if (n >= step.From && n <= step.To && (step.From == step.To || n % 2 == 0)) return step.Size.Of(germany);
    }
    return 0;
}

// A main-pipe rule of whole codes.
struct TCodeStep {
    // An initializer_list only refers to a temporary array, so a TCodeStep may be used within the
    // call that lists it but not be stored for later.
    std::initializer_list<const char*> Models;
    TSize Size;
};
// Compares whole codes, series suffix included. A code that is not listed gives 0, with no nearest
// match.
int ByModel(std::initializer_list<TCodeStep> steps, std::string_view model, bool germany) {
    for (const TCodeStep& step : steps)
        for (const char* code : step.Models)
            if (model == code) return step.Size.Of(germany);
    return 0;
}

// A class strictly between two whole numbers (31.5, 62.5).
bool Between(float capacity, float low, float high) {
    return capacity > low && capacity < high;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

int UnitLiquidSizeRE3RV3(float capacity, bool germany) {
    // Has no "no size" answer: a capacity of 0 also gives 2 (53), where the gas table beside it
    // gives 0.
    return capacity >= 20 && capacity <= 50 ? TSize{1, 51}.Of(germany) : TSize{2, 53}.Of(germany);
}

// The first two lines are ranges, so 45 gives 3 as well. The gaps give 0, for example 60 or 150.
int UnitGasSizeRE3(float capacity, bool germany) {
    if (capacity >= 20 && capacity <= 50) return TSize{3, 54}.Of(germany);
    if (capacity >= 62 && capacity <= 125) return TSize{4, 55}.Of(germany);
    if (capacity == 200) return TSize{5, 56}.Of(germany);
    if (capacity == 250) return TSize{6, 57}.Of(germany);
    return 0;
}

int UnitLiquidSize1B(float capacity, bool germany) {
    const float c = capacity;
    if (c == 20 || c == 25 || Between(c, 31, 32)) return TSize{1, 51}.Of(germany);
    // Differs from the line above in the German column only; the ID is 1 in both.
    if (c == 40) return TSize{1, 52}.Of(germany);
    if (c == 50 || Between(c, 62, 63) || c == 71 || c == 80 || c == 100 || c == 125) return TSize{2, 53}.Of(germany);
    if (c == 200 || c == 250) return TSize{3, 54}.Of(germany);
    return 0;
}

int UnitGasSize1B(float capacity, bool germany) {
    const float c = capacity;
    if (c == 20 || c == 25 || Between(c, 31, 32) || c == 40) return TSize{3, 54}.Of(germany);
    if (c == 50 || Between(c, 62, 63) || c == 71 || c == 80) return TSize{4, 55}.Of(germany);
    if (c == 100 || c == 125) return TSize{5, 57}.Of(germany);
    // Here 200 and 250 differ in ID, 7 and 8, but share the German 58.
    if (c == 200) return TSize{7, 58}.Of(germany);
    if (c == 250) return TSize{8, 58}.Of(germany);
    return 0;
}

int SelectLiquidSizeRE3RV3(std::string_view series, bool isMain, std::string_view model, bool isUnit, float capacity,
                           bool germany) {
    // Tested before isMain, so a pipe that ends at a unit is sized by the unit's class even if it
    // is the first pipe.
    if (isUnit) return UnitLiquidSizeRE3RV3(capacity, germany);
    const bool rv3 = series == "RV3";
    if (isMain) {
        if (!rv3 && series != "RE3") return 0;
        // O-5 is a model of RE3 only.
        if (!rv3 && CodeNumber(model, "O-", series) == 5) return TSize{2, 53}.Of(germany);
        return ByModelNumber({{"O-", 8, 10, {2, 53}},
                              {"O-", 12, 16, {3, 54}},
                              {"DT-", 18, 24, {4, 55}},
                              {"DT-", 26, 48, {5, 56}}},
                             model, series, germany);
    }
    // A step that RE3 lacks: at a capacity of 62 RV3 gives 1 and RE3 gives 2. From 63 on both use
    // the steps below.
    if (rv3 && capacity < 63) return TSize{1, 51}.Of(germany);
    // The limits belong to the next step: 289 gives 2, 290 gives 3 and 640 gives 5.
    return ByCapacity({{290, {2, 53}}, {420, {3, 54}}, {640, {4, 55}}}, {5, 56}, capacity, germany);
}

int SelectLiquidSizeRE1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany) {
    if (isUnit) return UnitLiquidSize1B(capacity, germany);
    if (isMain) return ByModel({{{"QO-5RE1HDD"}, {2, 53}}, {{"QO-8RE1HDD", "QO-10RE1HDD"}, {3, 54}}}, model, germany);
    return ByCapacity({{160, {2, 53}}}, {3, 54}, capacity, germany);
}

// Takes no isMain: the main pipe of RV1B is sized by capacity like the others. Between the first
// two steps only the German ID changes, 51 below 40 and 52 from 40 to below 50.
int SelectLiquidSizeRV1B(bool isUnit, float capacity, bool germany) {
    if (isUnit) return UnitLiquidSize1B(capacity, germany);
    return ByCapacity({{40, {1, 51}}, {50, {1, 52}}, {160, {2, 53}}}, {3, 54}, capacity, germany);
}

int SelectLiquidSizeRT1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany,
                         float firstPipeLength) {
    if (isUnit) return UnitLiquidSize1B(capacity, germany);
    if (isMain) {
        // Must stand before the list, which would answer 56 for these two models. A length of
        // exactly 40 still gets 56, and outside GERMANY the length changes nothing.
        if ((model == "DT-18RT1EDL" || model == "DT-20RT1EDL") && germany && firstPipeLength > 40) return 57;
        return ByModel({{{"DT-16RT1EDL"}, {4, 55}},
                        {{"DT-18RT1EDL", "DT-20RT1EDL"}, {5, 56}},
                        {{"DT-24RT1EDL"}, {5, 57}},
                        {{"DT-26RT1EDL", "DT-28RT1EDL", "DT-30RT1EDL"}, {6, 57}}},
                       model, germany);
    }
    return ByCapacity({{160, {2, 53}}, {330, {3, 54}}, {480, {4, 56}}}, {5, 57}, capacity, germany);
}

int SelectGasSizeRE3(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany) {
    if (isUnit) return UnitGasSizeRE3(capacity, germany);
    if (isMain)
        return ByModelNumber({{"O-", 5, 5, {4, 55}},
                              {"O-", 8, 8, {5, 56}},
                              {"O-", 10, 10, {6, 57}},
                              {"O-", 12, 16, {8, 58}},
                              {"DT-", 18, 22, {8, 58}},
                              {"DT-", 24, 34, {9, 59}},
                              {"DT-", 36, 48, {10, 60}}},
                             model, "RE3", germany);
    // The German column has a step of its own below 63.
    if (germany && capacity < 63) return 54;
    // Below 63 this gives 4 for the other countries, since only the German column splits there.
    // 200 gives 6, 290 gives 8.
    return ByCapacity({{200, {4, 55}}, {290, {6, 57}}, {640, {8, 58}}, {920, {9, 59}}}, {10, 60}, capacity, germany);
}

int SelectGasSizeRV3(bool isUnit, float capacity, bool germany) {
    if (!isUnit) return 0;
    // The final `true` makes the limits inclusive: a unit of 50 gets 3 and one of 125 gets 4. With
    // strict limits both would move up one size.
    return ByCapacity({{50, {3, 54}}, {125, {4, 55}}, {200, {5, 56}}}, {6, 57}, capacity, germany, true);
}

int SelectSuctionSizeRV3(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany) {
    // A unit pipe of RV3 takes its size from SelectGasSizeRV3, which in turn gives 0 for the other
    // pipes; the two split the question between them.
    if (isUnit) return 0;
    if (isMain)
        return ByModelNumber({{"O-", 8, 8, {5, 56}},
                              {"O-", 10, 10, {6, 57}},
                              {"O-", 12, 16, {8, 58}},
                              {"DT-", 18, 22, {8, 58}},
                              {"DT-", 24, 34, {9, 59}},
                              {"DT-", 36, 48, {10, 60}}},
                             model, "RV3", germany);
    // Unlike RE3 gas, the step below 63 holds for both columns.
    return ByCapacity({{63, {3, 54}}, {200, {4, 55}}, {290, {6, 57}}, {640, {8, 58}}, {920, {9, 59}}}, {10, 60}, capacity,
                      germany);
}

int SelectDischargeSizeRV3(std::string_view model, bool isMain, float capacity, bool germany) {
    if (isMain)
        return ByModelNumber({{"O-", 8, 8, {4, 55}},
                              {"O-", 10, 12, {5, 56}},
                              {"O-", 14, 16, {6, 57}},
                              {"DT-", 18, 20, {6, 57}},
                              {"DT-", 22, 36, {8, 58}},
                              {"DT-", 38, 48, {9, 59}}},
                             model, "RV3", germany);
    // Jumps from 3 to 5 at 200 and from 5 to 8 at 420; the skipped IDs are used for main pipes
    // only.
    return ByCapacity({{63, {2, 53}}, {200, {3, 54}}, {420, {5, 56}}}, {8, 58}, capacity, germany);
}

int SelectGasSizeRE1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany) {
    if (isUnit) return UnitGasSize1B(capacity, germany);
    if (isMain)
        return ByModel({{{"QO-5RE1HDD"}, {5, 57}}, {{"QO-8RE1HDD"}, {7, 58}}, {{"QO-10RE1HDD"}, {8, 58}}}, model, germany);
    return ByCapacity({{100, {4, 55}}, {160, {5, 57}}}, {7, 58}, capacity, germany);
}

int SelectGasSizeRV1B(bool isMain, bool isUnit, float capacity, bool germany) {
    if (isMain && !isUnit) return 0;
    // Unit pipes use these steps too, not UnitGasSize1B. From 160 on the ID is 8, where
    // SelectSuctionSizeRV1B gives 7 with the same German 58.
    return ByCapacity({{50, {3, 54}}, {100, {4, 55}}, {160, {5, 57}}}, {8, 58}, capacity, germany);
}

int SelectSuctionSizeRV1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany) {
    if (isUnit) return 0;
    if (isMain) return ByModel({{{"QO-8RV1EDL"}, {7, 58}}, {{"QO-10RV1EDL"}, {8, 58}}}, model, germany);
    return ByCapacity({{50, {3, 54}}, {100, {4, 55}}, {160, {5, 57}}}, {7, 58}, capacity, germany);
}

int SelectDischargeSizeRV1B(std::string_view model, bool isMain, float capacity, bool germany) {
    if (isMain) return ByModel({{{"QO-8RV1EDL", "QO-10RV1EDL"}, {5, 57}}}, model, germany);
    return ByCapacity({{50, {2, 53}}, {100, {3, 54}}, {160, {4, 55}}}, {5, 57}, capacity, germany);
}

int SelectGasSizeRT1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany) {
    if (isUnit) return UnitGasSize1B(capacity, germany);
    if (isMain)
        return ByModel({{{"DT-16RT1EDL", "DT-18RT1EDL", "DT-20RT1EDL"}, {9, 59}},
                        {{"DT-24RT1EDL", "DT-26RT1EDL", "DT-28RT1EDL", "DT-30RT1EDL"}, {10, 60}}},
                       model, germany);
    return ByCapacity({{100, {4, 55}}, {160, {5, 57}}, {330, {7, 58}}, {640, {9, 59}}}, {10, 60}, capacity, germany);
}

// Only RT1B reads firstPipeLength, and RV1B is asked without model or isMain.
int SelectLiquidPipeSize(std::string_view series, bool isMain, std::string_view model, bool isUnit, float capacity,
                         bool germany, float firstPipeLength) {
    if (series == "RE3" || series == "RV3") return SelectLiquidSizeRE3RV3(series, isMain, model, isUnit, capacity, germany);
    if (series == "RT1B") return SelectLiquidSizeRT1B(isMain, model, isUnit, capacity, germany, firstPipeLength);
    if (series == "RV1B") return SelectLiquidSizeRV1B(isUnit, capacity, germany);
    if (series == "RE1B") return SelectLiquidSizeRE1B(isMain, model, isUnit, capacity, germany);
    return 0;
}

int SelectGasPipeSize(std::string_view series, bool isMain, std::string_view model, bool isUnit, float capacity,
                      bool germany) {
    if (series == "RE3") return SelectGasSizeRE3(isMain, model, isUnit, capacity, germany);
    // The gas selector of RV3 answers for units only, so the other pipes must go to the suction
    // selector; otherwise they would get 0.
    if (series == "RV3")
        return isUnit ? SelectGasSizeRV3(true, capacity, germany)
                      : SelectSuctionSizeRV3(isMain, model, false, capacity, germany);
    if (series == "RT1B") return SelectGasSizeRT1B(isMain, model, isUnit, capacity, germany);
    if (series == "RV1B")
        return isUnit ? SelectGasSizeRV1B(isMain, true, capacity, germany)
                      : SelectSuctionSizeRV1B(isMain, model, false, capacity, germany);
    if (series == "RE1B") return SelectGasSizeRE1B(isMain, model, isUnit, capacity, germany);
    return 0;
}

// Sizes come back together with flags that tell a column which is given but has no matching size
// (flag set, value 0) from one the pipe does not have. Liquid needs no flag because it is set on
// each path.
TPipeColumns PipeColumns(TPipeEndKind kind, std::string_view series, std::string_view model, bool isMain,
                         bool belowHR, bool hrBelow, float capacity, bool germany, float firstPipeLength) {
    TPipeColumns columns;
    const bool isUnit = kind == TPipeEndKind::Unit;
    if (isUnit) isMain = false;
    // hrBelow counts for joint pipes only; a unit pipe takes the other branch whatever it says.
    if (kind == TPipeEndKind::HRBox || (kind == TPipeEndKind::Joint && hrBelow)) {
        const bool rv3 = series == "RV3";
        columns.Suction = rv3 ? SelectSuctionSizeRV3(isMain, model, false, capacity, germany)
                              : SelectSuctionSizeRV1B(isMain, model, false, capacity, germany);
        columns.Discharge = rv3 ? SelectDischargeSizeRV3(model, isMain, capacity, germany)
                                : SelectDischargeSizeRV1B(model, isMain, capacity, germany);
        columns.HasSuction = columns.HasDischarge = true;
    } else {
        const int gas = SelectGasPipeSize(series, isMain, model, isUnit, capacity, germany);
        // Only the column changes, not the value: an RV3 unit of 50 has size 3, stored in Suction,
        // or in Gas when the pipe lies below an HR box.
        if (!belowHR && Contains(series, "RV")) {
            columns.Suction = gas;
            columns.HasSuction = true;
        } else {
            columns.Gas = gas;
            columns.HasGas = true;
        }
    }
    columns.Liquid = SelectLiquidPipeSize(series, isMain, model, isUnit, capacity, germany, firstPipeLength);
    return columns;
}

// ---- Kits ---------------------------------------------------------------------------------------

namespace {

struct TKitStep {
    float Limit;
    const char* Kit;
};
// The same walk as ByCapacity with kit names for sizes, so here too the limits must rise.
std::string KitBy(std::initializer_list<TKitStep> steps, const char* last, float value, bool upTo = false) {
    for (const TKitStep& step : steps)
        if (upTo ? value <= step.Limit : value < step.Limit) return step.Kit;
    return last;
}

}  // namespace

std::string SelectBranchKit(bool isFirst, std::string_view series, std::string_view model, float cuSize, int hrSides,
                            bool /*pureTwoPipe*/, bool /*hrBelow*/, float capacity) {
    if (series == "RE3") {
        // The first joint goes by cuSize with inclusive limits, the others by capacity with strict
        // ones: a cuSize of 250 stays with QI-D29FL12Z, a capacity of 290 already takes
        // QI-D64FL12Z.
        if (isFirst) return KitBy({{125, "QI-D20FL12Z"}, {250, "QI-D29FL12Z"}, {550, "QI-D64FL12Z"}}, "QI-D75FL12Z", cuSize, true);
        return KitBy({{200, "QI-D20FL12Z"}, {290, "QI-D29FL12Z"}, {640, "QI-D64FL12Z"}}, "QI-D75FL12Z", capacity);
    }
    if (series == "RV3") {
        // Has no QI-D20 step, so even the smallest outdoor capacity starts at QI-D29FL32Z.
        if (isFirst) return KitBy({{250, "QI-D29FL32Z"}, {550, "QI-D64FL32Z"}}, "QI-D75FL32Z", cuSize, true);
        // Asks for exactly 2: a joint with an HR box on one side only takes the FL12Z kits below.
        if (hrSides == 2)
            return KitBy({{200, "QI-D20FL32Z"}, {290, "QI-D29FL32Z"}, {640, "QI-D64FL32Z"}}, "QI-D75FL32Z", capacity);
        // The largest joint is the three-pipe kit also without HR boxes on both sides.
        return KitBy({{200, "QI-D20FL12Z"}, {290, "QI-D29FL12Z"}, {640, "QI-D64FL12Z"}}, "QI-D75FL32Z", capacity);
    }
    if (series == "RT1B") {
        // Reads the capacity downstream, not cuSize, and the limit is strict: 500 gives
        // QI-D75FL11D.
        if (isFirst) return KitBy({{500, "QI-D40FL11D"}}, "QI-D75FL11D", capacity);
        return KitBy({{100, "QI-D11FL11D"}, {160, "QI-D18FL11D"}, {330, "QI-D37FL11D"}, {640, "QI-D40FL11D"}},
                     "QI-D75FL11D", capacity);
    }
    if (series == "RV1B") {
        if (isFirst) return hrSides == 2 ? "QI-D20FL31D" : "QI-D37FL11D";
        if (hrSides == 2) return KitBy({{160, "QI-D18FL31D"}}, "QI-D20FL31D", capacity);
        return KitBy({{160, "QI-D18FL11D"}}, "QI-D37FL11D", capacity);
    }
    if (series == "RE1B") {
        const bool small = model == "QO-5RE1HDD";
        // Stands before the isFirst test, so an outdoor model not listed here gets no kit for any
        // of its joints.
        if (!small && model != "QO-8RE1HDD" && model != "QO-10RE1HDD") return "";
        if (isFirst) return small ? "QI-D18FL11D" : "QI-D37FL11D";
        if (small) return KitBy({{100, "QI-D11FL11D"}}, "QI-D18FL11D", capacity);
        return KitBy({{160, "QI-D18FL11D"}}, "QI-D37FL11D", capacity);
    }
    return "";
}

std::string SelectHRModel(std::string_view series, float capacity, std::string_view current) {
    // The limit is strict here and inclusive below: a capacity of 100 gives the 160 box for RV1B
    // and the 100 box for the other series. RV1B has no upper limit and does not fall back to
    // `current`.
    if (series == "RV1B") return capacity < 100 ? "QI-100NB1ND" : "QI-160NB1ND";
    if (capacity <= 100) return "QI-100NB1NH";
    if (capacity <= 160) return "QI-160NB1NH";
    if (capacity <= 250) return "QI-250NB1NH";
    return std::string(current);
}

// Starts from the given kit, so a kit or port count without a rule keeps its name, though RV3 and
// RV1B still set Write. For RV3 the new names contain the same QI-D29, QI-D64 or QI-D75 as the old
// ones, so a kit already replaced can be put through again when hrBelow changes.
THeaderKit HeaderKitVariant(std::string_view series, std::string_view kit, int headerSize, bool hrBelow) {
    THeaderKit result{std::string(kit), false, false};
    if (series == "RV3") {
        result.Write = true;
        if (Contains(kit, "QI-D29"))
            result.Kit = hrBelow ? "QI-D29NL32Z" : "QI-D29NL12Z";
        else if (Contains(kit, "QI-D64"))
            result.Kit = hrBelow ? "QI-D64NL32Z" : "QI-D64NL12Z";
        else if (Contains(kit, "QI-D75")) {
            // hrBelow is not asked: this size takes the NL32Z kit either way.
            result.Kit = "QI-D75NL32Z";
            result.ThreePipe = true;
        }
    } else if (series == "RV1B") {
        result.Write = true;
        if (headerSize == 6) result.Kit = hrBelow ? "QI-D18NL31D" : "QI-D18NL11D";
        if (headerSize == 8) result.Kit = hrBelow ? "QI-D37NL31D" : "QI-D37NL11D";
    }
    return result;
}

std::optional<TMainSubSizes> MainSubPipeSizes(std::string_view model, bool germany) {
    if (!Contains(model, "RT")) return std::nullopt;
    // The order is Gas, then Liquid, the reverse of TModulePipeSizes; swapped numbers would still
    // compile.
    return germany ? TMainSubSizes{58, 54} : TMainSubSizes{8, 3};
}

}  // namespace selector
