/*
 * Works out the refrigerant charge from model codes and liquid sizes, and writes the query that
 * supplies the lengths. The query gives one length per system and liquid size, the factor per
 * metre turns it into kilograms, and the correction is a separate amount per model. Nothing is
 * kept between calls.
 */
#include "selector/pipework/charge_rules.h"

#include "selector/pipework/pipe_rules.h"

namespace selector {

namespace {

bool ContainsText(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

struct TChargeFactor {
    int Size;
    float Series3;  // RE3 and RV3 models
    float Other;
};

constexpr TChargeFactor kChargeFactors[] = {
    {1, 0.022f, 0.023f}, {2, 0.054f, 0.06f},   {3, 0.11f, 0.12f},   {4, 0.17f, 0.19f},  {5, 0.25f, 0.28f},
    {6, 0.35f, 0.39f},   {51, 0.022f, 0.016f}, {52, 0.0f, 0.036f},  {53, 0.054f, 0.06f}, {54, 0.11f, 0.1f},
    {55, 0.17f, 0.19f},  {56, 0.25f, 0.245f},  {57, 0.35f, 0.38f},
};

}  // namespace

float ChargePerMetre(int liquidSize, std::string_view model) {
    const bool series3 = ContainsText(model, "RE3") || ContainsText(model, "RV3");
    float factor = 0;
    // Each size stands once in the table, so at most one row matches; an unlisted size leaves 0.
    for (const TChargeFactor& row : kChargeFactors)
        if (row.Size == liquidSize) factor = series3 ? row.Series3 : row.Other;
    // Size 3 under an RV3 code gives 0.11 * 1.15 = 0.1265 kg per metre.
    if (ContainsText(model, "RV3")) factor = static_cast<float>(static_cast<double>(factor) * 1.15);
    return factor;
}

double ChargeCorrection(std::string_view model) {
    // The whole code must match, so a longer code that merely contains one of these gets no
    // correction.
    for (int size = 18; size <= 48; size += 2)
        if (model == "DT-" + std::to_string(size) + "RE3") return size <= 32 ? -3.0 : -6.0;
    if (model == "DT-30RT1EDL") return 0.4;
    if (model == "DT-26RT1EDL") return 0.6;
    if (model == "DT-20RT1EDL") return 0.8;
    return 0;
}

std::vector<std::string> RefrigerantQueryLines(const std::vector<TChargeSystem>& systems) {
    std::vector<std::string> lines = {
        "SELECT system.CUModelNo, systemName, system.ID AS systemID, liquid AS liquidPipeSize, SUM(pipe.Length) AS "
        "totalLength",
        "FROM pipe LEFT JOIN system ON (pipe.System=system.ID)", "WHERE liquid>0"};
    for (const TChargeSystem& system : systems) {
        if (system.SystemType != "RE3" && system.SystemType != "RV3") continue;
        // Systems of one module must be skipped: their ordinary pipes are numbered from 1. With
        // two modules that numbering starts at 3, with three at 5, so the labels excluded below
        // are the module pipes' alone.
        const int modules = GetOutdoorModuleCount(system.CUModelNo);
        if (modules < 2) continue;
        std::string labels;
        for (int label = 1; label <= (modules == 2 ? 2 : 4); ++label)
            labels += (label > 1 ? " OR Label=\"" : "Label=\"") + std::to_string(label) + "\"";
        lines.push_back("AND NOT (pipe.System=" + std::to_string(system.ID) + " AND (" + labels + "))");
    }
    lines.push_back("GROUP BY systemID, liquidPipeSize");
    lines.push_back("ORDER BY systemID");
    return lines;
}

}  // namespace selector
