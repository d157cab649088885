/*
 * Builds the main window's non-visual parts and registers its controls. The constructor makes the
 * database session and the translate table, then CreateStartupComponents registers the designed
 * controls, configures and activates the session, and adds the disk tables, queries and in-memory
 * datasets. Tables and queries find the session by the name "kesSession" and their files through
 * DataFolder, so both must agree everywhere. DesignedControls is the one list behind both the
 * registration and the caption lookup, while NewQuery serves short-lived queries that the caller
 * owns.
 */
#include "selector/shell/main_window.h"

#include <cassert>

#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"

namespace selector {

// The session is created and named before the first table refers to it by name. FProgramFolder is
// set in the initializer list because DataFolder, called in the body, reads it.
TfrmMain::TfrmMain(const std::string& programFolder, TFormView& view)
    : TForm("frmMain", view), FProgramFolder(programFolder) {
    kesSession = new kavori::TKAVORISession(this);
    kesSession->SetName("kesSession");
    kesSession->SetSessionName("kesSession");
    tbTranslate = new kavori::TKAVORITable(this);
    tbTranslate->SetName("tbTranslate");
    tbTranslate->SetSessionName("kesSession");
    tbTranslate->SetDatabaseName(DataFolder());
    tbTranslate->SetTableName("translate");
    CreateStartupComponents();
}

namespace {

// Describes one field of an in-memory dataset. Size is the length of a string field; the types
// without a length, such as dates and floats, pass 0.
struct TFieldSpec {
    const char* Name;
    db::TFieldType Type;
    int32_t Size;
};

// Creates a dataset that belongs to the given owner, so callers keep the plain pointer and do not
// delete it. An empty field list gives a dataset without fields.
db::TdxMemData* NewMemData(db::TComponent* owner, const char* name, std::initializer_list<TFieldSpec> fields) {
    auto* table = new db::TdxMemData(owner);
    table->SetName(name);
    for (const TFieldSpec& def : fields) {
        std::unique_ptr<db::TField> field = db::CreateField(def.Type, def.Size);
        // The name has to be set before the move, since the table owns the field afterwards and
        // the local pointer is null.
        field->FieldName = def.Name;
        table->AddField(std::move(field));
    }
    return table;
}

}  // namespace

// The list is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Names must be unique, because lookups by name stop at the first match;
// captions may repeat, as "New" and "Delete" do.
const std::vector<TfrmMain::TDesignedControl>& TfrmMain::DesignedControls() {
    using C = TControlClass;
    static const std::vector<TDesignedControl> controls = {
        // Menus and their items.
        {"TBSubmenuItem1", C::TTBSubmenuItem, "File"},
        {"NewProject1", C::TTBItem, "New Project"},
        {"OpenProject1", C::TTBItem, "Open Project"},
        {"SaveProject1", C::TTBItem, "Save Project"},
        {"SaveProjectAs1", C::TTBItem, "Save Project As"},
        {"TBItem21", C::TTBItem, "Print Diagram"},
        {"TBItem12", C::TTBItem, "Print Quotation"},
        {"Exit1", C::TTBItem, "Exit"},
        {"TBSubmenuItem2", C::TTBSubmenuItem, "Edit"},
        {"TBItem9", C::TTBItem, "Settings"},
        {"TBSubmenuItem3", C::TTBSubmenuItem, "Tools"},
        {"TBItem13", C::TTBItem, "Parts Database"},
        {"TBSubmenuItem4", C::TTBSubmenuItem, "Help"},
        {"TBItem17", C::TTBItem, "About"},
        // The toolbar.
        {"btnNew", C::TTBItem, "New"},
        {"btnOpen", C::TTBItem, "Open"},
        {"btnSave", C::TTBItem, "Save"},
        {"btnSaveAs", C::TTBItem, "Save As"},
        {"TBSubmenuItem5", C::TTBSubmenuItem, "Export"},
        {"TBItem8", C::TTBItem, "Kit List"},
        {"TBItem20", C::TTBItem, "Advanced Kit List"},
        {"TBItem6", C::TTBItem, "Project Summary"},
        {"btnExit", C::TTBItem, "Exit"},
        // The pages.
        {"tabSummary", C::TdxTabSheet, "Project Summary"},
        {"tabSheetIndoor", C::TdxTabSheet, "Unit Selection"},
        {"tabSheetDiagram", C::TdxTabSheet, "Pipework"},
        {"tabSheetWiring", C::TdxTabSheet, "Control Wiring"},
        // Project Summary.
        {"btnAddAccessory", C::TBitBtn, "Add items from accessories DB"},
        {"btnEditItem", C::TBitBtn, "Edit Item"},
        {"btnDeleteItem", C::TBitBtn, "Delete Item"},
        {"tabGeneral", C::TdxTabSheet, "General"},
        {"tabCustomer", C::TdxTabSheet, "Customer Details"},
        {"tabNotes", C::TdxTabSheet, "Notes"},
        {"tabSite", C::TdxTabSheet, "Site Details"},
        // Unit Selection.
        {"TBItem4", C::TTBItem, "New"},
        {"TBItem5", C::TTBItem, "Rename"},
        {"TBItem10", C::TTBItem, "Delete"},
        {"tabSheetSystemType", C::TdxTabSheet, "Refrigerant"},
        {"tabIndoor", C::TdxTabSheet, "Indoor"},
        {"tabOutdoor", C::TdxTabSheet, "Outdoor"},
        {"rbR410A", C::TRadioButton, "R410A"},
        {"rbR407C", C::TRadioButton, "R407C"},
        {"TBItem2", C::TTBItem, "Add Unit to System"},
        {"btnSelectOutdoor", C::TBitBtn, "Select"},
        // Pipework.
        {"tabSystem", C::TdxTabSheet, "System"},
        {"tabStructure", C::TdxTabSheet, "Structure"},
        {"tabProperties", C::TdxTabSheet, "Properties"},
        {"tabRefrigerant", C::TdxTabSheet, "Refrigerant"},
        {"tabInfo", C::TdxTabSheet, "Info"},
        {"TBSubmenuItem6", C::TTBSubmenuItem, "Insert"},
        {"TBItem7", C::TTBItem, "Branch"},
        {"tbInsertHR", C::TTBItem, "HR Box"},
        {"TBSubmenuItem7", C::TTBSubmenuItem, "Header"},
        {"TBItem14", C::TTBItem, "Delete"},
        {"TBSubmenuItem8", C::TTBSubmenuItem, "View"},
        {"TBItem19", C::TTBItem, "Expand"},
        {"TBItem18", C::TTBItem, "Collapse"},
        {"lbSelectHint", C::TLabel, "Select an object on the diagram to see it's properties."},
    };
    return controls;
}

// Searches from the start and compares names exactly, case included, unlike the translation
// lookups. "btnNew" gives "New".
std::string TfrmMain::DesignedCaption(std::string_view name) {
    for (const TDesignedControl& control : DesignedControls())
        if (name == control.Name) return control.Caption;
    // An unknown name stops a debug build here; with NDEBUG defined the assert vanishes and the
    // caller gets an empty caption.
    assert(false && "not a designed control of the main window");
    return {};
}

// The order matters: controls first, then the session's settings and activation, then the
// datasets, and last the groups of components with their own Create methods. It is meant to run
// once, from the constructor, since every call would create a new set of components.
void TfrmMain::CreateStartupComponents() {
    // Only name and class go into the registry; the English caption stays in the list and is
    // fetched with DesignedCaption.
    for (const TDesignedControl& control : DesignedControls()) AddControl(control.Name, control.Class);

    kesSession->SetEngineVersion("3.24");
    kesSession->SetLockRetryCount(15);
    kesSession->SetLockWaitTime(100);
    kesSession->SetLockProtocol(kavori::lpPessimistic);
    kesSession->SetProgressSteps(20);
    // Attached before SetActive, so that the handler is already in place when the session starts.
    kesSession->OnStartup = [this](kavori::TKAVORISession*) { KAVORISession1Startup(); };
    kesSession->SetActive(true);

    // These tables are only created and named here, not opened. Each variable keeps a pointer to a
    // component that the form owns.
    const auto table = [this](const char* name, const char* tableName) { return NewTable(name, tableName); };
    dbiSystem = table("dbiSystem", "system");
    dbiUnits = table("dbiUnits", "unit");
    dbiPipe = table("dbiPipe", "pipe");
    dbiBranchPipe = table("dbiBranchPipe", "branchPipe");
    dbiBranch = table("dbiBranch", "branch");
    dbiHR = table("dbiHR", "HR");
    dbiHeader = table("dbiHeader", "header");
    dbiBranchItems = table("dbiBranchItems", "branchItems");
    // Set after all eight tables exist, so the handler cannot run while some of their pointers are
    // still unset. Capturing this is sound because the form owns the table and outlives it.
    dbiSystem->AfterScroll = [this](db::TDataSet*) { dbiSystemAfterScroll(); };
    // Makes a lasting query owned by the form, unlike NewQuery, whose result belongs to the
    // caller. No SQL is set here, so it must be given some before it is opened.
    const auto query = [this](const char* name) {
        auto* component = new kavori::TKAVORIQuery(this);
        component->SetName(name);
        component->SetSessionName("kesSession");
        component->SetDatabaseName(DataFolder());
        return component;
    };
    qryIndoorProducts = query("qryIndoorProducts");
    qryOutdoorProducts = query("qryOutdoorProducts");

    using namespace db;
    // The eight datasets from here to tbBranchItems mirror the eight disk tables above by name,
    // tbSystem beside dbiSystem and so on. They get no fields at this point, so nothing can be
    // stored in them until fields are added.
    tbSystem = NewMemData(this, "tbSystem", {});
    tbUnits = NewMemData(this, "tbUnits", {});
    tbPipe = NewMemData(this, "tbPipe", {});
    tbBranchPipe = NewMemData(this, "tbBranchPipe", {});
    tbBranch = NewMemData(this, "tbBranch", {});
    tbHR = NewMemData(this, "tbHR", {});
    tbHeader = NewMemData(this, "tbHeader", {});
    tbBranchItems = NewMemData(this, "tbBranchItems", {});
    // The project's general, customer and site details. The field names are the keys by which
    // other code reaches the values, so renaming one means changing its users too.
    tbProjectHeader = NewMemData(
        this, "tbProjectHeader",
        {{"Title", ftString, 100},       {"ProjectDate", ftDate, 0},     {"RequiredDate", ftDate, 0},
         {"Engineer", ftString, 100},    {"Type", ftString, 50},         {"CustName", ftString, 100},
         {"CustAdd1", ftString, 50},     {"CustAdd2", ftString, 50},     {"CustAdd3", ftString, 50},
         {"CustPCode", ftString, 20},    {"ContactName", ftString, 100}, {"ContactTelNo", ftString, 50},
         {"Notes", ftMemo, 0},           {"SiteDescription", ftString, 100}, {"SiteAdd1", ftString, 50},
         {"SiteAdd2", ftString, 50},     {"SiteAdd3", ftString, 50},     {"SitePCode", ftString, 20},
         {"SiteContact", ftString, 100}, {"SiteContacttelNo", ftString, 50}, {"MarkUp", ftFloat, 0},
         {"discount1", ftFloat, 0},      {"discount2", ftFloat, 0}});
    tbProjectSummary = NewMemData(this, "tbProjectSummary",
                                  {{"SystemName", ftString, 50},
                                   {"Location", ftString, 50},
                                   {"Qty", ftFloat, 0},
                                   {"Description", ftString, 100},
                                   {"Accessory", ftBoolean, 0},
                                   {"costEach", ftCurrency, 0}});
    // The field unique is an auto-increment, so the dataset numbers the rows itself. The length is
    // held twice, as a float and as a display text of up to 10 characters.
    memRefrig = NewMemData(this, "memRefrig",
                           {{"unique", ftAutoInc, 0},
                            {"systemID", ftInteger, 0},
                            {"systemName", ftString, 30},
                            {"desc", ftString, 50},
                            {"totalLength", ftFloat, 0},
                            {"totalLengthDisplay", ftString, 10},
                            {"refrigerant", ftFloat, 0},
                            {"CUModelNo", ftString, 25}});
    // The translation's list of the form's controls.
    memComp = NewMemData(this, "memComp", {{"cName", ftString, 50}, {"id", ftInteger, 0}});
    // These come last so that the session, tables and memory datasets made above already exist
    // when they run.
    CreateSystemsComponents();
    CreateSummaryComponents();
    CreateLimitsComponents();
    CreateKitListComponents();
    CreateChargeComponents();
    CreatePropertyComponents();
    CreatePropertyPanelComponents();
}

// The components it owns go with the form, the datasets before the session.
TfrmMain::~TfrmMain() = default;

// The program folder must end with a separator, since none is added: "C:/App/" gives
// "C:/App/Data/", but "C:/App" would give "C:/AppData/".
std::string TfrmMain::DataFolder() const {
    return FProgramFolder + "Data/";
}

// The table is returned closed and is owned by the form, so the caller must not delete it.
kavori::TKAVORITable* TfrmMain::NewTable(const char* name, const char* tableName) {
    auto* component = new kavori::TKAVORITable(this);
    component->SetName(name);
    component->SetSessionName("kesSession");
    component->SetDatabaseName(DataFolder());
    component->SetTableName(tableName);
    return component;
}

// Returns a query that has its SQL but is not yet open. It has no owner component, so the caller's
// unique_ptr alone frees it, and it must be gone before the session it names.
std::unique_ptr<kavori::TKAVORIQuery> TfrmMain::NewQuery(const std::vector<std::string>& lines) {
    auto query = std::make_unique<kavori::TKAVORIQuery>(nullptr);
    query->SetSessionName("kesSession");
    query->SetDatabaseName(DataFolder());
    db::TStringList sql;
    for (const std::string& line : lines) sql.Add(line);
    query->SetSQL(sql.Text());
    // The listener is optional and receives a copy of the text; the query itself keeps the
    // unshortened SQL.
    if (OnSQL) {
        std::string text = sql.Text();
        // TStringList ends every line with CR LF, and the last pair is cut off: "A" is held as
        // three characters and reported as "A". The size test covers an empty list, where 0 - 2
        // would wrap round to a huge unsigned length.
        if (text.size() >= 2) text.resize(text.size() - 2);
        OnSQL(text);
    }
    return query;
}

}  // namespace selector
