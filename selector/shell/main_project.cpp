// The main window's project family: a blank project, and leaving the current one (saving it
// when the user asks).
#include <cmath>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

void DeleteAllRows(db::TDataSet& dataSet) {
    if (!dataSet.Active()) return;
    dataSet.First();
    while (!dataSet.IsEmpty()) dataSet.Delete();
}

}  // namespace

bool TfrmMain::ConfirmSaveChanges() {
    if (!FModified) return true;
    switch (TranslatedMessageDlg(*this, 9, mtConfirmation, mbYes | mbNo | mbCancel, 0, "", "")) {
        case mrYes:
            // A cancelled dialog or a failed write keeps the project.
            return SaveProject(FUntitled);
        case mrNo:
            return true;
        default:
            return false;
    }
}

void TfrmMain::NewProject() {
    if (!ConfirmSaveChanges()) return;
    db::TDataSet* const shown[] = {dbiSystem, dbiUnits,  dbiPipe,        dbiBranchPipe,   dbiBranch,
                                   dbiHR,     dbiHeader, dbiBranchItems, tbProjectHeader, tbProjectSummary};
    for (db::TDataSet* dataSet : shown) dataSet->DisableControls();
    struct TEnable {
        db::TDataSet* const (&DataSets)[10];
        ~TEnable() {
            for (db::TDataSet* dataSet : DataSets) dataSet->EnableControls();
        }
    } enable{shown};

    for (const char* statement : {"DELETE FROM unit", "DELETE FROM pipe", "DELETE FROM branchpipe"})
        NewQuery({statement})->ExecSQL();
    FProjectFileName.clear();
    FProjectDir.clear();
    View().SetCaption(GetTranslatedText(26));
    for (db::TDataSet* dataSet : {static_cast<db::TDataSet*>(dbiSystem), static_cast<db::TDataSet*>(dbiHR),
                                  static_cast<db::TDataSet*>(dbiBranch), static_cast<db::TDataSet*>(dbiBranchItems),
                                  static_cast<db::TDataSet*>(dbiHeader), static_cast<db::TDataSet*>(tbProjectHeader),
                                  static_cast<db::TDataSet*>(tbProjectSummary)})
        DeleteAllRows(*dataSet);

    if (dbiSystem->Active()) {
        dbiSystem->Append();
        dbiSystem->FieldByName("systemName")->SetAsString("System 1");
        dbiSystem->Post();
    }

    if (tbProjectHeader->Active()) {
        const auto whole = [](const std::string& text) {
            int32_t value = 0;
            return rtl::TryStrToInt(text, value) ? value : 0;
        };
        const double markUp = NumberOfText(FDefMarkup).value_or(0.0);
        tbProjectHeader->Append();
        tbProjectHeader->FieldByName("discount1")->SetAsFloat(whole(FDefDiscount));
        tbProjectHeader->FieldByName("discount2")->SetAsFloat(whole(FDefDiscount2));
        tbProjectHeader->FieldByName("Title")->SetAsString(GetTranslatedText(29));
        // Date fields hold the engine's day numbers (0001-01-01 is day 1).
        tbProjectHeader->FieldByName("ProjectDate")->SetAsInteger(static_cast<int64_t>(std::floor(rtl::Now())) + rtl::kDateDelta);
        tbProjectHeader->FieldByName("MarkUp")->SetAsFloat(markUp);
        tbProjectHeader->Post();
    }

    // The Pipework page still holds the last project's structure, diagram and kit list: all three
    // go, whatever the system table's events rebuilt while the rows were replaced.
    FTreeChanged = true;
    FDiagramChanged = true;
    BuildKitListQuery();
    FUntitled = true;
    FModified = false;
    BuildProjectSummary();
    View().ShowPage("tabSheetIndoor");
    HidePropertyPanels();
}

}  // namespace selector
