// The selector's main window: the owner of the session, the tables and queries, the project's
// working tables and the state flags, and the home of most of the program's operations.
//
// One class, many files. Every member of TfrmMain is declared here, grouped by family, and each
// family's member functions are defined in that family's own .cpp file: main_window.cpp
// (creation, the Data folder, queries), main_translate.cpp (texts by country), main_helpers.cpp,
// and in the folders above the shell the pipework's and the output's families
// (pipework/structure.cpp, output/diagram_layout.cpp, ...). A folder above may include this
// header; this header includes nothing above the shell, so its members' types are the shell's
// own or the engine's (datasets, queries, the in-memory table). A family that needs state of a
// type of its own folder holds it through TFamilyState<T> below: T is only declared here, made
// and deleted by the family's own .cpp. Nothing of TfrmMain is defined in selector/ui.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/db/fields.h"
#include "selector/shell/forms.h"
#include "selector/shell/project_file.h"
#include "selector/shell/startup.h"
#include "selector/shell/recent_files.h"
#include "selector/shell/settings_form.h"

namespace db {
class TDataSet;
class TDataSource;
class TdxMemData;
}  // namespace db

namespace kavori {
class TKAVORISession;
class TKAVORITable;
class TKAVORIQuery;
}  // namespace kavori

namespace kitlist {
class TForm1;
}  // namespace kitlist

namespace selector {

struct TOfficeHost;
class TIniFile;
class PrintCanvas;
class PrintMeasure;
class PrintPreviewWindow;
class TfrmNewSystem;
class TAboutBox;
class TfrmEditProjectAccessory;
class TfrmPartsDB;
class TfrmPassword;
class TPipework;
class TPipeworkComponents;
struct TPlacementIndex;
struct TPipeworkPass;
struct TStructureNode;
class TStructureTree;
struct TCapacityWalk;
struct TWiring;
struct TWiringObject;
struct TWiringTreeNode;
struct TDrawObject;
struct TSelection;
struct TLocationRow;
struct TDiagramState;
struct TLimitRow;
enum TPipeLayoutContext : int;
class PrintPicture;
struct TPipePageRow;
struct TInPipeRow;
struct THeaderPageRow;
struct TPipeworkPrintState;

// Text `number` of `country` from the table translate on `table` (opened when closed); empty when
// there is none. The main window's texts and the splash window's go through here.
std::string TextByNumber(kavori::TKAVORITable& table, int number, const std::string& country);

// The state of a family of members whose type lives above the shell: made with the family's
// deleter, e.g. TFamilyState<TRefreshQueries>(new TRefreshQueries(...), &DeleteRefreshQueries).
template <typename T>
using TFamilyState = std::unique_ptr<T, void (*)(T*)>;

class TfrmMain : public TForm {
public:
    // The window named "frmMain" on `view`; `programFolder` is the folder the program runs from
    // (GetAppPath() in the program, a scratch folder in tests), its Data folder below it.
    TfrmMain(const std::string& programFolder, TFormView& view);
    ~TfrmMain() override;

    // ---- Creation, folders and queries (main_window.cpp) ------------------------------------
    const std::string& ProgramFolder() const { return FProgramFolder; }
    // The program folder + "Data/".
    std::string DataFolder() const;
    // A closed query of kesSession on the Data folder holding `lines` as its SQL, for the caller
    // to open or execute and free. Every statement of the main window is made here.
    std::unique_ptr<kavori::TKAVORIQuery> NewQuery(const std::vector<std::string>& lines);
    // A table component of the window (owned by it) named `name` on `tableName` of kesSession and the
    // Data folder, closed.
    kavori::TKAVORITable* NewTable(const char* name, const char* tableName);
    // Test seam: told the SQL text of every query made, its lines joined by CR LF.
    std::function<void(const std::string& sql)> OnSQL;

    // ---- Small helpers (main_helpers.cpp) ---------------------------------------------------
    // The family key of an indoor model code ("QH-25GR1E" -> "QH-25GR"); empty for a code of
    // another form.
    static std::string GetModelFamilyKey(std::string_view code);
    // The number of HR boxes of the system.
    int GetHRCount(int systemID);

    // ---- Texts by country (main_translate.cpp) ------------------------------------------------
    // Text `number` for the country; empty when there is none.
    std::string GetTranslatedText(int number);
    // Shows message `number` of `form`, parameters "KEY=value" pairs separated by 0xAC, followed by
    // `extra`; returns the modal result of the button pressed.
    int TranslatedMessageDlg(const TForm& form, int number, TMsgDlgType type, TMsgDlgButtons buttons,
                             int helpContext, const std::string& parameters, const std::string& extra);
    // The form's caption and its registered controls' texts, one lookup each.
    void TranslateForm(TForm& form);
    // The main window's controls from one query of the form's rows.
    void TranslateMainForm(TForm& form);
    // The items of the form's pick list `edit`, when the country has rows for it.
    void FillPickListFromTranslate(TForm& form, const std::string& edit);

    // ---- Components and state ------------------------------------------------------------------
    kavori::TKAVORISession* kesSession = nullptr;
    kavori::TKAVORITable* tbTranslate = nullptr;
    // The controls of the form being translated by TranslateMainForm: cName (string 50), id (the
    // control's index); empty between calls.
    db::TdxMemData* memComp = nullptr;
    // The country code of country.ini.
    std::string FCountry = "UK";

    // ---- Start-up, first showing, closing and page events (main_startup.cpp) ------------------
    // Creation: the working tables refilled from Data/blankdata.zip, every table and query pointed
    // at the Data folder and opened, the recent files and the settings read. A failing step shows
    // its error box and creation goes on without what it could not make.
    void FormCreate();
    void ExtractBlankData();
    // Each project block tbSystem ... tbBranchItems takes the fields of its table component.
    void CopyProjectTableStructures();
    // The session's private folder: "<program folder>temp" when it exists, else the program folder.
    void KAVORISession1Startup();
    // First showing: a blank project, the translated window, the splash closed, the project named
    // by the arguments opened.
    void FormShow();
    // The charge grid's footer texts: text 40 + " 0.0 kg", and "(" + that + ")" per system.
    void SetRefrigerantFooterFormats();
    // True when the window may close.
    bool FormCloseQuery();
    void FormDestroy();
    // File, Exit and the toolbar's Exit: the window closes (FormCloseQuery decides).
    void Exit1Click();
    // The pages of dxPCMain being shown.
    void tabSummaryShow();
    void tabSheetDiagramShow();
    // The current system's buildPipework cleared and posted, under FSystemUpdating.
    void ClearBuildFlag();
    // Another system row became current.
    void dbiSystemAfterScroll();
    // The current system row's buildPipework; false without a current row.
    bool SystemBuildPipework();
    // RecalculateSystemPipework with FRecalculating set around it (cleared also on error).
    void RecalculateUnderFlag();

    // Steps of later parts of the program run from here; each tells OnPendingStep its name until
    // it is filled.
    void BuildKitListQuery();
    void FilterOutdoorCandidates();
    void ExportPreviewToPDF();
    void HidePropertyPanels();

    // Given by the creator before FormCreate: the screen and the program's arguments.
    TScreenInfo ScreenInfo;
    std::vector<std::string> Arguments;
    // Closes and frees the splash window (FormShow runs it once); empty without a splash.
    std::function<void()> CloseSplash;
    // The window is showing; the page of dxPCMain that is active (the window tells it).
    bool Visible = false;
    std::string ActivePage = "tabSummary";
    // The window starts maximised (FormCreate decides, the window applies it).
    bool Maximised = false;
    TAutoSize AutoSize{793, 581};
    // The footer texts of the charge grid's refrigerant column and of its systems' groups.
    std::string RefrigerantFooterFormat;
    std::string RefrigerantGroupFormat;
    // Texts read once at the first showing for the kit list and its printouts, by number.
    std::map<int, std::string> FKitListTexts;
    // The designed size of the diagram, remembered at creation.
    int FCADWidth = 0;
    int FCADHeight = 0;

    bool FLoading = false;
    bool FTreeChanged = false;
    bool FDiagramChanged = false;
    bool FSystemUpdating = false;
    bool FSaving = false;
    bool FRecalculating = false;
    int FBuildNumber = 0;

    // Table components of the Data folder's tables, all of kesSession.
    kavori::TKAVORITable* dbiSystem = nullptr;
    kavori::TKAVORITable* dbiUnits = nullptr;
    kavori::TKAVORITable* dbiPipe = nullptr;
    kavori::TKAVORITable* dbiBranchPipe = nullptr;
    kavori::TKAVORITable* dbiBranch = nullptr;
    kavori::TKAVORITable* dbiHR = nullptr;
    kavori::TKAVORITable* dbiHeader = nullptr;
    kavori::TKAVORITable* dbiBranchItems = nullptr;
    kavori::TKAVORIQuery* qryIndoorProducts = nullptr;
    kavori::TKAVORIQuery* qryOutdoorProducts = nullptr;
    // The project file's blocks, of the structure of their table components.
    db::TdxMemData* tbSystem = nullptr;
    db::TdxMemData* tbUnits = nullptr;
    db::TdxMemData* tbPipe = nullptr;
    db::TdxMemData* tbBranchPipe = nullptr;
    db::TdxMemData* tbBranch = nullptr;
    db::TdxMemData* tbHR = nullptr;
    db::TdxMemData* tbHeader = nullptr;
    db::TdxMemData* tbBranchItems = nullptr;
    db::TdxMemData* tbProjectHeader = nullptr;
    db::TdxMemData* tbProjectSummary = nullptr;
    db::TdxMemData* memRefrig = nullptr;
    // The start-up family's components, made by the constructor (main_window.cpp).
    void CreateStartupComponents();
    // The window's controls with their classes and designed captions, registered in this order.
    struct TDesignedControl {
        const char* Name;
        TControlClass Class;
        const char* Caption;
    };
    static const std::vector<TDesignedControl>& DesignedControls();
    // The designed caption of a control of DesignedControls; asserts that it is one.
    static std::string DesignedCaption(std::string_view name);
    // ---- End of the start-up family -------------------------------------------------------------

    // ---- The project (main_project.cpp) ---------------------------------------------------------
    // A blank project with the system "System 1" and a header row of the default discounts.
    void NewProject();
    // True when the project may be left: unmodified, or the user answered No, or Yes and the save
    // wrote the file.
    bool ConfirmSaveChanges();
    bool FModified = false;
    bool FUntitled = true;
    std::string FProjectFileName;
    std::string FProjectDir;
    // ---- End of the project family --------------------------------------------------------------

    // ---- The project file (main_project_file.cpp; OpenProject is declared with the settings) -----
    // The ten blocks written to `path`, replacing a file whole; the project's name, FUntitled,
    // FModified and the caption change once the file is written.
    void WriteProjectFile(const std::string& path);
    // The file read into the ten blocks, all or none; false (after message 6) for a file of a later
    // version, which changes nothing.
    bool ReadProjectFile(const std::string& path);
    // Every row of `table` replaced by the block's rows, their IDs kept.
    void ReplaceTableRows(db::TdxMemData& memTable, kavori::TKAVORITable& table);
    // The eight project blocks into the Data folder's tables.
    void CopyMemTablesToDatabase();
    // True when a file was written; false when the user cancelled.
    bool SaveProject(bool saveAs);
    // The dialogs' filter: text 11 with the patterns of both cases.
    std::string ProjectFileFilter();
    // The window's caption for a titled project: text 26 - title (file name).
    void SetProjectCaption();
    // The commands of the File menu and the toolbar.
    void NewProject1Click();
    void btnNewClick();
    void OpenProject1Click();
    void btnOpenClick();
    void SaveProject1Click();
    void btnSaveClick();
    void SaveProjectAs1Click();
    void btnSaveAsClick();
    TVrfHeader FProjectHeader;
    // Test seam: the project file's write fails as on a full disk once this many bytes are
    // written; -1 never.
    int64_t FailProjectWriteAfter = -1;
    // ---- End of the project file family ---------------------------------------------------------

    // ---- Settings files, the settings dialog and the recent files (main_settings.cpp) ------------
    // A dataset and the names of some of its fields.
    struct TDataSetFields {
        db::TDataSet* DataSet;
        std::vector<std::string> FieldNames;
    };

    // settings.ini of the program folder: read at start-up (missing files and keys give the
    // defaults below), written by the dialog's OK. A file that cannot be written shows an error
    // box naming it and the reason; the values stay in force.
    void LoadSettings();
    void SaveSettings();
    // country.ini: the country and the currency symbol; loading also makes the money format.
    void LoadCountrySettings();
    void SaveCountrySettings();
    // Hides the prices and discounts that PriceMode hides, then refreshes the summary table.
    void ApplyPriceMode();
    // The pipe-size name fields show the names of pipeSizes' column "Imperial" or "SI" after
    // FImperial; the hourglass while it runs.
    void ApplyPipeSizeUnits();
    // Menu Edit, Settings: the dialog frmSettings, and on OK its values stored and applied.
    void TBItem9Click();
    // A recent-files entry was chosen: the project opens, or message 18 when the file is gone.
    void mrulistClick(const std::string& fileName);
    // mru.ini into the recent-files list and the menu's entries "mrulist" (start-up), and back
    // (destruction).
    void LoadRecentFiles();
    void SaveRecentFiles();
    // Puts a project file first in the recent-files list and the menu.
    void AddRecentFile(const std::string& fileName);
    // The money display format: for GERMANY "###,###,###,##0.00 " + symbol, for every other
    // country symbol + " ###,###,###,##0.00".
    static std::string MoneyDisplayFormat(const std::string& country, const std::string& symbol);
    // A number typed in a text box with the desktop's decimal separator (FMoneySeparators), as the
    // settings files and the engine write it; a text that is no number that way stays as typed.
    std::string TypedNumber(const std::string& typed) const;

    // Steps of later parts of the program that the settings run; each tells OnPendingStep its
    // name (and argument) until it is filled.
    void OpenProject(const std::string& fileName);
    // Both product queries again (their computed prices follow the default discounts).
    void RefreshProductQueries();
    void RefreshProjectSummary();
    // When the current system's buildPipework is set: its pipe rows, recalculation and kit list.
    void RebuildSummaryPipework();
    std::function<void(const std::string& step)> OnPendingStep;

    TfrmSettings* frmSettings = nullptr;
    bool FImperial = true;
    TCompany FCompany;
    std::string FDefDiscount = "25";
    std::string FDefDiscount2 = "10";
    std::string FDefMarkup = "0";
    std::string FDefaultLength = "0";
    bool FAddPanel = true;
    bool FAddPanelJR = false;
    bool FAddRemote = true;
    std::string FCurrencySymbol = "\xA3";
    // The money display format of the country, made at start-up (a new symbol shows after the
    // next start), shown with FMoneySeparators.
    std::string FMoneyFormat;
    // The separators money is shown with: the desktop's, which the Qt layer gives the window
    // before it is created. Windows-1252 bytes.
    db::TFormatSeparators FMoneySeparators;
    // The fields that show money in FMoneyFormat, and the lookup fields that show pipe-size
    // names; the tables' families add theirs.
    std::vector<TDataSetFields> MoneyFields;
    std::vector<TDataSetFields> PipeSizeNameFields;
    // The column of pipeSizes the pipe-size names come from: "Imperial" or "SI".
    std::string FPipeSizeNameColumn = "Imperial";
    TRecentFiles mrulist;
    // ---- End of the settings family ---------------------------------------------------------------

    // ---- Systems and unit selection (main_systems.cpp) -------------------------------------------
    // The series of an outdoor model as stored in system.systemType (RV3, RE3, RE1B, RT1B, RV1B, in
    // that order of tests); `current` when the code names none.
    static std::string SystemTypeOfModel(std::string_view model, const std::string& current);
    // The series the question before a change of series compares with the system's type (RE3,
    // RE1B, RV3, RV1B, RT1B, in that order of tests); empty when the code names none.
    static std::string SeriesOfChosenModel(std::string_view model);
    // The most indoor units an outdoor model takes, compared as the whole code with case: none for
    // models of a series without a maximum; 40 for a code naming no series, which WithoutSeries
    // tells (message 14 instead of 15).
    struct TUnitLimit {
        std::optional<int> Max;
        bool WithoutSeries = false;
    };
    static TUnitLimit MaxUnitsOfModel(std::string_view model);
    // How a cell of the outdoor products grid is drawn, from its text: the highlight when
    // selected, else blue, black or red by the series the text names, else unchanged.
    enum class TCellColour { Keep, Highlight, Blue, Black, Red };
    static TCellColour OutdoorCellColour(std::string_view text, bool selected);
    // The colour as 0x00BBGGRR (Blue 0xFF0000, Black 0, Red 0x0000FF); Keep and Highlight have none.
    static uint32_t ColourValue(TCellColour colour);

    // The family's components: the systems' and units' data sources (units: detail of the current
    // system on iSystem), the country's kesmain lookup table, and their events.
    void CreateSystemsComponents();
    // The number of units of the system.
    int SystemUnitCount(int systemID);

    // The selected indoor product into the current system, up to its outdoor model's maximum.
    void AddUnitToSystem();
    // The selected outdoor product becomes the current system's outdoor unit; a change of series
    // (asked first) rebuilds the structure with every unit under a new root.
    void SelectOutdoorUnit();
    // system.CUModelNo changed: systemType follows the model.
    void dbiSystemCUModelNoChange();
    // The current system's structure deleted and, when it has units, one root holding them all.
    void ResetSystemStructure();
    // The system's branches with their placement rows; branch joints; HR boxes and headers with
    // the placement rows under them; pipes.
    void DeleteSystemBranches(int systemID);
    void DeleteSystemBranchPipes(int systemID);
    void DeleteSystemHRs(int systemID);
    void DeleteSystemHeaders(int systemID);
    void DeleteSystemPipes(int systemID);
    // The system's units with their placement rows, then all its other dependants.
    void DeleteSystemDependants(int systemID);
    void NewSystem();
    void RenameSystem();
    void DeleteSystem();
    // The unit popup: "Edit Location", "Delete".
    void EditLocation1Click();
    void Delete1Click();
    // The location edit (its colours are the window's): a change marks the project modified;
    // leaving it posts the unit and refreshes the grid and the diagram.
    void dxDBEdLocationChange();
    void dxDBEdLocationExit();
    // The unit grid's data changed: the location edit read-only without units, the unit count shown.
    void dsUnitsDataChange();
    // The radio buttons of the refrigerant and the indoor products' filter by it.
    void UpdateRefrigerantSelection();
    void SetIndoorRefrigerantFilter();
    void rd410Click();
    void rd407Click();
    TCellColour dxDBGrid5CustomDrawCell(std::string_view text, bool selected) const;
    void tbLkUpKesBeforeOpen();
    // True when no system (wiring system) has this name.
    bool IsSystemNameFree(const std::string& name);
    bool IsWiringSystemNameFree(const std::string& name);
    // Expands every location group of the selected-units grid (the window's part, through
    // OnExpandUnitGrid).
    void ExpandUnitGrid();
    std::function<void()> OnExpandUnitGrid;
    // Commands: "Add Unit to System" and the indoor grid's double click; "Select" and the outdoor
    // grid's double click; the systems toolbar's and pmSystem's New, Rename, Delete.
    void TBItem2Click();
    void dxDBGrid3DblClick();
    void TBItem3Click();
    void dxDBGrid5DblClick();
    void TBItem4Click();
    void TBItem5Click();
    void TBItem10Click();
    void New1Click();
    void Rename1Click();
    void Delete2Click();
    // Steps of later parts of the program; each tells OnPendingStep its name until it is filled.
    void ReopenRefrigerantQuery();
    void ShowMainSubHeightDifference(int systemID);

    db::TDataSource* dsSystem = nullptr;
    db::TDataSource* dsUnits = nullptr;
    // kesmain of the country: the lookups of system.CUSize and the unit panel's series.
    kavori::TKAVORITable* tbLkUpKes = nullptr;
    // The name dialog of New and Rename (its creator gives it).
    TfrmNewSystem* frmNewSystem = nullptr;
    // ---- End of the systems family ----------------------------------------------------------------

    // ---- Pipework structure and the structure tree (pipework/structure.cpp) ---------------------
    // The structure of a system lives in branch, HR, header and branchItems; Ord orders the items
    // of one container. Every operation reads and writes through the components of the refresh
    // under way, or of its own set when none runs.

    // The capacity of the unit that placement row `itemID` places: UnitSize of its model for
    // FCountry, 0 when a row is missing or the size is null.
    float GetItemUnitSize(int itemID);
    // ItemID of the placement row; 0 when there is none.
    int GetItemRef(int itemID);
    // Ord of the placement row; 0 when there is none or Ord is null.
    int GetItemOrd(int itemID);
    // The ID of the system's root branch; -1 when it has none.
    int GetRootBranchID(int systemID);
    // The items of one container get the positions 1, 2, 3 ... in their present order.
    void RenumberBranchOrd(int branchID);
    void RenumberHROrd(int hrID);
    void RenumberHeaderPortOrd(int headerID, int port);
    // The systems of one wiring system get wiringSystemOrd 1, 2, 3 ...
    void RenumberWiringSystemOrd(int wiringSystemID);
    // Open a gap at position n: the items at n or after get the positions n + 1, n + 2 ...
    void ShiftBranchOrd(int branchID, int n);
    void ShiftHROrd(int hrID, int n);
    void ShiftHeaderPortOrd(int headerID, int port, int n);
    // The query's rows, in its order, get Ord first, first + 1, ... in `table` (located by ID);
    // the position advances for a row the table does not have too.
    void ShiftOrdRows(int first, kavori::TKAVORIQuery& query, kavori::TKAVORITable& table);

    // What every structure command runs after its change: hides `panels`, rebuilds the tree
    // (selecting the node of the pair), generates the pipe rows, recalculates under
    // FRecalculating and FSystemUpdating, builds the kit list, rebuilds the diagram and limits,
    // and marks the project modified. One set of components serves all of it.
    void RefreshStructure(const std::vector<std::string>& panels, int selectType = -1, int selectID = -1);

    // The tree of tvb, rebuilt from the tables for the current system when FTreeChanged is set
    // and FLoading is not; the nodes whose kind and value 2 equal the pair are selected, nodes
    // that were open stay open, the root is always open.
    void RebuildStructureTree(int selectType, int selectID);
    // One container's node under `parent` (a top node without one), then its items.
    void AddBranchNode(int placementID, int branchID, TStructureNode* parent, int selectType, int selectID);
    void AddHRNode(int placementID, int hrID, TStructureNode* parent, int selectType, int selectID);
    void AddHeaderNode(int placementID, int headerID, TStructureNode* parent, int selectType, int selectID);
    void AddHeaderPortItems(TStructureNode* portNode, int headerID, int port, int selectType, int selectID);
    void SaveExpandedNodes(TStructureNode* node);
    void RestoreExpandedNodes(TStructureNode* node, bool force);
    // Collapses every node below `node` and gives `node` the state `expand`.
    void SetNodeExpandedRecursive(TStructureNode* node, bool expand);
    // "Insert" and "Delete" enabled exactly when a node is selected.
    void tvbSelectedCountChange();
    // View, Expand: the first top node fully open. View, Collapse: only the root open.
    void TBItem19Click();
    void TBItem18Click();

    // The page's tree, its expanded-node list, and the components set under way (nullptr when
    // none runs): the family's state.
    TStructureTree& tvb();
    const std::set<std::tuple<int, int, int>>& memExpandedNodes();
    TPipeworkComponents* PipeworkComponents();
    TPipework& PipeworkState();
    // Frees the statements the family keeps prepared between operations, and with them the
    // tables they hold open (before a table is opened exclusively).
    void ReleasePipeworkStatements();

    // The flags of a structure change (FTreeChanged, FDiagramChanged, FRecalculating,
    // FSystemUpdating, FModified, FLoading) are the start-up family's.
    bool FStructureOK = false;
    bool FPortHRTakesItem = false;
    int FPortHRID = 0;
    // A node the next rebuild opens; 0 in FExpandNodeType: none.
    int FExpandNodeType = 0;
    int FExpandNodeID = 0;
    int FExpandNodeSubID = 0;
    // The ID of the current row of dbiSystem; 0 when there is none.
    int CurrentSystemID();

    TFamilyState<TPipework> FPipework{nullptr, nullptr};
    // ---- End of the pipework structure family -------------------------------------------------

    // ---- Pipe rows (pipework/pipe_rows.cpp) -------------------------------------------------------
    // The pipe runs and joints (pipe, branchPipe) of the current system, written again from its
    // structure; the lengths the user typed stay with the end their pipe runs to.
    void GeneratePipeRows();
    // branchItems.isEmpty: False on every row, then True on the items of the current system's
    // structure that lead to no unit (judged from the tables).
    void MarkEmptyItems();
    // The rule over the tree's nodes: true when `node` leads to no unit; the placement IDs of the
    // empty children of a branch or HR box go to `list`.
    bool CollectEmptyNodes(TStructureNode* node, std::vector<std::string>& list);
    // The walkers of one container's (or header port's) items that are not empty, in Ord order.
    void GenerateBranchPipes(int branchID, int pipeID);
    void GenerateHRPipes(int hrID, int pipeID);
    void GenerateHeaderPortPipes(int headerID, int pipeID, int port);
    // The rows of one item reached through `pipeID`: the pipe continuing along the parent after
    // it, or -1 when it was the last one (or its placement row is missing).
    int AddUnitItemPipes(int unitID, int pipeID, bool isLast);
    int AddBranchItemPipes(int itemID, int pipeID, bool isLast);
    int AddHRItemPipes(int hrID, int pipeID, bool isLast);
    int AddHeaderItemPipes(int headerID, int pipeID, bool isLast);
    // The pipes between the modules of a two- or three-module RE3 or RV3 outdoor unit.
    void AddOutdoorModulePipes(kavori::TKAVORITable& pipe);
    // One running number for pipes, joints, HR boxes, headers and indoor units.
    int FPipeLabelCounter = 0;
    // A text column of the current row of dbiSystem; empty without one.
    std::string SystemText(const char* column);
    // The structure's placement rows read once for the generation under way; null between.
    TFamilyState<TPlacementIndex> FPlacements{nullptr, nullptr};
    // ---- End of the pipe rows family ----------------------------------------------------------

    // ---- The refrigerant charge (pipework/charge.cpp) -------------------------------------------
    // The charge query qryRefrig, the pipe-size table of its size names and the charge grid's
    // calculated column, made with the window.
    void CreateChargeComponents();
    // qryRefrig's text: every system's liquid pipes, each system's outdoor module pipes left out.
    void qryRefrigBeforeOpen();
    // unique, refrigerantVolume and displayTotalLength of qryRefrig's current row.
    void qryRefrigCalcFields();
    // memRefrig again from qryRefrig: per system its correction row first, then a row per size.
    void qryRefrigAfterOpen();
    // memRefrig's totalLengthDisplay: empty on a correction row, else the length.
    void memRefrigCalcFields();
    // The page Refrigerant shown: a pending structure change is built first, then the charge.
    void tabSheetRefrigShow();
    kavori::TKAVORIQuery* qryRefrig = nullptr;
    // pipeSizes: the names of the sizes.
    kavori::TKAVORITable* tbPipeSizes = nullptr;
    // ---- End of the refrigerant charge family ----------------------------------------------------

    // ---- Outdoor candidates (pipework/candidates.cpp) ---------------------------------------------
    // Every change of the unit table and an edit of the ratio filter the outdoor candidates again.
    void dbiUnitsAfterPost();
    void dbiUnitsAfterDelete();
    void dbiSystemratioChange();
    // UnitSize of the current system's outdoor model in the country; 0 without one.
    double CurrentOutdoorCapacity();
    // The summed capacity of the current system's indoor units.
    double FTotalIndoorCapacity = 0;
    // The font colour of edOutdoorRunningAt (0x00BBGGRR); none: the window's text colour. The window
    // applies it when told by OnRunningAtColour.
    std::optional<uint32_t> edOutdoorRunningAtColour;
    std::function<void()> OnRunningAtColour;
    // ---- End of the outdoor candidates family ------------------------------------------------------

    // ---- Property tables and panel handlers (pipework/properties.cpp) -----------------------------
    // The six property tables with their lookup columns, and the computed columns of the outdoor
    // products, made with the window.
    void CreatePropertyComponents();
    // mainSubLength kept within 0 to 5.
    void dbiCUPropBeforePost();
    // A pending change of the panel's row posted; an error while posting is ignored (the edit
    // stays pending).
    void PostOutdoorProperties();
    void PostIndoorProperties();
    // As above, a negative Length posted as 0.
    void PostPipeProperties();
    void dbiPipePropAfterPost();
    void dbiCUPropAfterPost();
    // A new system row: the refrigerant selection, ratio 130, lengths and heights 0.
    void dbiSystemAfterInsert();
    // Leaving the outdoor unit's height edit posts it.
    void edCUPropHeightExit();
    // ratio and priceDiscounted of qryOutdoorProducts' current row.
    void qryOutdoorProductsCalcFields();
    // A key released while the window has the keyboard: FCtrlDown follows the Ctrl key.
    void FormKeyUp(bool ctrlHeld);
    // Help, About.
    void TBItem17Click();
    kavori::TKAVORITable* dbiPipeProp = nullptr;
    kavori::TKAVORITable* dbiIndoorProp = nullptr;
    kavori::TKAVORITable* dbiCUProp = nullptr;
    kavori::TKAVORITable* dbiBranchProp = nullptr;
    kavori::TKAVORITable* dbiHeaderProp = nullptr;
    kavori::TKAVORITable* dbiHRProp = nullptr;
    // Ctrl is held: the diagram selects several objects.
    bool FCtrlDown = false;
    // ---- End of the property tables family -----------------------------------------------------------
    // ---- Printing and the quotation (output/quotation.cpp) ----------------------------------------
    // File, Print Quotation: the summary rebuilt, the quotation laid out and previewed.
    void TBItem12Click();
    // The quotation laid out on PrintJob1 (portrait, half-inch margins) from the company details,
    // the project header and the summary.
    void BuildQuotationPrint();
    void PrintQuotationHeader();
    void PrintQuotationColumnHeads();
    void PrintQuotationLines();
    void PrintQuotationTotals();
    // The quotation's money format: symbol + " ###,###,###,##0.00", for GERMANY the amount with the
    // symbol right after it.
    static std::string QuotationMoneyFormat(const std::string& country, const std::string& symbol);
    // The summary's grand total (the sum of totalCostDiscounted) as its grid's footer shows it.
    std::string ProjectSummaryTotalText();
    // The print job's and the preview's events; FormCreate binds them and the preview's user
    // button (ExportPreviewToPDF).
    void BindPrintEvents();
    void PrintJob1Draw(int page, PrintCanvas& canvas);
    void PreviewWindow1Show();
    void PrintJob1PrinterSetupChange();
    // Given by the window before FormCreate: the print job, the preview window, and the writer of
    // the laid-out pages as a PDF file (false when nothing was written).
    PrintMeasure* PrintJob1 = nullptr;
    PrintPreviewWindow* PreviewWindow1 = nullptr;
    std::function<bool(const std::string& fileName, int xResolution, int yResolution, float pageWidth,
                       float pageHeight)>
        OnExportPDF;
    // ---- End of the printing family ------------------------------------------------------------

    // ---- The project summary and prices (main_summary.cpp) ------------------------------------
    // tbProjectSummary lists the project priced: rows rebuilt from the tables (Accessory false)
    // and the rows the user added (Accessory true), which survive a rebuild. Its computed money
    // fields and the indoor products' priceDiscounted follow the project header's discounts.

    // The summary's computed fields and events, the indoor products' computed price (made by the
    // constructor).
    void CreateSummaryComponents();
    // The rebuild, under the hourglass: the rebuilt rows deleted, then indoor units with panels
    // and remote controls, outdoor units with joint kits, branch kits, header kits, HR boxes.
    void BuildProjectSummary();
    void ClearSummaryRows();
    void AddSummaryIndoorUnits();
    void AddSummaryOutdoorUnits();
    void AddSummaryBranchKits();
    void AddSummaryHeaderKits();
    void AddSummaryHRBoxes();
    // A panel or remote-control row of `model` for the system of the current row of `units` (a
    // dataset with systemName): counted up by `quantity` when the system has one, else appended
    // with the description and price of the country's parts row (`parts`, open), 0 without one.
    void AddSummaryPartRow(const std::string& model, db::TDataSet& units, int quantity, db::TDataSet& parts);
    // A joint-kit row of `kit` priced from the country's kitPrices (0 without a row); it has no
    // system name.
    void AddJointKitSummaryRow(const std::string& kit);
    // The joint kit of a system's outdoor unit: for RE3 and RV3 models of two or three modules,
    // empty for every other (defined with the outdoor models' rules, pipework/summary_kits.cpp).
    static std::string OutdoorJointKit(std::string_view systemType, std::string_view model);
    // The first run of decimal digits in the text as a number; 0 without one.
    static int FirstNumberInText(std::string_view text);
    // A row the user adds (the accessories database's picker): the accessory row of this
    // description counted up, or a new one of one item at `price` (currency, ten-thousandths) in
    // the group of text 31. The three are the same operation.
    void AddAccessoryToSummary(const std::string& description, int64_t price);
    void AddPartToSummary(const std::string& description, int64_t price);
    void AddKitToSummary(const std::string& description, int64_t price);
    // Every group of the summary grid expanded (the window's part, through OnExpandSummaryGrid).
    void ExpandSummaryGrid();
    std::function<void()> OnExpandSummaryGrid;
    // The computed fields of a summary row and of an indoor product row.
    void tbProjectSummaryCalcFields();
    void qryIndoorProductsCalcFields();
    // The project header's discounts in percent; a null one is 0.
    double ProjectDiscount(const char* field) const;
    // Commands: "Add items from accessories DB", "Edit Item", "Delete Item"; the keys '+' and '-'
    // on the summary grid (on an accessory row); leaving a discount edit of the page General; the
    // summary's current row changed. "Edit Item" shows frmEditProjectAccessory (the small
    // windows' family) on the current row.
    void TBItem15Click();
    void btnEditPartClick();
    void btnDeletePartClick();
    void dxDBGrid12KeyPress(char& key);
    void edDiscount1Exit();
    void edDiscount2Exit();
    void tbProjectSummaryAfterScroll();
    // A group row of the summary grid chosen: no accessory row is, so Delete Item and Edit Item
    // are disabled (choosing a data row again runs tbProjectSummaryAfterScroll).
    void dxDBGrid12GroupRowChosen();
    // The accessories database in picker mode (shell/parts_db.cpp).
    void ShowAccessoriesPicker();
    // The parts password window of "Edit Item" (its creator gives it).
    TfrmPassword* frmPassword = nullptr;
    // While the indoor units are added: the row number of each system's row of a panel or remote
    // model, by system name and model, so a row is counted up without a search.
    std::map<std::pair<std::string, std::string>, int> FSummaryPartRows;
    bool FSummaryPartRowsKept = false;
    // ---- End of the summary family ------------------------------------------------------------

    // ---- Control wiring (output/wiring.cpp) ------------------------------------------------------
    // The page tabSheetWiring (hidden in the product): the project's systems grouped into wiring
    // systems (wiringSystem), chained by control wires (wire; system.indoorWire, outWire,
    // wiringSystem, wiringSystemOrd; unit.childWire), drawn into memWiringObjects.

    // "Build": the drawing emptied, then every system its own wiring system.
    void BitBtn1Click();
    // "Draw": the wiring systems laid out from (10, 10) after what the list holds.
    void BitBtn2Click();
    // The tree read again.
    void BitBtn3Click();
    // "New": an empty wiring system under the first free name "wiring system <n>".
    void BitBtn4Click();
    // The move buttons and a click on the drawing do nothing.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void pbWiringMouseDown();
    // qryWiringSystems opened again.
    void tabSheetWiringShow();

    // wiringSystem emptied, then per system a wiring system of its own, its units chained by
    // wires and the systems chained one after the other; no system keeps an outWire.
    void BuildWiringSystems();
    // A wire per unit of the system, in query order, chained by childWire; the first wire's ID, -1
    // without units.
    int BuildSystemWires(int systemID);
    // Every wiring system's chain from (x0, y), one under the other. A system or unit is placed at
    // most once per layout, so chains that loop or meet end.
    void LayoutWiringDiagram(int x0, int y);
    // The wire `wireID` and what it leads to; kind 1 runs right to the next unit, kind 2 down to
    // the next system. x and y move on.
    void LayoutWireChain(int wireID, int& x, int kind, int& y);
    void LayoutUnitWiring(int unitID, int& x, int& y);
    // An outdoor unit picture at (x, y).
    void AddWiringUnitObject(int x, int y);
    // A wire with `cores` core marks across its middle.
    void AddWireObject(int x1, int y1, int x2, int y2, int cores);
    // tvWiring: the wiring systems by name, their systems by position, all expanded.
    void RebuildWiringTree();
    // The moved system is chained after the last system of `wiringSystemID` (or becomes its first).
    void RelinkWiringSystem(int systemID, int wiringSystemID);
    // Each wiring system without systems is removed after the user's Yes.
    void RemoveEmptyWiringSystems();
    // The tree's drag and drop, on the values of the nodes: the pressed node (a system node starts
    // a drag), the node under the drag (only a wiring system takes it), the drop.
    void tvWiringMouseDown(int nodeType, int nodeID, std::optional<int> wiringSystem);
    bool tvWiringDragOver(int targetNodeType) const;
    void tvWiringDragDrop(int targetID);

    const std::vector<TWiringObject>& memWiringObjects();
    const std::vector<TWiringTreeNode>& WiringTree();
    TWiring& WiringState();
    // The page repaints its drawing and shows the tree again.
    std::function<void()> OnWiringChanged;
    // The page's wiring systems with their systems, made when the page is first shown.
    std::unique_ptr<kavori::TKAVORIQuery> qryWiringSystems;
    TFamilyState<TWiring> FWiring{nullptr, nullptr};
    // ---- End of the control wiring family -------------------------------------------------------

    // ---- Keys, the structure popup and the idle commands (main_keys.cpp, pipework/schematic_popup.cpp)
    // The focused control as the window's keys see it: an edit (a plain or data-aware edit, a
    // button, a spin box, a combo box), a memo, or any other control.
    enum class TFocusKind { Other, Edit, Memo };
    // Virtual key codes of the keys the window handles.
    static constexpr int kKeyReturn = 0x0D;
    static constexpr int kKeyUp = 0x26;
    static constexpr int kKeyDown = 0x28;
    // Every key pressed in the window comes here before its control: FCtrlDown follows Ctrl; Up
    // and Down on an edit move the focus to the previous or the next control, and the key goes no
    // further (key := 0).
    void FormKeyDown(int& key, bool ctrlHeld);
    // Enter, unless a memo has the focus, moves the focus to the next control and goes no further
    // (key := 0).
    void FormKeyPress(char& key);
    // Told by the window: the focused control's kind (Other without one), and a step back in tab
    // order.
    std::function<TFocusKind()> FocusedControlKind;
    std::function<void()> FocusPreviousControl;
    // The structure's popup menu opens: "Insert Branch" and "Insert Header" enabled only on a
    // focused indoor-unit node.
    void pmSchematicPopup();
    // Hidden items and the Edit menu's opening: they do nothing.
    void NewProjectWizard1Click();
    void TBItem1Click();
    void Trans1Click();
    void EditMenuPopup();
    // ---- End of the keys family -------------------------------------------------------------
    // ---- Dates shown (main_dates.cpp) -----------------------------------------------------------
    // The short date format dates are shown in: d and dd the day, m and mm the month, mmm its short
    // name and mmmm its long name, yy and yyyy the year (one letter: no leading zero), other
    // characters as they stand. The window gives the desktop's.
    std::string FShortDateFormat = "dd/mm/yyyy";
    // The months' names, January first, as Windows-1252 bytes; the window gives the desktop's.
    struct TMonthNames {
        std::array<std::string, 12> Short{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::array<std::string, 12> Long{"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    };
    TMonthNames FMonthNames;
    // A date as the engine keeps it (day 1 is 0001-01-01) in `format`, months named by `months`;
    // empty for a day outside the calendar.
    static std::string FormatDayNumber(std::string_view format, int64_t dayNumber, const TMonthNames& months);
    // The value of a date field in FShortDateFormat with FMonthNames; empty when it is null.
    std::string DateText(const db::TField& field) const;
    // ---- End of the dates shown ---------------------------------------------------------------

    // ---- Small windows (shell/about_box.cpp) ---------------------------------------------------
    // Given by their creator: the about box and the accessory dialog of the summary.
    TAboutBox* frmAbout = nullptr;
    TfrmEditProjectAccessory* frmEditProjectAccessory = nullptr;
    // ---- End of the small windows -------------------------------------------------------
    // ---- The accessories database (shell/parts_db.cpp) -----------------------------------------
    // Tools, "Parts Database": after the parts password (once per run), the window in editor mode,
    // the product grids' filters off while it is open.
    void TBItem13Click();
    // Given by its creator.
    TfrmPartsDB* frmPartsDB = nullptr;
    // ---- End of the accessories database ---------------------------------------------------------
    // ---- Pipe sizes, kits and prices (pipework/pipe_sizes.cpp) ----------------------------------
    // One pass over the current system's pipe rows: every pipe sized by the capacity downstream
    // of it, every joint's kit, every HR box's model, every header's kit variant, each at the
    // country's list price from kitPrices (null without a row); the main-sub pipe of RT1B. Does
    // nothing while a project loads. FPipeworkCalculating and FRecalculating are raised while it
    // runs and lowered after it, also on error; the charge query is opened again at the end.
    void RecalculateSystemPipework();
    // The capacity downstream of the pipe with this ID, its sizes written and the joint, HR box or
    // header it ends at worked out; hrBelow is set when an HR box lies downstream. A pipe that is
    // missing, ends nowhere or was reached before in the pass gives 0 and writes nothing.
    float CalculatePipework(TPipeworkPass& pass, int pipeID, bool belowHR, bool& hrBelow, bool isMain);
    // Sizes the pass's current pipe row, which ends at a unit; the unit's capacity, 0 (nothing
    // written) when the unit has no size in the country.
    float SetPipeSizes(TPipeworkPass& pass, bool notBelowHR);
    // The length of the current system's first pipe (lowest ID); 0 without one or without a length.
    float GetFirstPipeLength();
    // Liquid of the current system's first pipe; nothing without a pipe row.
    void SetFirstPipeLiquidSize(int sizeID);
    bool FPipeworkCalculating = false;
    // ---- End of the pipe sizes family ---------------------------------------------------------
    // ---- The diagram of the current system (output/diagram_layout.cpp) ---------------------------
    // The display list the painter, the hit test and the printout read: the current system's
    // objects in order of creation. The selection: the objects the user selected. The location
    // brackets' working list (empty between refreshes).
    const std::vector<TDrawObject>& memDrawObjects();
    std::vector<TSelection>& memSelections();
    const std::vector<TLocationRow>& memLoc();
    // The first indoor-unit object of the unit: true with its x1 and y1, else false with 0, 0.
    bool FindUnitObject(int unitID, int& x, int& y);

    // The drawing steps of a refresh: the selection emptied unless kept, the extent reset, the
    // objects of the outdoor unit, of the pipe network from the first pipe (whose length is
    // returned, 0 when empty or there is none) and the location brackets, and the note of a
    // heat-recovery system without HR box. The sums of the walk are collected on the way.
    float LayoutDiagram(bool keepSelection);
    // The paint box sized to the extent, then the diagram repainted.
    void SizePaintBox();
    // Walks one pipe row and everything below it; `cursor` is the x of the next item on the line.
    void LayoutPipeworkDiagram(int pipeID, int y, int x, float run, float equivalent, int& cursor,
                               TPipeLayoutContext context, int parent);
    void AddOutdoorUnitObjects();
    void AddOutdoorModuleObjects(int systemID, const std::string& model);
    void AddRefrigerantTagR410A(int x);
    void AddRefrigerantTagR407C(int x);
    // The main pipe from the outdoor unit (mode 0: ending at (ex, ey) across; 1: down to it), with
    // the connections of a combined outdoor unit.
    void AddOutdoorModulePipeObjects(int pipeID, int mode, int ex, int ey, const std::string& label, int colour);
    // One pipe between two points as one to three segments: mode 0 straight, 1 an L, 2 a Z.
    void AddPipeRunObjects(int x1, int y1, int x2, int y2, int mode, bool horizontalFirst, const std::string& label,
                           int pipeID, int colour, const std::string& alignment);
    void AddPipeSegmentObject(int x1, int y1, int x2, int y2, const std::string& label, int pipeID, int colour,
                              const std::string& alignment);
    void AddStubPipeObject(int y, int x, int endX, const std::string& label, int pipeID, int colour);
    void AddIndoorUnitObject(int unitID, int x, int y, const std::string& model, const std::string& description,
                             const std::string& location);
    void AddBranchJointObject(int jointX, int dropX, int y, int dropEndY, const std::string& pipeLabel,
                              const std::string& jointLabel, int jointItemID, int pipeID, int colour);
    void AddHRBoxObject(int hrID, int x, int topY, int bottomY, const std::string& label);
    void AddLinkMarkObject(int x, int y);
    void AddLocationBracketObject(int leftX, int rightX, const std::string& location, int y);
    // The brackets under the indoor units of the system, one per run of units of one location.
    void AddLocationBrackets(int systemID);

    // The largest x and y the diagram reached.
    struct TDiagramExtent {
        int X = 0;
        int Y = 0;
    };
    TDiagramExtent FDiagramExtent;
    // The sums of the last refresh, in metres.
    float FFarthestRun = 0;
    float FFarthestEquivalentLength = 0;
    float FTotalExtension = 0;
    // The paint box's size after the last refresh, and the client size of the scroll area around
    // it (the window tells; without it the designed size is kept).
    int FPaintBoxWidth = 0;
    int FPaintBoxHeight = 0;
    std::function<std::pair<int, int>()> ScrollBox1ClientSize;
    // The window repaints the diagram (the wiring drawing repaints through OnWiringChanged).
    std::function<void()> OnDiagramRepaint;
    TDiagramState& DiagramState();
    TFamilyState<TDiagramState> FDiagramState{nullptr, nullptr};
    // ---- End of the diagram family --------------------------------------------------------------

    // ---- Clicks on the diagram (output/diagram_click.cpp) ---------------------------------------
    // A press on the diagram at (x, y): the object there selected (with Ctrl several pipes), its
    // property panel shown on its row, the diagram repainted.
    void pbCADMouseDown(int x, int y);
    void pbCADDblClick();
    bool IsObjectSelected(int itemID, int objectType, int unitNumber);
    bool SelectionIsPipesOnly();
    // The pipe is the system's first (its main pipe); false when the system has none.
    bool IsFirstPipe(int systemID, int pipeID);
    // The panel a click opened, for the window to bind its edits: panel, table, row, field.
    std::function<void(const std::string& panel, const std::string& table, int rowID, const std::string& field)>
        OnPropertyPanel;
    // ---- End of the diagram clicks family -------------------------------------------------------

    // ---- Property panels (output/property_panels.cpp; HidePropertyPanels is declared above) ------
    // The panel tables' events: rows read again before an edit, the pipe panel laid out after a
    // scroll. Made with the window.
    void CreatePropertyPanelComponents();
    // The property table on `table` ("pipe", "unit", "system", "branchPipe", "header", "HR").
    kavori::TKAVORITable* PropertyTable(const std::string& table);
    // The property table refreshed (opened when closed) and positioned on the row; false when the
    // row is missing.
    bool ShowPropertyRow(const std::string& table, int rowID);
    // The text of the edit written into `field` of the table's current row, left pending: a number
    // sets it, an empty text clears it, any other text changes nothing and the edit shows the value
    // again. False when nothing could be written.
    bool PanelEditToField(kavori::TKAVORITable& table, const std::string& field, const std::string& edit);
    // Leaving the panels' edits.
    void edIndoorHeightDiffExit();
    // The outdoor height edit's text into its bound field, then edCUPropHeightExit.
    void edCUPropHeightLeave();
    // Between 0 and 5 m it is posted, else message 28 and the focus back.
    void dxDBMainSubLengthExit();
    void edPipePropLengthExit();
    void edMultiPipeLengthExit();
    // The gas, suction and discharge rows of the pipe panel for the current pipe and series.
    void dbiPipePropAfterScroll();
    // The fields the outdoor panels' height and main-sub length edits are bound to (the click
    // decides).
    std::string FCUHeightField = "MainHeight";
    std::string FMainSubLengthField = "mainSubLength";
    // The window moves a control of a panel to this top.
    std::function<void(const std::string& control, int top)> OnControlTop;
    // ---- End of the property panels family ------------------------------------------------------

    // ---- Installation limits (output/limits.cpp) --------------------------------------------------
    // The diagram rebuilt and the limits of the current system shown (nothing while loading or
    // recalculating).
    void RefreshDiagramAndLimits(bool keepSelection);
    // Above, below and between of the current system's unit heights.
    void CheckHeightLimits();
    // An indoor unit's properties were posted.
    void dbiIndoorPropAfterPost();
    // The rows of the Info page in their order: values, captions, colours, visibility.
    const std::vector<TLimitRow>& LimitRows();
    // The caption controls of the Info page, registered for the translation.
    void CreateLimitsComponents();
    // The window shows the rows again.
    std::function<void()> OnLimitsChanged;
    // The width of a text on the diagram's canvas (the window measures; without it 0).
    std::function<int(const std::string& text)> MeasureDiagramText;
    // ---- End of the limits family ---------------------------------------------------------------
    // ---- Structure commands (pipework/structure_commands.cpp) -----------------------------------
    // The first selected node of tvb: the view's current node when it is selected, else the first
    // selected node in tree order; nullptr without a selection.
    TStructureNode* FirstSelectedNode();
    // Told by the tree view: its current node (nullptr for none).
    std::function<TStructureNode*()> OntvbCurrentNode;

    // Dragging a unit onto `target` (the node under the pointer, nullptr for none): `accept` says
    // whether it may be dropped there; left as it was without a node.
    void tvbDragOver(TStructureNode* target, bool& accept);
    // The dragged unit dropped on `target`: moved there when the structure allows it, then the
    // refresh.
    void tvbDragDrop(TStructureNode* target);
    // Moves placement row `itemID` into a branch, a header port or an HR box (`parentID`, `port`)
    // at `position` (0 first), when every header kit and HR box of the system still holds its
    // units and the target takes it; else its messages and FStructureOK cleared.
    void MoveStructureItem(bool intoBranch, bool intoPort, bool intoHR, int itemID, int parentID, int port, int position);
    // The HR box takes a unit: it is empty or hangs under a branch.
    bool CanDropIntoHR(int hrID);
    // The port takes a unit: it is empty, or its one item is an empty HR box (which then takes
    // the unit: FPortHRTakesItem, FPortHRID).
    bool CanDropIntoHeaderPort(int headerID, int port);
    // The capacity walk of a move: the sum of the units below a container, the moved unit counted
    // at its new place only; HR boxes and header kits check themselves on the way.
    float SumBranchCapacity(TCapacityWalk& walk, int branchID);
    float CheckHRCapacity(TCapacityWalk& walk, int hrID);
    float CheckHeaderCapacity(TCapacityWalk& walk, int headerID);
    float SumHeaderPortCapacity(TCapacityWalk& walk, int headerID, int port);
    float GetUnitSizeFromList(TCapacityWalk& walk, int unitID);

    // Insert: a branch, a header kit, an HR box at the selected node.
    void InsertBranch();
    void InsertHeader(int headerSize, const std::string& kit);
    void InsertHRBox();
    // btnUp, btnDown: the selected item one place up or down among its container's items.
    void MoveStructureItemUpDown(bool up);
    // A new container row and its placement row at `position` of the container.
    void InsertBranchRow(int containerID, const std::string& name, bool inHR, int position);
    void InsertHeaderRow(int containerID, int headerSize, int position, bool inHR, const std::string& kit,
                         const std::string& name);
    // `kind` 2: into branch `containerID`; 4: into port `port` of header `containerID`.
    void InsertHRRow(int containerID, int port, int kind, int position);
    // The node (the selection) is in an HR box, in a header: it or a node above it.
    static bool NodeIsInHR(const TStructureNode* node);
    bool SelectionIsInHR();
    static bool NodeIsInHeader(const TStructureNode* node);
    bool SelectionIsInHeader();
    // Delete: the selected node's object, asked first; a container's items move up into its parent.
    void TBItem14Click();
    // `kind` 1 branch, 2 HR box, 3 header: the selected container.
    void DeleteStructureNode(int kind);

    // The menu items and buttons.
    void TBItem7Click();
    void tbInsertHRClick();
    void InsertBranch1Click();
    void qi11Click();
    void qi17Click();
    void qi18Click();
    void qi37Click();
    void qi40Click();
    void RE3_29Click();
    void RE3_64Click();
    void RE3_75Click();
    void qi_18_3Click();
    void qi_37_3Click();
    // The "Insert" submenu opens: "HR Box" for the heat-recovery series. The "Header" submenu
    // opens: the kits of the current system's series and outdoor model.
    void TBSubmenuItem1Popup();
    void TBSubmenuItem2Popup();
    void btnUpClick();
    void btnDownClick();
    // ---- End of the structure commands family -----------------------------------------------
    // ---- The pipework printout (output/pipework_print.cpp) -----------------------------------------
    // File, Print Diagram: the printout laid out and previewed, then the default cursor.
    void TBItem21Click();
    void PrintPipework();
    // The current system's diagram on PrintJob1 (landscape, quarter-inch margins) in strips of 960
    // pixels, one a page, each with border and title block, pipes continued across page edges;
    // the parts key on a last page of its own.
    void BuildPipeworkPrint();
    // The working lists of the last layout: pipes crossing a page edge, pipes entering the next
    // page, headers drawn over two pages.
    std::vector<TPipePageRow>& memPipePages();
    std::vector<TInPipeRow>& memInPipes();
    std::vector<THeaderPageRow>& memHeaderPages();
    // One object of memDrawObjects each; objects of the page strips print at pageX + 60, those of
    // the first pass (outdoor unit, modules) at x + 60.
    void PrintIndoorUnitObject(const TDrawObject& object);
    void PrintHRBoxObject(const TDrawObject& object);
    void PrintBranchJointObject(const TDrawObject& object);
    void PrintPipeSegment(const TDrawObject& object);
    void PrintOutdoorPipeSegment(const TDrawObject& object, int x1, int x2, bool noLabel);
    void PrintHeaderObject(const TDrawObject& object);
    void PrintLinkMark(int x, int y);
    void PrintOutdoorUnitObject(const TDrawObject& object);
    void PrintShortPipeLabel(const TDrawObject& object);
    void PrintJunctionBlock(const TDrawObject& object);
    void PrintDimensionText(const TDrawObject& object);
    // x1, x2 and y in pixels, the 60 included.
    void PrintLocationBracket(int x1, int x2, int y, const std::string& text);
    // The crossing pipes of page `page`: drawn to its right edge, each adding a memInPipes row.
    void PrintPipesLeavingPage(int page);
    // The memInPipes rows drawn from the left edge, then emptied.
    void PrintPipesArrivingPage();
    // The right part of every header split onto page `page`.
    void PrintSplitHeaderRests(int page);
    void PrintPipeworkTitleBlock();
    void PrintPipeworkKey();
    // x, y and width in inches, in-out; `names`: pipe-size ID to name.
    void PrintPipeworkKeySection(float& x, float& y, float& width, bool pipeSection,
                                 const std::map<int, std::string>& names, db::TDataSet& rows);
    void PrintPipeworkKeySeparator(float& x, float& y, float& width);
    // The R410A mark of a combined outdoor unit, given by the window (none: not printed).
    const PrintPicture* img410a = nullptr;
    // Rows the key read in its sections, for the tests.
    long FPipeworkKeyRowsRead = 0;
    TPipeworkPrintState& PipeworkPrintState();
    TFamilyState<TPipeworkPrintState> FPipeworkPrintState{nullptr, nullptr};
    // ---- End of the pipework printout family -------------------------------------------------------
    // ---- The kit list and the spreadsheet exports (output/kit_list.cpp) -------------------------
    // qryKitlist (rebuilt by BuildKitListQuery) with its pipe-size names and description, made by
    // the constructor.
    void CreateKitListComponents();
    // The description `desc` of the kit list's current row.
    void qryKitlistCalcFields();
    // Export, "Project Summary": the summary built, then its grid exported.
    void TBItem6Click();
    // Export, "Kit List": the kit list grid exported.
    void TBItem8Click();
    // Export, "Advanced Kit List": the workbook of the advanced kit list.
    void TBItem20Click();
    // The grid named `grid` written to temp/<title>.xlsx (or `fileName`) and opened; a file that
    // cannot be written shows an error box and opens nothing.
    void ExportGridToExcel(const std::string& title, const std::string& grid, const std::string& fileName = "");
    // Opens the workbook with the desktop's spreadsheet program; message "initialize" when it
    // cannot. `visible` is kept for the callers: the program always shows it.
    bool OpenInExcel(const std::string& fileName, const std::string& title, bool visible);
    // What the exports need from the window: the opener, the text conversion, the grids' rows.
    TOfficeHost& OfficeHost();
    // The form of the advanced kit list, made at its first use and never shown.
    kitlist::TForm1& Form1();
    kavori::TKAVORIQuery* qryKitlist = nullptr;
    // pipeSizes: the metric names of the kit list.
    kavori::TKAVORITable* tbLkUpKitPipeSizes = nullptr;
    // The title of the sheet exported last.
    std::string FSheetTitle;
    TFamilyState<TOfficeHost> FOfficeHost{nullptr, nullptr};
    TFamilyState<kitlist::TForm1> FForm1{nullptr, nullptr};
    // ---- End of the kit list family ---------------------------------------------------------------

private:
    std::string FProgramFolder;
    // Settings family: writes the file, an error box when it cannot be written.
    void WriteIniFile(const TIniFile& ini);
    // Settings family: the money fields take FMoneyFormat.
    void ApplyMoneyFormat();
};

}  // namespace selector
