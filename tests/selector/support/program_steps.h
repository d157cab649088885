// The main window's steps as the tests see them: each is told by the first statement it runs, so a
// test records which steps ran, in which order, without hooks in the program.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "selector/shell/main_window.h"

namespace selector::testing {

// The step whose first statement `sql` is; empty when it starts none.
inline std::string_view StepOfStatement(std::string_view sql) {
    struct TFirst {
        std::string_view Start;
        std::string_view Step;
    };
    static constexpr TFirst kFirst[] = {
        {"SELECT ID FROM branch WHERE system=", "RebuildStructureTree"},
        {"DELETE FROM pipe WHERE system=", "GeneratePipeRows"},
        {"SELECT unit.id,unit.unit,kesmain.unitsize FROM unit", "RecalculateSystemPipework"},
        // The charge query's text, made as it opens.
        {"SELECT ID, systemType, CUModelNo FROM system", "ReopenRefrigerantQuery"},
        {"SELECT ID, label, pipe.Length AS pipeLength FROM pipe WHERE system=", "RefreshDiagramAndLimits"},
        {"SELECT height AS h FROM unit WHERE system=", "CheckHeightLimits"},
        {"SELECT Count(unit.ID) AS unitCount", "FilterOutdoorCandidates"},
        {"SELECT Count(unit) AS qty", "BuildProjectSummary"},
    };
    for (const TFirst& first : kFirst)
        if (sql.starts_with(first.Start)) return first.Step;
    // The kit list's union, whatever its item type texts.
    if (sql.starts_with("SELECT CAST(") && sql.find(" AS ItemType,") != std::string_view::npos) return "BuildKitListQuery";
    return {};
}

// Appends the step `sql` starts to `steps` when it is one of `watched`; the pipe rows' generation
// and the recalculation read " recalculating" after their name while `main` recalculates.
inline void RecordStep(std::vector<std::string>& steps, std::string_view sql, const TfrmMain& main,
                       std::initializer_list<std::string_view> watched) {
    const std::string_view step = StepOfStatement(sql);
    if (step.empty()) return;
    for (std::string_view name : watched) {
        if (name != step) continue;
        const bool marked = step == "GeneratePipeRows" || step == "RecalculateSystemPipework";
        steps.push_back(std::string(step) + (marked && main.FRecalculating ? " recalculating" : ""));
        return;
    }
}

}  // namespace selector::testing
