/*
 * Builds the program's main window, connects its controls to the form object MainForm, and carries
 * out the form's requests on them. The constructor makes the form first, then menus and pages,
 * then the helpers that look up those controls by object name. User actions run the form's
 * handlers through RunHandler; in the other direction the form calls the TFormView overrides here
 * or the callbacks set while the pages are built. Create runs the form's creation handler,
 * ShowMain shows the window, and the first show event runs FormShow. The destructor removes the
 * child widgets before it frees the form they refer to.
 */
#include "selector/ui/main_window_qt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <map>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/db/mem_data.h"
#include "selector/output/pipework_print.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/data_model.h"
#include "selector/ui/diagram_view.h"
#include "selector/ui/grid_export.h"
#include "selector/ui/info_page.h"
#include "selector/ui/main_window_keys.h"
#include "selector/ui/pipework_controls.h"
#include "selector/ui/print_job.h"
#include "selector/ui/print_preview.h"
#include "selector/ui/property_panels_view.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/structure_tree_view.h"
#include "selector/ui/summary_page.h"
#include "selector/ui/text_codec.h"
#include "selector/ui/unit_selection_page.h"
#include "selector/ui/wiring_page.h"

namespace selector {

namespace {

// The page of a page control named `name`, captioned as designed.
QWidget* NewPage(QTabWidget* pages, const char* name) {
    // Made without a parent: addTab gives the page to the tab widget. The one name serves both to
    // look up the caption and as the object name by which the page is found later.
    auto* page = new QWidget;
    page->setObjectName(name);
    pages->addTab(page, FromWin1252(TfrmMain::DesignedCaption(name)));
    return page;
}

QAction* NewAction(QWidget* owner, const char* name) {
    auto* action = new QAction(FromWin1252(TfrmMain::DesignedCaption(name)), owner);
    action->setObjectName(name);
    return action;
}

QPushButton* NewButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(FromWin1252(TfrmMain::DesignedCaption(name)), parent);
    button->setObjectName(name);
    // In a dialog a push button is auto-default unless told otherwise, and Enter could then press
    // it.
    button->setAutoDefault(false);
    return button;
}

// The header editors of a page: a label and an editor per field, in a form layout.
struct TFieldEditorSpec {
    const char* Name;
    const char* Label;
    const char* Field;
};

// The pipework printout's R410A mark, drawn once from its SVG source.
const PrintPicture* Img410a() {
    // Built at the first call and kept until the program ends, so the pointer given to the form
    // stays valid.
    static const TQtPrintPicture picture = [] {
        QImage image(250, 100, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            // The block ends the painter before the image is handed to the picture.
            QPainter painter(&image);
            QSvgRenderer(QByteArray(kImg410aSvg)).render(&painter);
        }
        return TQtPrintPicture(image);
    }();
    return &picture;
}

}  // namespace

// The order matters: the form comes first because the builders bind to it, and the date format is
// set before BuildPages, which reads it for the date edits. BuildMenus creates the window's layout
// that BuildPages adds to. AddHiddenCommands asserts that the menus and the toolbar exist,
// AttachSchematicPopup that the tree does, so both follow the builders.
TMainWindow::TMainWindow(const std::string& programFolder, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmMain");
    setWindowTitle("Kestrane Orlumen Selector");
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setMinimumSize(652, 492);
    MainForm = std::make_unique<TfrmMain>(programFolder, *this);
    MainForm->FShortDateFormat = ShortDateFormatOf(QLocale::system());
    MainForm->FMonthNames = MonthNamesOf(QLocale::system());
    InstallPrinting(*MainForm, this);
    MainForm->img410a = Img410a();
    BuildMenus();
    BuildPages();
    InstallOfficeHost(*MainForm, this);
    InstallFocusColours(this);
    InstallMainWindowKeys(*this, *MainForm);
    AddHiddenCommands(*this, *MainForm);
    AttachSchematicPopup(*this, *MainForm);
}

// FormDestroy runs while the controls are still there; then the children are deleted and the form
// is freed last. Without the loop the children would go only in the base class's destructor, after
// the MainForm member.
TMainWindow::~TMainWindow() {
    // The focused edit is left while the window is whole (its exit handler runs now, not while
    // the controls go).
    if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused)) focused->clearFocus();
    RunHandler(this, [this] { MainForm->FormDestroy(); });
    // The grids and edits let go of the datasets before the form frees them.
    for (QObject* child : findChildren<QObject*>(Qt::FindDirectChildrenOnly)) delete child;
    MainForm.reset();
}

// The connections capture the form by reference; it outlives them because the destructor deletes
// the child widgets and actions before MainForm.
void TMainWindow::BuildMenus() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window's own smallest size holds, not the sum of its pages' contents.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto* menus = new QMenuBar(this);
    menus->setObjectName("TBToolbar1");
    layout->setMenuBar(menus);

    const auto submenu = [](QMenuBar* bar, const char* name) {
        QMenu* menu = bar->addMenu(FromWin1252(TfrmMain::DesignedCaption(name)));
        menu->setObjectName(name);
        menu->menuAction()->setObjectName(std::string(name).append("Action").c_str());
        return menu;
    };
    const auto item = [this](QMenu* menu, const char* name, std::function<void()> handler) {
        QAction* action = NewAction(this, name);
        menu->addAction(action);
        connect(action, &QAction::triggered, this, [this, handler] { RunHandler(this, handler); });
        return action;
    };
    TfrmMain& form = *MainForm;
    QMenu* file = submenu(menus, "TBSubmenuItem1");
    item(file, "NewProject1", [&form] { form.NewProject1Click(); });
    item(file, "OpenProject1", [&form] { form.OpenProject1Click(); });
    item(file, "SaveProject1", [&form] { form.SaveProject1Click(); });
    item(file, "SaveProjectAs1", [&form] { form.SaveProjectAs1Click(); });
    file->addSeparator();
    RecentFiles = file->addMenu("Recent Projects");
    RecentFiles->setObjectName("mrulist");
    file->addSeparator();
    item(file, "TBItem21", [&form] { form.TBItem21Click(); });
    item(file, "TBItem12", [&form] { form.TBItem12Click(); });
    file->addSeparator();
    item(file, "Exit1", [&form] { form.Exit1Click(); });
    // Enabled once the settings dialog's window exists (the program makes it after this window).
    item(submenu(menus, "TBSubmenuItem2"), "TBItem9", [&form] {
        if (form.frmSettings != nullptr) form.TBItem9Click();
    });
    // The pointer is read at each click, so the item starts to work once the parts window is
    // assigned; until then a click does nothing.
    item(submenu(menus, "TBSubmenuItem3"), "TBItem13", [&form] {
        if (form.frmPartsDB != nullptr) form.TBItem13Click();
    });
    item(submenu(menus, "TBSubmenuItem4"), "TBItem17", [&form] { form.TBItem17Click(); });

    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName("TBToolbar2");
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    const auto tool = [this, toolbar](const char* name, std::function<void()> handler) {
        QAction* action = NewAction(this, name);
        toolbar->addAction(action);
        connect(action, &QAction::triggered, this, [this, handler] { RunHandler(this, handler); });
    };
    tool("btnNew", [&form] { form.btnNewClick(); });
    tool("btnOpen", [&form] { form.btnOpenClick(); });
    tool("btnSave", [&form] { form.btnSaveClick(); });
    tool("btnSaveAs", [&form] { form.btnSaveAsClick(); });
    auto* exportMenu = new QMenu(FromWin1252(TfrmMain::DesignedCaption("TBSubmenuItem5")), this);
    exportMenu->setObjectName("TBSubmenuItem5");
    for (const char* name : {"TBItem8", "TBItem20", "TBItem6"}) exportMenu->addAction(NewAction(this, name));
    // The loop above made these actions as children of the window, which is why findChild has
    // them. The handler is copied out of the entry, as the list is gone by the time of a click.
    for (const auto& entry : {std::pair{"TBItem8", &TfrmMain::TBItem8Click}, std::pair{"TBItem20", &TfrmMain::TBItem20Click},
                              std::pair{"TBItem6", &TfrmMain::TBItem6Click}}) {
        const auto handler = entry.second;
        connect(findChild<QAction*>(entry.first), &QAction::triggered, this,
                [this, handler] { RunHandler(this, [this, handler] { (MainForm.get()->*handler)(); }); });
    }
    auto* exportButton = new QToolButton(toolbar);
    exportButton->setObjectName("TBSubmenuItem5Button");
    exportButton->setText(exportMenu->title());
    exportButton->setMenu(exportMenu);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    toolbar->addWidget(exportButton);
    toolbar->addSeparator();
    tool("btnExit", [&form] { form.Exit1Click(); });
    layout->addWidget(toolbar);
}

// The first three pages are fetched back by position, so widget(0), widget(1) and widget(2) must
// match the order of the NewPage calls; a page added in between shifts them.
void TMainWindow::BuildPages() {
    auto* pages = new QTabWidget(this);
    pages->setObjectName("dxPCMain");
    layout()->addWidget(pages);
    NewPage(pages, "tabSummary")->setLayout(new QVBoxLayout);
    pages->widget(0)->layout()->addWidget(BuildSummaryPage());
    NewPage(pages, "tabSheetIndoor")->setLayout(new QVBoxLayout);
    pages->widget(1)->layout()->addWidget(BuildUnitSelectionPage());
    NewPage(pages, "tabSheetDiagram")->setLayout(new QVBoxLayout);
    pages->widget(2)->layout()->addWidget(BuildPipeworkPage());
    QWidget* wiring = NewPage(pages, "tabSheetWiring");
    (new QHBoxLayout(wiring))->addWidget(BuildWiringPage(*MainForm, wiring));
    // Connected after the pages are in, so the change signal that the first added tab causes does
    // not reach PageShown.
    connect(pages, &QTabWidget::currentChanged, this, [this, pages](int index) { PageShown(pages, index); });
}

QWidget* TMainWindow::BuildSummaryPage() {
    TfrmMain& form = *MainForm;
    auto* page = new QSplitter(Qt::Vertical);
    auto* top = new QWidget(page);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    SummaryGrid = BuildSummaryGrid(this, form, top);
    topLayout->addWidget(SummaryGrid);
    auto* buttons = new QHBoxLayout;
    for (const char* name : {"btnAddAccessory", "btnEditItem", "btnDeleteItem"})
        buttons->addWidget(NewButton(top, name));
    buttons->addStretch();
    topLayout->addLayout(buttons);

    auto* details = new QTabWidget(page);
    details->setObjectName("pcProjectSummary");
    // Chooses the editor from name and field type: cmbProjectType becomes an editable combo box, a
    // field that the header table has as ftDate a date edit, and the rest, also a field that is
    // not found, a line edit. Date edits therefore appear only if the table has its fields before
    // the pages are built.
    const auto editors = [&form](QWidget* tab, std::initializer_list<TFieldEditorSpec> fields) {
        auto* layout = new QFormLayout(tab);
        for (const TFieldEditorSpec& field : fields) {
            QWidget* editor = nullptr;
            if (std::string_view(field.Name) == "cmbProjectType") {
                auto* combo = new QComboBox(tab);
                combo->setEditable(true);
                editor = combo;
            } else if (const db::TField* value = form.tbProjectHeader->FindField(field.Field);
                       value != nullptr && value->DataType == db::ftDate) {
                auto* date = new TDateFieldEdit(tab);
                date->setDisplayFormat(DateEditFormat(form.FShortDateFormat));
                editor = date;
            } else {
                editor = new QLineEdit(tab);
            }
            editor->setObjectName(field.Name);
            // The label under the edit's name with "lbl" for "ed" (lblDiscount1 of edDiscount1).
            auto* label = new QLabel(field.Label, tab);
            // Only a leading "ed" is dropped: edCustAdd2 gives lblCustAdd2, while cmbProjectType
            // has no such start and gives lblcmbProjectType.
            const std::string_view name = field.Name;
            label->setObjectName(
                QString::fromStdString("lbl" + std::string(name.substr(name.rfind("ed", 0) == 0 ? 2 : 0))));
            layout->addRow(label, editor);
            BindFieldEditor(editor, form.tbProjectHeader, field.Field, [&form] { form.FModified = true; });
        }
    };
    editors(NewPage(details, "tabGeneral"), {{"edTitle", "Title", "Title"},
                                             {"edProjectDate", "Date", "ProjectDate"},
                                             {"edRequiredDate", "Required", "RequiredDate"},
                                             {"edEngineer", "Engineer", "Engineer"},
                                             {"cmbProjectType", "Project Type", "Type"},
                                             {"edDiscount1", "Discount 1 %", "discount1"},
                                             {"edDiscount2", "Discount 2 %", "discount2"}});
    editors(NewPage(details, "tabCustomer"), {{"edCustName", "Customer", "CustName"},
                                              {"edCustAdd1", "Address", "CustAdd1"},
                                              {"edCustAdd2", "", "CustAdd2"},
                                              {"edCustAdd3", "", "CustAdd3"},
                                              {"edCustPCode", "Post Code", "CustPCode"},
                                              {"edContactName", "Contact", "ContactName"},
                                              {"edContactTelNo", "Telephone", "ContactTelNo"}});
    QWidget* notes = NewPage(details, "tabNotes");
    auto* notesLayout = new QVBoxLayout(notes);
    auto* memo = new QPlainTextEdit(notes);
    memo->setObjectName("memNotes");
    notesLayout->addWidget(memo);
    BindFieldEditor(memo, form.tbProjectHeader, "Notes", [&form] { form.FModified = true; });
    editors(NewPage(details, "tabSite"), {{"edSiteDescription", "Site", "SiteDescription"},
                                          {"edSiteAdd1", "Address", "SiteAdd1"},
                                          {"edSiteAdd2", "", "SiteAdd2"},
                                          {"edSiteAdd3", "", "SiteAdd3"},
                                          {"edSitePCode", "Post Code", "SitePCode"},
                                          {"edSiteContact", "Contact", "SiteContact"},
                                          {"edSiteContactTelNo", "Telephone", "SiteContacttelNo"}});
    page->setStretchFactor(0, 3);
    page->setStretchFactor(1, 2);
    ConnectSummaryCommands(this, form, page);
    return page;
}

// The member hides the free function of the same name, so the call has to name the namespace. That
// function must return a QSplitter, since the cast does not check it, and must have made
// tabOutdoor, which is looked up by name.
QWidget* TMainWindow::BuildUnitSelectionPage() {
    QWidget* page = selector::BuildUnitSelectionPage(*this, *MainForm);
    // The systems' column wide enough for the system's figures.
    static_cast<QSplitter*>(page)->setSizes({240, 555});
    AddOutdoorCandidateControls(*this, *MainForm, page->findChild<QWidget*>("tabOutdoor"));
    return page;
}

// The left pane stacks the property tabs over the kit list; the diagram fills the right. The
// callbacks set here let the form size, measure and repaint the diagram without handling its
// widgets.
QWidget* TMainWindow::BuildPipeworkPage() {
    TfrmMain& form = *MainForm;
    auto* page = new QSplitter(Qt::Horizontal);
    auto* left = new QSplitter(Qt::Vertical, page);
    auto* properties = new QTabWidget(left);
    properties->setObjectName("pcProp");
    // Every tab readable: the pane is never narrower than the row of tabs.
    properties->tabBar()->setUsesScrollButtons(false);
    properties->setElideMode(Qt::ElideNone);
    NewPage(properties, "tabSystem")->setLayout(new QVBoxLayout);

    QWidget* structure = NewPage(properties, "tabStructure");
    auto* structureLayout = new QVBoxLayout(structure);
    structureLayout->addWidget(new TStructurePanel(form, structure));

    QWidget* panels = NewPage(properties, "tabProperties");
    auto* panelsLayout = new QVBoxLayout(panels);
    auto* scroll = new QScrollArea(panels);
    scroll->setObjectName("sbProperties");
    scroll->setWidgetResizable(true);
    auto* inside = new QWidget;
    auto* insideLayout = new QVBoxLayout(inside);
    auto* hint = new QLabel(FromWin1252(TfrmMain::DesignedCaption("lbSelectHint")), inside);
    hint->setObjectName("lbSelectHint");
    hint->setWordWrap(true);
    insideLayout->addWidget(hint);
    BuildPropertyPanels(form, inside, insideLayout);
    insideLayout->addStretch();
    scroll->setWidget(inside);
    panelsLayout->addWidget(scroll);

    QWidget* charge = NewPage(properties, "tabRefrigerant");
    auto* chargeLayout = new QVBoxLayout(charge);
    RefrigerantGrid = new TDBGroupedGrid(form.memRefrig, "systemName", charge);
    RefrigerantGrid->setObjectName("dxDBGridRefrig");
    // Each column as wide as its texts (the charge column with its systems' sums), and the pane
    // never narrower than the columns.
    QTreeView* chargeView = RefrigerantGrid->Tree();
    chargeView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    chargeView->header()->setStretchLastSection(false);
    // sectionResized can come for one column after another while the header is still working out
    // its widths. The queued call runs afterwards, when length() has the final sum, and does not
    // change the layout from inside its own calculation.
    connect(
        chargeView->header(), &QHeaderView::sectionResized, RefrigerantGrid,
        [chargeView] {
            // With columns of 300 pixels in all, a frame of 1 and a scroll bar of 14, the minimum
            // is 300 + 2 + 14 = 316. The scroll bar is counted even while hidden, so it has room
            // when it appears.
            chargeView->setMinimumWidth(chargeView->header()->length() + 2 * chargeView->frameWidth() +
                                        chargeView->verticalScrollBar()->sizeHint().width());
        },
        Qt::QueuedConnection);
    chargeLayout->addWidget(RefrigerantGrid);
    AttachRefrigerantPage(*this, form, properties, charge);
    // The limits scroll when the page is shorter than their captions.
    auto* limits = new QScrollArea;
    limits->setWidgetResizable(true);
    limits->setFrameShape(QFrame::NoFrame);
    limits->setWidget(new TInfoPage(form));
    (new QVBoxLayout(NewPage(properties, "tabInfo")))->addWidget(limits);

    auto* kitList = new TDBGroupedGrid(form.qryKitlist, "ItemType", left);
    kitList->setObjectName("dxGridKitList");
    kitList->Model()->SetOrder(true, "desc", true);
    auto* diagram = new QScrollArea(page);
    diagram->setObjectName("sbCAD");
    diagram->setBackgroundRole(QPalette::Base);
    auto* paintBox = new TDiagramView(form, diagram);
    // Each side falls back on its own: a width of 0 gives 1600 even when the height is set.
    paintBox->resize(form.FCADWidth > 0 ? form.FCADWidth : 1600, form.FCADHeight > 0 ? form.FCADHeight : 1200);
    diagram->setWidget(paintBox);
    form.ScrollBox1ClientSize = [diagram] {
        return std::pair{diagram->viewport()->width(), diagram->viewport()->height()};
    };
    // Replaces the measure that the Info page's constructor set a few lines above; this one uses
    // the diagram's own font.
    form.MeasureDiagramText = [](const std::string& text) {
        return QFontMetrics(DiagramFont()).horizontalAdvance(FromWin1252(text));
    };
    // The view takes its new size before it is refreshed. If either side is zero or less, the old
    // size stays.
    form.OnDiagramRepaint = [&form, paintBox] {
        if (form.FPaintBoxWidth > 0 && form.FPaintBoxHeight > 0) paintBox->resize(form.FPaintBoxWidth, form.FPaintBoxHeight);
        paintBox->Refresh();
    };
    // A small diagram fills the scroll area: sized again whenever its client area changes (a page
    // shown for the first time, the window or the splitter resized), not only at a refresh.
    OnWidgetEvent(diagram->viewport(), QEvent::Resize,
                  [page, &form] { RunHandler(page, [&form] { form.SizePaintBox(); }); });
    page->setStretchFactor(0, 1);
    page->setStretchFactor(1, 2);
    // The structure's toolbar, the page tabs and the Info page's captions in view.
    page->setSizes({320, 475});
    return page;
}

// FormCreate runs on a finished window, with its controls in place. The summary footer is set
// afterwards, from the form as that handler leaves it.
void TMainWindow::Create() {
    RunHandler(this, [this] { MainForm->FormCreate(); });
    SetSummaryFooter(*SummaryGrid, *MainForm);
}

void TMainWindow::ShowMain() {
    // Checked at this moment only: if the settings window is assigned later, the item stays
    // disabled until something else enables it.
    findChild<QAction*>("TBItem9")->setEnabled(MainForm->frmSettings != nullptr);
    if (MainForm->Maximised)
        showMaximized();
    else
        show();
}

// The page's name is stored even before the first show, but its show handler is held back until
// then. tabSheetIndoor has no handler here.
void TMainWindow::PageShown(QTabWidget* pages, int index) {
    QWidget* page = pages->widget(index);
    // The index is -1 when no page is current, and widget() then gives null.
    if (page == nullptr) return;
    const std::string name = page->objectName().toStdString();
    MainForm->ActivePage = name;
    if (!Shown) return;
    RunHandler(this, [this, &name] {
        if (name == "tabSummary") MainForm->tabSummaryShow();
        if (name == "tabSheetDiagram") MainForm->tabSheetDiagramShow();
        if (name == "tabSheetWiring") MainForm->tabSheetWiringShow();
    });
}

// The form's size is applied before the base class handles the event. The block below runs at the
// first show only; later show events skip it.
void TMainWindow::showEvent(QShowEvent* event) {
    if (MainForm->AutoSize.FormShowing() && !MainForm->Maximised)
        resize(MainForm->AutoSize.ClientWidth(), MainForm->AutoSize.ClientHeight());
    TFormWindow::showEvent(event);
    if (!Shown) {
        // Set before FormShow runs, so that a page change made by that handler already reaches the
        // page's show handler, and a nested show event does not run FormShow twice.
        Shown = true;
        RunHandler(this, [this] {
            MainForm->FormShow();
            TGroupedDataSetModel* charge = RefrigerantGrid->Model();
            charge->SetSummaries(
                {{"refrigerant", MainForm->RefrigerantGroupFormat, MainForm->RefrigerantFooterFormat}});
        });
    }
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    bool close = true;
    RunHandler(this, [this, &close] { close = MainForm->FormCloseQuery(); });
    if (!close) {
        event->ignore();
        return;
    }
    MainForm->Visible = false;
    TFormWindow::closeEvent(event);
    // QDialog's own close handling calls reject(), which does nothing here, so the window would
    // stay visible; done() hides it and ends a modal loop with mrOK.
    done(mrOK);
}

void TMainWindow::reject() {
    // Escape leaves the window open; the close box and Exit close it.
}

// Tries three meanings in turn: a price column switches its field's Visible and touches no widget,
// a tab page shows or hides its tab, and anything else goes to the base class. For example,
// dxDBGrid3Price with false sets Visible of priceDiscounted in qryIndoorProducts to false and
// returns.
void TMainWindow::SetVisible(const std::string& control, bool value) {
    // The price columns of the grids are their datasets' fields; the grids show the visible ones
    // at their next reload.
    TfrmMain& form = *MainForm;
    // Made anew at each call, so it holds the form's present dataset pointers; one may be null,
    // which the lookup below allows for.
    const std::map<std::string, std::pair<db::TDataSet*, const char*>> columns = {
        {"dxDBGrid12Column5", {form.tbProjectSummary, "costEachDiscounted"}},
        {"dxDBGrid12Column6", {form.tbProjectSummary, "totalCostDiscounted"}},
        {"dxDBGrid3Price", {form.qryIndoorProducts, "priceDiscounted"}},
        {"dxDBGrid5Price", {form.qryOutdoorProducts, "priceDiscounted"}},
    };
    if (const auto column = columns.find(control); column != columns.end()) {
        db::TDataSet* dataSet = column->second.first;
        if (db::TField* field = dataSet ? dataSet->FindField(column->second.second) : nullptr) field->Visible = value;
        return;
    }
    // The summary's "Edit Item" is btnEditItem here; controls of the design that this window
    // does not have (the outdoor price edit) have nothing to hide.
    const std::string name = control == "btnEditPart" ? "btnEditItem" : control;
    // Control asserts that the name exists, so a missing one has to be caught before it is called.
    if (findChild<QObject*>(QString::fromStdString(name)) == nullptr) return;
    auto* page = qobject_cast<QWidget*>(Control(name));
    // A QTabWidget keeps its pages in an inner stacked widget, so a page's grandparent is the tab
    // widget. A control placed on a page has the stack as its grandparent and does not match.
    // Hiding the page alone would leave its tab in the row.
    if (page != nullptr && page->parentWidget() != nullptr)
        if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget())) {
            tabs->setTabVisible(tabs->indexOf(page), value);
            return;
        }
    TFormWindow::SetVisible(name, value);
}

// The recent files are actions of a menu, so they are built here instead of in the base class.
// Their paths are decoded as file names in the system's encoding, not as Windows-1252 like the
// captions.
void TMainWindow::SetItems(const std::string& control, const std::vector<std::string>& items) {
    if (control != "mrulist") {
        TFormWindow::SetItems(control, items);
        return;
    }
    RecentFiles->clear();
    for (const std::string& item : items) {
        // A long path is shortened in its middle, so the menu stays within the screen.
        const QString path = QFile::decodeName(QByteArray::fromStdString(item));
        QAction* action =
            RecentFiles->addAction(QFontMetrics(RecentFiles->font()).elidedText(path, Qt::ElideMiddle, 480));
        action->setToolTip(path);
        // The click hands back the item's original bytes, not the shown text, which may be
        // shortened.
        connect(action, &QAction::triggered, this,
                [this, item] { RunHandler(this, [&] { MainForm->mrulistClick(item); }); });
    }
    RecentFiles->setEnabled(!items.empty());
}

void TMainWindow::SetText(const std::string& control, const std::string& text) {
    // A menu's caption is its title; the rest as any form's.
    if (auto* menu = findChild<QMenu*>(QString::fromStdString(control))) {
        // TBSubmenuItem1 matches the menu here; TBSubmenuItem1Action is the name of its action and
        // falls through to the base class.
        menu->setTitle(FromWin1252(text));
        return;
    }
    TFormWindow::SetText(control, text);
}

}  // namespace selector
