// The main window's project file family: writing and reading the .vrf file, copying its blocks
// into the Data folder's tables, and the File commands Open, Save and Save As.
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/shell/project_file.h"

namespace selector {

namespace {

bool IsFolder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder of a path without its trailing '/', and the name after it.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithoutTrailingSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// Controls of the datasets disabled for a scope, enabled again on the way out (also on error).
class TControlsDisabled {
public:
    explicit TControlsDisabled(std::vector<db::TDataSet*> dataSets) : DataSets(std::move(dataSets)) {
        for (db::TDataSet* dataSet : DataSets) dataSet->DisableControls();
    }
    ~TControlsDisabled() {
        for (db::TDataSet* dataSet : DataSets) dataSet->EnableControls();
    }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

private:
    std::vector<db::TDataSet*> DataSets;
};

// A flag set for a scope, cleared on the way out (also on error).
class TFlagScope {
public:
    explicit TFlagScope(bool& flag) : Flag(flag) { Flag = true; }
    ~TFlagScope() { Flag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& Flag;
};

void PostPending(db::TDataSet* dataSet) {
    if (dataSet->State() == db::dsEdit || dataSet->State() == db::dsInsert) dataSet->Post();
}

}  // namespace

// ---- Writing -------------------------------------------------------------------------------------

void TfrmMain::WriteProjectFile(const std::string& path) {
    // The window's components of these tables may show one system; these show every row.
    const auto allRows = [this](const char* tableName) {
        auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
        table->SetSessionName("kesSession");
        table->SetDatabaseName(DataFolder());
        table->SetTableName(tableName);
        return table;
    };
    const std::unique_ptr<kavori::TKAVORITable> units = allRows("unit");
    const std::unique_ptr<kavori::TKAVORITable> pipes = allRows("pipe");
    const std::unique_ptr<kavori::TKAVORITable> branchPipes = allRows("branchPipe");
    {
        TFlagScope saving(FSaving);
        TControlsDisabled disabled({dbiSystem, dbiUnits, dbiPipe, dbiBranchPipe, dbiBranch, dbiHR, dbiHeader,
                                    dbiBranchItems, tbProjectHeader, tbProjectSummary});
        units->Open();
        pipes->Open();
        branchPipes->Open();
        const std::pair<db::TdxMemData*, kavori::TKAVORITable*> copies[] = {
            {tbSystem, dbiSystem}, {tbUnits, units.get()}, {tbPipe, pipes.get()}, {tbBranchPipe, branchPipes.get()},
            {tbBranch, dbiBranch}, {tbHR, dbiHR},          {tbHeader, dbiHeader}, {tbBranchItems, dbiBranchItems}};
        for (const auto& [block, table] : copies) block->CopyFromDataSet(table);

        TVrfHeader header = FProjectHeader;
        const std::string bytes =
            BuildVrfFile(header, {tbUnits, tbSystem, tbPipe, tbBranchPipe, tbBranch, tbHR, tbHeader, tbBranchItems,
                                  tbProjectHeader, tbProjectSummary});
        WriteFileAtomically(path, bytes, FailProjectWriteAfter);
        FProjectHeader = header;
    }
    FUntitled = false;
    FModified = false;
    FProjectFileName = NameOf(path);
    FProjectDir = FolderOf(path);
    SetProjectCaption();
}

void TfrmMain::SetProjectCaption() {
    std::string title;
    if (tbProjectHeader->Active() && !tbProjectHeader->IsEmpty()) title = tbProjectHeader->FieldByName("Title")->AsString();
    View().SetCaption(GetTranslatedText(26) + " - " + title + " (" + PathText(FProjectFileName) + ")");
}

// ---- Reading -------------------------------------------------------------------------------------

bool TfrmMain::ReadProjectFile(const std::string& path) {
    const std::string bytes = ReadVrfFileBytes(path);
    TControlsDisabled disabled({tbUnits, tbSystem, tbPipe, tbBranchPipe, tbBranch, tbHR, tbHeader, tbBranchItems,
                                tbProjectHeader, tbProjectSummary});
    const TVrfFile file = ReadVrfTables(bytes, {tbUnits, tbSystem, tbPipe, tbBranchPipe, tbBranch, tbHR, tbHeader,
                                                tbBranchItems, tbProjectHeader, tbProjectSummary});
    if (!file.Readable) {
        TranslatedMessageDlg(*this, 6, mtError, mbOK, 0, "FILEVERSION=" + rtl::IntToStr(file.Header.Version), "");
        return false;
    }
    FProjectHeader = file.Header;
    return true;
}

void TfrmMain::ReplaceTableRows(db::TdxMemData& memTable, kavori::TKAVORITable& table) {
    table.SetSuppressAutoInc(true);
    struct TRestore {
        kavori::TKAVORITable& Table;
        ~TRestore() { Table.SetSuppressAutoInc(false); }
    } restore{table};
    TControlsDisabled disabled({&table});
    TControlsDisabled memDisabled({&memTable});

    // Only the difference is written: a row of the table whose ID the block holds with the same
    // values stays, one with other values is changed in place, the others go, and the block's
    // rows the table lacks are added. The table ends as if emptied and filled from the block.
    const int count = table.FieldCount();
    std::vector<db::TField*> fields(static_cast<size_t>(count));
    std::vector<const db::TField*> from(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        fields[i] = table.Fields(i);
        if (fields[i]->FieldKind == db::fkData) from[i] = memTable.FindField(fields[i]->FieldName);
    }
    db::TField* const id = table.FieldByName("ID");
    // What a new row holds before the block's values go in (the table's defaults, if any).
    std::vector<db::Variant> blank(static_cast<size_t>(count));
    table.Append();
    for (int i = 0; i < count; ++i)
        if (fields[i]->FieldKind == db::fkData) blank[i] = fields[i]->AsVariant();
    table.Cancel();

    // The block's rows as the table would hold them: those with an ID in ID order, the others
    // (added as they come) apart.
    struct TRow {
        int64_t ID = 0;
        std::vector<db::Variant> Values;
    };
    std::vector<TRow> rows;
    std::vector<TRow> withoutID;
    if (memTable.Active()) {
        const db::TField* const fromID = memTable.FindField("ID");
        for (memTable.First(); !memTable.Eof(); memTable.Next()) {
            TRow row{0, blank};
            for (int i = 0; i < count; ++i)
                if (from[i] != nullptr && !from[i]->IsNull()) row.Values[i] = from[i]->AsVariant();
            if (fromID != nullptr && !fromID->IsNull()) {
                row.ID = fromID->AsInteger();
                rows.push_back(std::move(row));
            } else {
                withoutID.push_back(std::move(row));
            }
        }
        memTable.First();
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.ID < b.ID; });

    // The table in ID order beside the block's rows: a row of each ID is matched once (a second
    // row of one ID is added, and refused like any duplicate).
    std::vector<const TRow*> added;
    auto next = rows.begin();
    table.First();
    while (!table.Eof()) {
        const int64_t current = id->AsInteger();
        for (; next != rows.end() && next->ID < current; ++next) added.push_back(&*next);
        if (next == rows.end() || next->ID != current) {
            table.Delete();
            // The last row gone, the table stands on the row before it: the walk is over.
            if (!table.Eof() && id->AsInteger() < current) break;
            continue;
        }
        const TRow& row = *next++;
        bool same = true;
        for (int i = 0; i < count && same; ++i)
            if (fields[i]->FieldKind == db::fkData) same = fields[i]->AsVariant() == row.Values[i];
        if (!same) {
            table.Edit();
            for (int i = 0; i < count; ++i)
                if (fields[i]->FieldKind == db::fkData && fields[i] != id) fields[i]->SetAsVariant(row.Values[i]);
            table.Post();
        }
        table.Next();
    }
    for (; next != rows.end(); ++next) added.push_back(&*next);
    for (const TRow& row : withoutID) added.push_back(&row);
    for (const TRow* row : added) {
        table.Append();
        for (int i = 0; i < count; ++i)
            if (fields[i]->FieldKind == db::fkData) fields[i]->SetAsVariant(row->Values[i]);
        table.Post();
    }
}

void TfrmMain::CopyMemTablesToDatabase() {
    const std::pair<db::TdxMemData*, const char*> copies[] = {
        {tbSystem, "system"}, {tbUnits, "unit"},   {tbPipe, "pipe"},     {tbBranchPipe, "branchPipe"},
        {tbBranch, "branch"}, {tbHR, "HR"},        {tbHeader, "header"}, {tbBranchItems, "branchItems"}};
    // The window's components of these tables (grids and property panels alike) let go of them
    // for the copy (they are opened again afterwards, also on error), so that the copy may hold
    // each table alone: a table held alone is written without a lock per row. A table someone
    // else holds open is written shared.
    std::vector<kavori::TKAVORITable*> reopen;
    for (db::TComponent* component : Components()) {
        auto* table = dynamic_cast<kavori::TKAVORITable*>(component);
        if (table == nullptr || !table->Active()) continue;
        const bool copied = std::any_of(std::begin(copies), std::end(copies), [table](const auto& copy) {
            return db::SameText(table->TableName(), copy.second);
        });
        if (!copied) continue;
        table->Close();
        reopen.push_back(table);
    }
    // The charge query reads pipe and system: its prepared statement holds them open as well.
    const bool chargeOpen = qryRefrig->Active();
    qryRefrig->Close();
    qryRefrig->UnPrepare();
    ReleasePipeworkStatements();
    struct TReopen {
        const std::vector<kavori::TKAVORITable*>& Tables;
        kavori::TKAVORIQuery* Charge;
        bool ChargeOpen;
        ~TReopen() {
            for (kavori::TKAVORITable* table : Tables) try {
                    table->Open();
                } catch (const std::exception&) {
                    // Shown closed; the next refresh of the window tries again.
                }
            if (ChargeOpen) try {
                    Charge->Open();
                } catch (const std::exception&) {
                    // Likewise.
                }
        }
    } reopenAfter{reopen, qryRefrig, chargeOpen};

    std::vector<std::unique_ptr<kavori::TKAVORITable>> tables;
    for (const auto& [block, tableName] : copies) {
        auto table = std::make_unique<kavori::TKAVORITable>(nullptr);
        table->SetSessionName("kesSession");
        table->SetDatabaseName(DataFolder());
        table->SetTableName(tableName);
        table->SetExclusive(true);
        try {
            table->Open();
        } catch (const std::exception&) {
            table->SetExclusive(false);
            table->Open();
        }
        tables.push_back(std::move(table));
    }
    // One transaction: a copy failing part way leaves the tables as they were.
    kavori::TKAVORIDatabase* database = tables.front()->Database();
    const bool own = !database->InTransaction();
    if (own) database->StartTransaction();
    try {
        for (size_t i = 0; i < tables.size(); ++i) ReplaceTableRows(*copies[i].first, *tables[i]);
        if (own) database->Commit();
    } catch (...) {
        if (own && database->InTransaction()) database->Rollback();
        throw;
    }
}

// ---- Commands ------------------------------------------------------------------------------------

std::string TfrmMain::ProjectFileFilter() {
    return GetTranslatedText(11) + " (*.vrf *.VRF)|*.vrf;*.VRF";
}

void TfrmMain::OpenProject(const std::string& fileName) {
    if (!ConfirmSaveChanges()) return;
    std::string path = fileName;
    if (path.empty() || !IsFile(path)) {
        TFileDialog dialog;
        dialog.Filter = ProjectFileFilter();
        dialog.DefaultExt = "vrf";
        dialog.InitialDir = ProgramFolder() + "projects";
        path = View().OpenFileDialog(dialog) ? dialog.FileName : std::string();
    }

    FLoading = true;
    Screen.SetCursor(TCursor::crHourGlass);
    const auto finish = [this] {
        FLoading = false;
        UpdateRefrigerantSelection();
        Screen.SetCursor(TCursor::crDefault);
    };
    // The read loads the window's own header and summary and takes the file's header before the
    // copy into the database, which may still refuse the file: they are given back then.
    struct TKept {
        db::TdxMemData* Table;
        bool Active;
        std::string Block;
    };
    std::vector<TKept> kept;
    for (db::TdxMemData* table : {tbProjectHeader, tbProjectSummary})
        kept.push_back({table, table->Active(), SaveMemDataToStream(*table)});
    const TVrfHeader keptHeader = FProjectHeader;
    const auto copy = [&] {
        try {
            CopyMemTablesToDatabase();
        } catch (...) {
            FProjectHeader = keptHeader;
            for (const TKept& table : kept) {
                LoadMemDataFromStream(*table.Table, table.Block);
                if (!table.Active) table.Table->Close();
            }
            throw;
        }
    };
    try {
        if (!path.empty() && ReadProjectFile(path)) {
            copy();
            // A file without the details row (damaged, or written elsewhere) gets an empty one, so
            // that the details can be typed in.
            if (tbProjectHeader->Active() && tbProjectHeader->IsEmpty()) {
                tbProjectHeader->Append();
                tbProjectHeader->Post();
            }
            // The project is the file's only once it is read and copied in full.
            AddRecentFile(path);
            FUntitled = false;
            FModified = false;
            FProjectFileName = NameOf(path);
            FProjectDir = FolderOf(path);
            SetProjectCaption();
            for (kavori::TKAVORITable* table : {dbiUnits, dbiSystem, dbiBranch, dbiHR, dbiHeader, dbiBranchItems})
                if (table->Active()) table->Refresh();
            if (dbiSystem->Active()) dbiSystem->First();
            const std::string model = dbiSystem->Active() && !dbiSystem->IsEmpty()
                                          ? dbiSystem->FieldByName("CUModelNo")->AsString()
                                          : std::string();
            if (!model.empty()) {
                const bool r410 = model.find("RE3") != std::string::npos || model.find("RV3") != std::string::npos;
                View().SetChecked(r410 ? "rbR410A" : "rbR407C", true);
                View().SetChecked(r410 ? "rbR407C" : "rbR410A", false);
            }
            // The summary as the file holds it, every group open.
            ExpandSummaryGrid();
            FilterOutdoorCandidates();
        } else if (!path.empty()) {
            // A file of a later version: the project stays as it was.
            finish();
            return;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    FTreeChanged = true;
    RebuildStructureTree(-1, -1);
    RefreshDiagramAndLimits(false);
    BuildKitListQuery();
    HidePropertyPanels();
}

bool TfrmMain::SaveProject(bool saveAs) {
    Screen.SetCursor(TCursor::crHourGlass);
    struct TDefaultCursor {
        ~TDefaultCursor() { Screen.SetCursor(TCursor::crDefault); }
    } defaultCursor;
    if (SystemBuildPipework()) {
        FTreeChanged = true;
        GeneratePipeRows();
        RecalculateUnderFlag();
        BuildKitListQuery();
        FDiagramChanged = true;
    }
    BuildProjectSummary();
    for (db::TDataSet* dataSet : std::initializer_list<db::TDataSet*>{
             dbiSystem, dbiUnits, dbiPipe, dbiBranchPipe, dbiBranch, dbiHR, dbiHeader, dbiBranchItems,
             tbProjectSummary, tbProjectHeader})
        PostPending(dataSet);

    if (!saveAs) {
        if (!FProjectDir.empty() && IsFolder(FProjectDir)) {
            WriteProjectFile(FProjectDir + "/" + FProjectFileName);
            return true;
        }
        // The project's folder is gone: a new place is asked for.
    }

    TFileDialog dialog;
    dialog.Filter = ProjectFileFilter();
    dialog.DefaultExt = "vrf";
    dialog.FileName = FUntitled ? GetTranslatedText(10) + ".vrf" : FProjectFileName;
    dialog.InitialDir = FProjectDir.empty() ? ProgramFolder() + "projects" : FProjectDir;
    if (!IsFolder(dialog.InitialDir)) dialog.InitialDir = ProgramFolder();
    dialog.InitialDir = WithoutTrailingSlash(dialog.InitialDir);
    if (!View().SaveFileDialog(dialog)) return false;
    const std::string path = dialog.FileName;
    if (IsFile(path) &&
        TranslatedMessageDlg(*this, 7, mtWarning, mbYes | mbNo, 0, "FILENAME=" + PathText(path), "") != mrYes)
        return false;
    WriteProjectFile(path);
    AddRecentFile(path);
    return true;
}

void TfrmMain::NewProject1Click() {
    NewProject();
}

void TfrmMain::btnNewClick() {
    NewProject();
}

void TfrmMain::OpenProject1Click() {
    OpenProject("");
}

void TfrmMain::btnOpenClick() {
    OpenProject("");
}

void TfrmMain::SaveProject1Click() {
    SaveProject(false);
}

void TfrmMain::btnSaveClick() {
    SaveProject(false);
}

void TfrmMain::SaveProjectAs1Click() {
    SaveProject(true);
}

void TfrmMain::btnSaveAsClick() {
    SaveProject(true);
}

}  // namespace selector
