// Rules of the pipework that need no tables: the country test of the size rules, the outdoor
// models' modules and the sizes of the pipes between them, and the default pipe length.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace selector {

// True for the country whose pipe sizes take their own IDs (51 to 60): "GERMANY", compared on
// the trimmed, ASCII upper-cased text. Every size rule asks this.
bool IsGermany(std::string_view country);

// Modules of an outdoor model: 1 for a single-module model ("O..." or any code not beginning with
// "DT"); else the number at positions 4 and 5 gives 3 modules above 33, 2 otherwise.
int GetOutdoorModuleCount(std::string_view model);

// The module models of a two- or three-module RE3 or RV3 outdoor model, a single-module model
// itself in the first place; three empty texts for every other code.
std::array<std::string, 3> SplitOutdoorModel(std::string_view model);

// The sizes (pipeSizes IDs, 0 for a column the series does not use) of a module pipe.
struct TModulePipeSizes {
    int Liquid = 0;
    int Gas = 0;
    int Suction = 0;
    int Discharge = 0;
    bool operator==(const TModulePipeSizes&) const = default;
};

// The pipe from one module: RE3 fills Liquid and Gas, RV3 Liquid, Suction and Discharge.
TModulePipeSizes GetModulePipeSizesRE3(std::string_view module, std::string_view country);
TModulePipeSizes GetModulePipeSizesRV3(std::string_view module, std::string_view country);

// The summed capacity of two modules (O-8 counts 8 ... O-16 16; any other code 0).
int SumModuleCapacityRE3(std::string_view module1, std::string_view module2);
int SumModuleCapacityRV3(std::string_view module1, std::string_view module2);

// The common pipe of modules 2 and 3 of a three-module unit, by their summed capacity.
TModulePipeSizes CommonModulePipeSizesRE3(int capacity, std::string_view country);
TModulePipeSizes CommonModulePipeSizesRV3(int capacity, std::string_view country);

// The length of a generated pipe from the settings' text: its number ('.' the decimal
// separator), 3.0 when the text is no number.
double DefaultPipeLength(std::string_view text);

// What the length a user typed is kept by across a regeneration: the end a pipe runs to. A pipe
// row's end (0 for null) and a joint's pipe towards its item.
struct TPipeEnd {
    int ID = 0;
    int ChildType = 0;
    int Child = 0;
};
struct TJointEnd {
    int ID = 0;
    int Child2 = 0;
};
// The key of every pipe that has one, by pipe ID: "main" for the first pipe (lowest ID); "1:",
// "3:" or "4:" and the ID for a pipe ending at a unit, HR box or header; "joint:" and the key of
// the joint's pipe towards its item for a pipe ending at a joint. A pipe ending nowhere (module
// pipes, a joint whose item pipe has no key, a loop of joints) has none.
std::map<int, std::string> PipeEndKeys(const std::vector<TPipeEnd>& pipes, const std::vector<TJointEnd>& joints);

}  // namespace selector
