// The main window's start-up family: creation (the working tables refilled, every dataset pointed
// at the Data folder and opened), the first showing, closing, and the page events that rebuild
// the pipework when a system was changed.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "engine/storage/file_layer.h"
#include "platform/db/mem_data.h"
#include "platform/rtl/files.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

namespace {

// The designed size of the diagram's paint box.
constexpr int kCADDesignWidth = 1600;
constexpr int kCADDesignHeight = 1200;

// The name an archive entry is written under: its last path part; empty for an entry that names
// no file of its own ("", ".", "..", a folder).
std::string EntryFileName(const std::string& entry) {
    const size_t slash = entry.find_last_of("/\\");
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (name == "." || name == "..") name.clear();
    return name;
}

std::string ZipMessage(zip_t* archive) {
    return zip_strerror(archive);
}

// Writes `bytes` as `path`, replacing a file of that name whole: a half-written table is never
// left under the table's name.
void ReplaceFile(const std::string& path, const std::string& bytes) {
    if (const int error = rtl::WriteFileAtomically(path, bytes); error != 0)
        throw std::runtime_error(path + ": " + std::strerror(error));
}

// Every entry of the archive into `folder` under its base name.
void ExtractArchive(const std::string& zipPath, const std::string& folder) {
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        const std::string message = zipPath + ": " + zip_error_strerror(&reason);
        zip_error_fini(&reason);
        throw std::runtime_error(message);
    }
    struct TCloser {
        zip_t* Archive;
        ~TCloser() { zip_discard(Archive); }
    } closer{archive};
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<std::pair<std::string, std::string>> files;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        if (zip_stat_index(archive, index, 0, &stat) != 0) throw std::runtime_error(ZipMessage(archive));
        const std::string name = EntryFileName(stat.name != nullptr ? stat.name : "");
        if (name.empty()) continue;
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (file == nullptr) throw std::runtime_error(name + ": " + ZipMessage(archive));
        std::string bytes;
        char buffer[65536];
        zip_int64_t got = 0;
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
        const bool failed = got < 0;
        const std::string reason = failed ? zip_file_strerror(file) : "";
        zip_fclose(file);
        if (failed) throw std::runtime_error(name + ": " + reason);
        files.emplace_back(folder + name, std::move(bytes));
    }
    // A table open anywhere (another instance on the same folder) is never swapped from under it:
    // every file to be replaced is held exclusively first, and one that is open refuses the
    // whole extraction before anything is written.
    std::vector<std::unique_ptr<kavori::TFileHandler>> held;
    for (const auto& [path, bytes] : files) {
        auto handle = std::make_unique<kavori::TFileHandler>();
        handle->FileName = path;
        handle->Exclusive = true;
        if (!handle->FileExists()) continue;
        handle->Open();
        held.push_back(std::move(handle));
    }
    for (const auto& [path, bytes] : files) ReplaceFile(path, bytes);
}

}  // namespace

// ---- Creation ----------------------------------------------------------------------------------

void TfrmMain::FormCreate() {
    // Every path below is absolute: a program folder removed meanwhile only leaves the current
    // folder as it was.
    [[maybe_unused]] const int changed = chdir(ProgramFolder().c_str());
    View().SetVisible("tabSheetWiring", false);
    FLoading = true;

    ExtractBlankData();
    CopyProjectTableStructures();
    FCADWidth = kCADDesignWidth;
    FCADHeight = kCADDesignHeight;
    LoadCountrySettings();

    qryIndoorProducts->SetSQL("SELECT * FROM kesmain WHERE Country=" + QuotedValue(FCountry) +
                              " AND KesFCModelNo<>\"\" ORDER BY Category, UnitSize");
    qryOutdoorProducts->SetSQL("SELECT * FROM kesmain WHERE Country=" + QuotedValue(FCountry) +
                               " AND KesCUModelNo<>\"\" ORDER BY UnitSize");

    for (db::TComponent* component : Components()) {
        const bool isTable = dynamic_cast<kavori::TKAVORITable*>(component) != nullptr;
        auto* dataSet = dynamic_cast<kavori::TKAVORIDBDataSet*>(component);
        if (dataSet == nullptr) continue;
        try {
            dataSet->Close();
            dataSet->SetDatabaseName(DataFolder());
        } catch (const std::exception&) {
            View().MessageDlg(std::string(isTable ? "Error setting database path for table "
                                                  : "Error setting database path for query ") +
                                  component->Name(),
                              mtError, mbOK);
        }
    }
    for (db::TComponent* component : Components()) {
        const bool isTable = dynamic_cast<kavori::TKAVORITable*>(component) != nullptr;
        auto* dataSet = dynamic_cast<kavori::TKAVORIDBDataSet*>(component);
        if (dataSet == nullptr) continue;
        try {
            dataSet->Open();
        } catch (const std::exception& error) {
            View().MessageDlg(std::string(isTable ? "Error opening table " : "Error opening query ") +
                                  component->Name() + " (" + error.what() + ")",
                              mtError, mbOK);
        }
    }

    for (db::TdxMemData* table : {memRefrig, tbProjectHeader, tbProjectSummary})
        if (table->FieldCount() > 0) table->Open();
    LoadRecentFiles();
    LoadSettings();
    if (!Maximised && ShouldMaximise(ScreenInfo)) Maximised = true;
    CopyProjectTableStructures();
    if (qryIndoorProducts->Active()) qryIndoorProducts->Refresh();
    BindPrintEvents();
}

void TfrmMain::ExtractBlankData() {
    try {
        ExtractArchive(DataFolder() + "blankdata.zip", DataFolder());
    } catch (const std::exception& error) {
        View().MessageDlg(std::string("Error extracting blank data files.\r\n\r\n") + error.what(), mtError, mbOK);
    }
}

void TfrmMain::CopyProjectTableStructures() {
    const std::pair<db::TdxMemData*, kavori::TKAVORITable*> blocks[] = {
        {tbSystem, dbiSystem}, {tbUnits, dbiUnits}, {tbPipe, dbiPipe},     {tbBranchPipe, dbiBranchPipe},
        {tbBranch, dbiBranch}, {tbHR, dbiHR},       {tbHeader, dbiHeader}, {tbBranchItems, dbiBranchItems},
    };
    for (const auto& [block, table] : blocks) {
        // A table that could not be opened has neither fields nor definitions to copy.
        if (!table->Active()) continue;
        block->CreateFieldsFromDataSet(table);
    }
}

void TfrmMain::KAVORISession1Startup() {
    const std::string temp = ProgramFolder() + "temp";
    struct stat info;
    const bool exists = ::stat(temp.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    kesSession->SetPrivateDir(exists ? temp : ProgramFolder());
}

// ---- First showing -------------------------------------------------------------------------------

void TfrmMain::FormShow() {
    Visible = true;
    Screen.SetCursor(TCursor::crHourGlass);
    const auto closeSplash = [this] {
        if (!CloseSplash) return;
        const std::function<void()> close = std::move(CloseSplash);
        CloseSplash = nullptr;
        close();
    };
    // The splash goes with the first showing, also when a step of it fails (a table another
    // program holds): it would stay on top of the window for the whole session.
    struct TFinally {
        const std::function<void()>& CloseSplash;
        ~TFinally() {
            CloseSplash();
            Screen.SetCursor(TCursor::crDefault);
        }
    } finally{closeSplash};
    for (db::TdxMemData* block : {tbSystem, tbUnits, tbPipe, tbBranchPipe, tbBranch, tbHR, tbHeader, tbBranchItems})
        if (block->FieldCount() > 0) block->Open();

    View().ShowPage("tabSummary");
    NewProject();
    View().ShowPage("tabGeneral");
    View().ShowPage("tabIndoor");
    FLoading = false;

    TranslateMainForm(*this);
    FillPickListFromTranslate(*this, "cmbProjectType");
    SetRefrigerantFooterFormats();
    View().ShowPage("tabRefrigerant");
    View().ShowPage("tabSystem");

    for (int number : {23, 21, 24, 22, 6, 28, 9, 8, 7}) FKitListTexts[number] = GetTranslatedText(number);
    View().SetText("tabSheetSystemType", GetTranslatedText(78));

    closeSplash();

    if (!Arguments.empty()) {
        std::string path;
        for (const std::string& argument : Arguments) path += (path.empty() ? "" : " ") + argument;
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            OpenProject(path);
        else
            TranslatedMessageDlg(*this, 18, mtError, mbOK, 0, "FILENAME=" + PathText(path), "");
    }
}

void TfrmMain::SetRefrigerantFooterFormats() {
    RefrigerantFooterFormat = GetTranslatedText(40) + " 0.0 kg";
    RefrigerantGroupFormat = "(" + GetTranslatedText(40) + " 0.0 kg)";
}

// ---- Closing -------------------------------------------------------------------------------------

bool TfrmMain::FormCloseQuery() {
    return ConfirmSaveChanges();
}

void TfrmMain::FormDestroy() {
    SaveRecentFiles();
}

void TfrmMain::Exit1Click() {
    if (FormCloseQuery()) {
        Visible = false;
        View().Close(mrOK);
    }
}

// ---- Page events -------------------------------------------------------------------------------

bool TfrmMain::SystemBuildPipework() {
    if (!dbiSystem->Active() || dbiSystem->IsEmpty()) return false;
    const db::TField* field = dbiSystem->FieldByName("buildPipework");
    return !field->IsNull() && field->AsBoolean();
}

void TfrmMain::tabSummaryShow() {
    Screen.SetCursor(TCursor::crHourGlass);
    RebuildSummaryPipework();
    BuildProjectSummary();
    Screen.SetCursor(TCursor::crDefault);
}

void TfrmMain::RebuildSummaryPipework() {
    if (!SystemBuildPipework()) return;
    FTreeChanged = true;
    GeneratePipeRows();
    RecalculateUnderFlag();
    BuildKitListQuery();
    FDiagramChanged = true;
}

void TfrmMain::tabSheetDiagramShow() {
    if (SystemBuildPipework()) {
        GeneratePipeRows();
        RecalculateUnderFlag();
        FTreeChanged = true;
        RebuildStructureTree(-1, -1);
        BuildKitListQuery();
        RefreshDiagramAndLimits(false);
        ClearBuildFlag();
    } else {
        if (FTreeChanged) RebuildStructureTree(-1, -1);
        if (FDiagramChanged) RefreshDiagramAndLimits(false);
    }
}

void TfrmMain::RecalculateUnderFlag() {
    FRecalculating = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FRecalculating};
    RecalculateSystemPipework();
}

void TfrmMain::ClearBuildFlag() {
    // Run inside the scroll reaction too, which holds the guard itself: the guard is given back
    // as it was found.
    const bool wasUpdating = FSystemUpdating;
    FSystemUpdating = true;
    struct TRestore {
        bool& Flag;
        bool Value;
        ~TRestore() { Flag = Value; }
    } restore{FSystemUpdating, wasUpdating};
    if (dbiSystem->State() != db::dsEdit && dbiSystem->State() != db::dsInsert) dbiSystem->Edit();
    dbiSystem->FieldByName("buildPipework")->SetAsBoolean(false);
    dbiSystem->Post();
}

void TfrmMain::dbiSystemAfterScroll() {
    if (FSystemUpdating || FLoading || FSaving || !Visible) return;
    UpdateRefrigerantSelection();
    FSystemUpdating = true;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FSystemUpdating};
    FilterOutdoorCandidates();
    if (dbiSystem->FieldByName("ID")->IsNull()) return;
    FTreeChanged = true;
    FDiagramChanged = true;
    if (ActivePage != "tabSheetDiagram") return;
    RebuildStructureTree(-1, -1);
    if (SystemBuildPipework()) {
        GeneratePipeRows();
        RecalculateUnderFlag();
        ClearBuildFlag();
    }
    BuildKitListQuery();
    RefreshDiagramAndLimits(false);
}

}  // namespace selector
