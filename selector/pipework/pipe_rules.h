// Rules of the pipework that need no tables: the country test of the size rules, the outdoor
// models' modules and the sizes of the pipes between them, and the default pipe length.
#pragma once

#include <array>
#include <map>
#include <optional>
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

// ---- Pipe sizes, branch kits, HR boxes and header kits ---------------------------------------
// Sizes are pipeSizes IDs, 0 for no size; `germany` is IsGermany of the installation's country
// (its IDs run from 51 to 60). Capacities are on the scale of kesmain.UnitSize; "below N" is
// strictly less than N. isUnit: the pipe ends at an indoor unit and `capacity` is that unit's
// (the unit-class table answers, isMain is not read); isMain: the first pipe of the system, sized
// by the outdoor model; else the capacity downstream decides.

// The unit-class tables (exact class values; 31.5 and 62.5 are the classes between 31 and 32,
// 62 and 63; any value not listed gives 0, but the RE3/RV3 liquid table gives 2 for every class
// outside 20 to 50).
int UnitLiquidSizeRE3RV3(float capacity, bool germany);
int UnitGasSizeRE3(float capacity, bool germany);
int UnitLiquidSize1B(float capacity, bool germany);
int UnitGasSize1B(float capacity, bool germany);

// Liquid. RE3 and RV3 share one selector whose main-pipe list is the series' own.
int SelectLiquidSizeRE3RV3(std::string_view series, bool isMain, std::string_view model, bool isUnit, float capacity,
                           bool germany);
int SelectLiquidSizeRE1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany);
int SelectLiquidSizeRV1B(bool isUnit, float capacity, bool germany);
// In GERMANY DT-18RT1EDL and DT-20RT1EDL take a larger main pipe when the first pipe of the
// system is longer than 40 m.
int SelectLiquidSizeRT1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany,
                         float firstPipeLength);
// Gas, suction and discharge.
int SelectGasSizeRE3(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany);
int SelectGasSizeRV3(bool isUnit, float capacity, bool germany);
int SelectSuctionSizeRV3(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany);
int SelectDischargeSizeRV3(std::string_view model, bool isMain, float capacity, bool germany);
int SelectGasSizeRE1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany);
int SelectGasSizeRV1B(bool isMain, bool isUnit, float capacity, bool germany);
int SelectSuctionSizeRV1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany);
int SelectDischargeSizeRV1B(std::string_view model, bool isMain, float capacity, bool germany);
int SelectGasSizeRT1B(bool isMain, std::string_view model, bool isUnit, float capacity, bool germany);

// The dispatchers by series (RE3, RV3, RE1B, RV1B, RT1B; any other series gives 0). The gas one
// asks the suction selector of RV3 and RV1B for every pipe that does not end at a unit.
int SelectLiquidPipeSize(std::string_view series, bool isMain, std::string_view model, bool isUnit, float capacity,
                         bool germany, float firstPipeLength);
int SelectGasPipeSize(std::string_view series, bool isMain, std::string_view model, bool isUnit, float capacity,
                      bool germany);

// What a pipe of the network is sized as.
enum class TPipeEndKind {
    Unit,    // ends at an indoor unit: capacity is the unit's
    Joint,   // ends at a branch joint or a header: capacity is the one downstream
    HRBox,   // ends at an HR box: always the three pipes
};
// The columns one pipe gets. Unit pipe: the gas dispatcher's value (isUnit) goes to Suction when
// the series is a heat-recovery one ("RV" in its code) and the pipe is not below an HR box, else
// to Gas. Joint pipe: with an HR box below (or into an HR box) the three pipes, Suction and
// Discharge by the series' own selectors (RV3's, else RV1B's); without, Suction or Gas as for a
// unit pipe but with isUnit false. Liquid always. A column the pipe does not get stays 0 here and
// is not written.
struct TPipeColumns {
    int Liquid = 0;
    int Gas = 0;
    int Suction = 0;
    int Discharge = 0;
    bool HasGas = false;
    bool HasSuction = false;
    bool HasDischarge = false;
    bool operator==(const TPipeColumns&) const = default;
};
TPipeColumns PipeColumns(TPipeEndKind kind, std::string_view series, std::string_view model, bool isMain,
                         bool belowHR, bool hrBelow, float capacity, bool germany, float firstPipeLength);

// The kit of a branch joint: isFirst for the joint at the end of the main pipe (chosen by the
// outdoor capacity cuSize, or for RE1B by the outdoor model), else by the capacity downstream;
// hrSides is how many of its two sides lead to an HR box. pureTwoPipe and hrBelow are part of the
// question but no rule reads them. Empty for any other series or RE1B outdoor model.
std::string SelectBranchKit(bool isFirst, std::string_view series, std::string_view model, float cuSize, int hrSides,
                            bool pureTwoPipe, bool hrBelow, float capacity);

// The model of an HR box by the capacity below it: RV1B QI-100NB1ND below 100, else QI-160NB1ND;
// any other series QI-100NB1NH up to 100, QI-160NB1NH up to 160, QI-250NB1NH up to 250, above that
// `current` unchanged.
std::string SelectHRModel(std::string_view series, float capacity, std::string_view current);

// The variant of a header kit. RV3: a kit containing QI-D29 or QI-D64 becomes its NL32Z kit with
// an HR box below, its NL12Z kit without; one containing QI-D75 becomes QI-D75NL32Z and makes the
// pipes above it three-pipe (ThreePipe). RV1B: 6 ports give QI-D18NL31D or QI-D18NL11D, 8 ports
// QI-D37NL31D or QI-D37NL11D, by the same question. Write: the row is posted (RV3 and RV1B);
// every other series keeps its kit and row.
struct THeaderKit {
    std::string Kit;
    bool Write = false;
    bool ThreePipe = false;
    bool operator==(const THeaderKit&) const = default;
};
THeaderKit HeaderKitVariant(std::string_view series, std::string_view kit, int headerSize, bool hrBelow);

// The main-sub pipe of an RT1B system (an outdoor code containing "RT"): gas 8 and liquid 3
// (GERMANY 58 and 54); none for every other model.
struct TMainSubSizes {
    int Gas = 0;
    int Liquid = 0;
    bool operator==(const TMainSubSizes&) const = default;
};
std::optional<TMainSubSizes> MainSubPipeSizes(std::string_view model, bool germany);

}  // namespace selector
