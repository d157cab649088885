#include "selector/pipework/pipe_rules.h"

#include <algorithm>
#include <set>

#include "platform/rtl/numbers.h"

namespace selector {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The module number of a single-module code of the series ("O-8RE3" -> 8), 0 for any other code.
int ModuleNumber(std::string_view module, std::string_view series) {
    for (int number : {8, 10, 12, 14, 16})
        if (module == "O-" + std::to_string(number) + std::string(series)) return number;
    return 0;
}

std::array<std::string, 3> Split(std::string_view model, std::string_view series) {
    const std::string s(series);
    const auto single = [&](int n) { return "O-" + std::to_string(n) + s; };
    for (int n : {5, 8, 10, 12, 14, 16}) {
        if (n == 5 && s == "RV3") continue;
        if (model == single(n)) return {single(n), "", ""};
    }
    // DT-18 ... DT-48: the modules in the order of the catalogue.
    struct TSplit {
        int Number;
        int Modules[3];
    };
    static constexpr TSplit splits[] = {
        {18, {8, 10, 0}},   {20, {10, 10, 0}},  {22, {10, 12, 0}},  {24, {10, 14, 0}},  {26, {10, 16, 0}},
        {28, {12, 16, 0}},  {30, {14, 16, 0}},  {32, {16, 16, 0}},  {34, {10, 10, 14}}, {36, {10, 10, 16}},
        {38, {10, 12, 16}}, {40, {10, 14, 16}}, {42, {10, 16, 16}}, {44, {12, 16, 16}}, {46, {14, 16, 16}},
        {48, {16, 16, 16}},
    };
    for (const TSplit& split : splits) {
        if (model != "DT-" + std::to_string(split.Number) + s) continue;
        std::array<std::string, 3> modules;
        for (int i = 0; i < 3; ++i)
            if (split.Modules[i]) modules[i] = single(split.Modules[i]);
        return modules;
    }
    return {};
}

}  // namespace

bool IsGermany(std::string_view country) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!country.empty() && blank(country.front())) country.remove_prefix(1);
    while (!country.empty() && blank(country.back())) country.remove_suffix(1);
    constexpr std::string_view germany = "GERMANY";
    if (country.size() != germany.size()) return false;
    for (size_t i = 0; i < germany.size(); ++i) {
        const char c = country[i] >= 'a' && country[i] <= 'z' ? static_cast<char>(country[i] - 'a' + 'A') : country[i];
        if (c != germany[i]) return false;
    }
    return true;
}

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
    if (!valid) number = 1;
    return number > 33 ? 3 : 2;
}

std::array<std::string, 3> SplitOutdoorModel(std::string_view model) {
    if (model.size() >= 3 && model.substr(model.size() - 3) == "RE3") return Split(model, "RE3");
    if (model.size() >= 3 && model.substr(model.size() - 3) == "RV3") return Split(model, "RV3");
    return {};
}

TModulePipeSizes GetModulePipeSizesRE3(std::string_view module, std::string_view country) {
    const bool germany = IsGermany(country);
    if (module == "O-8RE3") return germany ? TModulePipeSizes{53, 56} : TModulePipeSizes{2, 5};
    if (module == "O-10RE3") return germany ? TModulePipeSizes{53, 57} : TModulePipeSizes{2, 6};
    return germany ? TModulePipeSizes{54, 58} : TModulePipeSizes{3, 8};
}

TModulePipeSizes GetModulePipeSizesRV3(std::string_view module, std::string_view country) {
    const bool germany = IsGermany(country);
    const auto sizes = [](int liquid, int suction, int discharge) { return TModulePipeSizes{liquid, 0, suction, discharge}; };
    if (module == "O-8RV3") return germany ? sizes(53, 56, 55) : sizes(2, 5, 4);
    if (module == "O-10RV3") return germany ? sizes(53, 57, 56) : sizes(2, 6, 5);
    if (module == "O-12RV3") return germany ? sizes(54, 58, 56) : sizes(3, 8, 5);
    return germany ? sizes(54, 58, 57) : sizes(3, 8, 6);
}

int SumModuleCapacityRE3(std::string_view module1, std::string_view module2) {
    return ModuleNumber(module1, "RE3") + ModuleNumber(module2, "RE3");
}

int SumModuleCapacityRV3(std::string_view module1, std::string_view module2) {
    return ModuleNumber(module1, "RV3") + ModuleNumber(module2, "RV3");
}

TModulePipeSizes CommonModulePipeSizesRE3(int capacity, std::string_view country) {
    const bool germany = IsGermany(country);
    if (capacity <= 22) return germany ? TModulePipeSizes{55, 58} : TModulePipeSizes{4, 8};
    if (capacity == 24) return germany ? TModulePipeSizes{55, 59} : TModulePipeSizes{4, 9};
    return germany ? TModulePipeSizes{56, 59} : TModulePipeSizes{5, 9};
}

TModulePipeSizes CommonModulePipeSizesRV3(int capacity, std::string_view country) {
    const bool germany = IsGermany(country);
    const auto sizes = [](int liquid, int suction, int discharge) { return TModulePipeSizes{liquid, 0, suction, discharge}; };
    if (capacity <= 18) return germany ? sizes(55, 58, 57) : sizes(4, 8, 6);
    if (capacity <= 22) return germany ? sizes(55, 58, 58) : sizes(4, 8, 8);
    if (capacity == 24) return germany ? sizes(55, 59, 58) : sizes(4, 9, 8);
    return germany ? sizes(56, 59, 58) : sizes(5, 9, 8);
}

double DefaultPipeLength(std::string_view text) {
    long double value = 0;
    if (!rtl::TryStrToFloat(text, value)) return 3.0;
    return static_cast<double>(value);
}

std::map<int, std::string> PipeEndKeys(const std::vector<TPipeEnd>& pipes, const std::vector<TJointEnd>& joints) {
    std::map<int, const TPipeEnd*> pipeByID;
    for (const TPipeEnd& pipe : pipes) pipeByID[pipe.ID] = &pipe;
    std::map<int, int> itemPipeOfJoint;
    for (const TJointEnd& joint : joints) itemPipeOfJoint[joint.ID] = joint.Child2;
    // The key of a pipe by its end; `seen` ends a loop of joints from a damaged project.
    std::set<int> seen;
    const auto keyOf = [&](auto& self, int pipeID) -> std::string {
        const auto pipe = pipeByID.find(pipeID);
        if (pipe == pipeByID.end() || !seen.insert(pipeID).second) return "";
        const TPipeEnd& end = *pipe->second;
        switch (end.ChildType) {
            case 1:
            case 3:
            case 4:
                return std::to_string(end.ChildType) + ":" + std::to_string(end.Child);
            case 2: {
                const auto joint = itemPipeOfJoint.find(end.Child);
                if (joint == itemPipeOfJoint.end()) return "";
                const std::string item = self(self, joint->second);
                return item.empty() ? "" : "joint:" + item;
            }
            default:
                return "";
        }
    };
    std::map<int, std::string> keys;
    if (pipes.empty()) return keys;
    const int first = std::min_element(pipes.begin(), pipes.end(), [](const TPipeEnd& a, const TPipeEnd& b) {
                          return a.ID < b.ID;
                      })->ID;
    for (const TPipeEnd& pipe : pipes) {
        seen.clear();
        std::string key = pipe.ID == first ? "main" : keyOf(keyOf, pipe.ID);
        if (!key.empty()) keys[pipe.ID] = std::move(key);
    }
    return keys;
}

}  // namespace selector
