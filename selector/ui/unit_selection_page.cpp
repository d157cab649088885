/*
 * Builds a splitter page whose controls show the form's datasets and pass the user's actions on to
 * the form. Grids and bound edits are handed a dataset and field names, while clicks, double
 * clicks, menu entries and toolbar actions go through RunHandler to a method of TfrmMain. The
 * outdoor grid has one more path: its delegate asks OutdoorCellTextColour about a cell's text,
 * which asks the form. The connections and one callback set on the form hold plain pointers and
 * references, so the form and the window must live as long as the controls do.
 */
#include "selector/ui/unit_selection_page.h"

#include <QAction>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/data_model.h"
#include "selector/ui/form_window.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

QWidget* NewPage(QTabWidget* pages, const char* name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    pages->addTab(page, FromWin1252(TfrmMain::DesignedCaption(name)));
    return page;
}

// The action belongs to owner, but window is the context of the connection, so the handler stops
// being called once either is destroyed. The handler is copied into the lambda and outlives the
// caller's scope; what it points to must live as long.
QAction* NewAction(QWidget* owner, const char* name, const QString& caption, QWidget* window, std::function<void()> handler) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, window, [window, handler] { RunHandler(window, handler); });
    return action;
}

QString Designed(const char* name) {
    return FromWin1252(TfrmMain::DesignedCaption(name));
}

}  // namespace

// The form judges the cell by its record text, so the shown text goes back to Windows-1252 first.
// Keep and Highlight both come out as no colour, and the delegate then leaves the palette alone;
// any other result becomes a QColor through its BGR number.
std::optional<QColor> OutdoorCellTextColour(const TfrmMain& form, const QString& text, bool selected) {
    const TfrmMain::TCellColour colour = form.dxDBGrid5CustomDrawCell(ToWin1252(text), selected);
    if (colour == TfrmMain::TCellColour::Keep || colour == TfrmMain::TCellColour::Highlight) return std::nullopt;
    return ColourFromBGR(TfrmMain::ColourValue(colour));
}

void TOutdoorCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // Must run first: it fills option->text and the palette from the model, and the colour below
    // is chosen from that text and written over that palette.
    QStyledItemDelegate::initStyleOption(option, index);
    const bool selected = option->state.testFlag(QStyle::State_Selected);
    if (const std::optional<QColor> colour = OutdoorCellTextColour(Form, option->text, selected))
        option->palette.setColor(QPalette::Text, *colour);
}

// The page comes back without a parent, so the caller must put it into a container that takes it
// over. The popup menus and the toolbar actions belong to the window instead and live as long as
// it does.
QWidget* BuildUnitSelectionPage(TFormWindow& window, TfrmMain& form) {
    TfrmMain* main = &form;
    auto* page = new QSplitter(Qt::Horizontal);

    // ---- Systems -------------------------------------------------------------------------------
    auto* systems = new QWidget(page);
    auto* systemsLayout = new QVBoxLayout(systems);
    systemsLayout->setContentsMargins(0, 0, 0, 0);
    auto* systemsBar = new QToolBar(systems);
    systemsBar->setObjectName("TBToolbarSystems");
    systemsBar->addAction(NewAction(&window, "TBItem4", Designed("TBItem4"), &window, [main] { main->TBItem4Click(); }));
    systemsBar->addAction(NewAction(&window, "TBItem5", Designed("TBItem5"), &window, [main] { main->TBItem5Click(); }));
    systemsBar->addAction(NewAction(&window, "TBItem10", Designed("TBItem10"), &window, [main] { main->TBItem10Click(); }));
    systemsLayout->addWidget(systemsBar);
    auto* systemGrid = new TDBGrid(form.dbiSystem, systems);
    systemGrid->setObjectName("dxDBGridSystems");
    systemGrid->Model()->SetColumns({{"systemName", "System"}, {"CUModelNo", "Outdoor Unit"}, {"systemType", "Type"}});
    systemsLayout->addWidget(systemGrid);
    auto* pmSystem = new QMenu(&window);
    pmSystem->setObjectName("pmSystem");
    pmSystem->addAction(NewAction(pmSystem, "New1", "New", &window, [main] { main->New1Click(); }));
    pmSystem->addAction(NewAction(pmSystem, "Rename1", "Rename", &window, [main] { main->Rename1Click(); }));
    pmSystem->addAction(NewAction(pmSystem, "Delete2", "Delete", &window, [main] { main->Delete2Click(); }));
    // With this policy the grid emits customContextMenuRequested on a right click instead of
    // handling the event itself; without it the connection below would stay silent.
    systemGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point is in the coordinates of the viewport, not of the grid with its header and frame,
    // so the viewport has to map it. popup returns at once, and the chosen action runs its handler
    // later.
    QObject::connect(systemGrid, &QWidget::customContextMenuRequested, pmSystem,
                     [systemGrid, pmSystem](const QPoint& at) { pmSystem->popup(systemGrid->viewport()->mapToGlobal(at)); });

    auto* summary = new QGroupBox("System", systems);
    summary->setObjectName("gbSystemSummary");
    auto* summaryLayout = new QFormLayout(summary);
    const auto readOnly = [summary, summaryLayout](const char* name, const char* label) {
        auto* edit = new QLineEdit(summary);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        summaryLayout->addRow(label, edit);
        return edit;
    };
    BindFieldEditor(readOnly("dbeOutdoorUnit", "Outdoor unit"), form.dbiSystem, "CUModelNo");
    for (const auto& [name, label] : {std::pair{"lbCapacity", "Capacity"}, std::pair{"lbRunning", "Running"}}) {
        auto* value = new QLabel(summary);
        value->setObjectName(name);
        summaryLayout->addRow(label, value);
    }
    readOnly("edIndoorUnitCount", "Indoor Unit Count");
    BindFieldEditor(readOnly("dbeSystemType", "System type"), form.dbiSystem, "systemType");
    systemsLayout->addWidget(summary);

    // ---- Refrigerant, indoor and outdoor units -------------------------------------------------
    auto* units = new QTabWidget(page);
    units->setObjectName("pcUnitSelection");
    QWidget* refrigerant = NewPage(units, "tabSheetSystemType");
    auto* refrigerantLayout = new QVBoxLayout(refrigerant);
    for (const char* name : {"rbR410A", "rbR407C"}) {
        auto* radio = new QRadioButton(Designed(name), refrigerant);
        radio->setObjectName(name);
        refrigerantLayout->addWidget(radio);
        // Compared as string_view because == on two char pointers would compare addresses. rbR410A
        // gives true and leads to rd410Click, rbR407C gives false and leads to rd407Click.
        const bool r410 = std::string_view(name) == "rbR410A";
        // A click of the user's; the form checks the buttons itself and runs the handler then.
        QObject::connect(radio, &QRadioButton::clicked, &window, [&window, main, r410] {
            RunHandler(&window, [main, r410] { r410 ? main->rd410Click() : main->rd407Click(); });
        });
    }
    refrigerantLayout->addStretch();

    QWidget* indoor = NewPage(units, "tabIndoor");
    auto* indoorLayout = new QVBoxLayout(indoor);
    auto* unitGrid = new TDBGroupedGrid(form.dbiUnits, "location", indoor);
    unitGrid->setObjectName("dxDBGridUnits");
    unitGrid->Model()->SetColumns({{"unit", "Model"}, {"desc", "Description"}, {"height", "Height (m)"}});
    indoorLayout->addWidget(unitGrid, 1);
    // Lets the form open the groups of the unit grid. It holds a plain pointer to the grid, so it
    // must not be called after the page is gone, and building a second page for the same form
    // redirects it.
    form.OnExpandUnitGrid = [unitGrid] { unitGrid->Tree()->expandAll(); };
    auto* pmUnit = new QMenu(&window);
    pmUnit->setObjectName("pmUnit");
    pmUnit->addAction(NewAction(pmUnit, "EditLocation1", "Edit Location", &window, [main] { main->EditLocation1Click(); }));
    pmUnit->addAction(NewAction(pmUnit, "Delete1", "Delete", &window, [main] { main->Delete1Click(); }));
    // The tree inside the grouped grid gets the right click, so the policy, the signal and the
    // mapping below use the tree and not unitGrid.
    QTreeView* unitTree = unitGrid->Tree();
    unitTree->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(unitTree, &QWidget::customContextMenuRequested, pmUnit,
                     [unitTree, pmUnit](const QPoint& at) { pmUnit->popup(unitTree->viewport()->mapToGlobal(at)); });

    auto* locationRow = new QHBoxLayout;
    auto* locationLabel = new QLabel("Location", indoor);
    locationLabel->setObjectName("lblLocation");
    auto* location = new QLineEdit(indoor);
    location->setObjectName("dxDBEdLocation");
    BindFieldEditor(location, form.dbiUnits, "location");
    // textEdited comes from typing, not from setText, so text put into the edit by the program
    // does not count as a change by the user.
    QObject::connect(location, &QLineEdit::textEdited, &window,
                     [&window, main] { RunHandler(&window, [main] { main->dxDBEdLocationChange(); }); });
    // editingFinished comes on Enter as well as when the focus leaves, so the exit handler can run
    // while the edit still has the focus.
    QObject::connect(location, &QLineEdit::editingFinished, &window,
                     [&window, main] { RunHandler(&window, [main] { main->dxDBEdLocationExit(); }); });
    locationRow->addWidget(locationLabel);
    locationRow->addWidget(location, 1);
    indoorLayout->addLayout(locationRow);

    auto* addBar = new QToolBar(indoor);
    addBar->setObjectName("TBToolbarIndoor");
    addBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addBar->addAction(NewAction(&window, "TBItem2", Designed("TBItem2"), &window, [main] { main->TBItem2Click(); }));
    indoorLayout->addWidget(addBar);
    auto* indoorGrid = new TDBGrid(form.qryIndoorProducts, indoor);
    indoorGrid->setObjectName("dxDBGrid3");
    indoorGrid->Model()->SetColumns({{"KesFCModelNo", "Model"},
                                     {"Category", "Series"},
                                     {"NomCooling", "Cooling"},
                                     {"NomHeating", "Heating"},
                                     {"UnitSize", "Capacity Index"},
                                     {"priceDiscounted", "Price"}});
    // Stretch 2 against 1 for the unit grid: of 300 spare pixels the products get about 200.
    indoorLayout->addWidget(indoorGrid, 2);
    QObject::connect(indoorGrid, &TDBGrid::RowDoubleClicked, &window,
                     [&window, main](int) { RunHandler(&window, [main] { main->dxDBGrid3DblClick(); }); });

    QWidget* outdoor = NewPage(units, "tabOutdoor");
    auto* outdoorLayout = new QVBoxLayout(outdoor);
    auto* outdoorGrid = new TDBGrid(form.qryOutdoorProducts, outdoor);
    outdoorGrid->setObjectName("dxDBGrid5");
    outdoorGrid->Model()->SetColumns({{"KesCUModelNo", "Model"},
                                      {"NomCooling", "Cooling"},
                                      {"NomHeating", "Heating"},
                                      {"UnitSize", "Capacity Index"},
                                      {"maxUnits", "Max Units"},
                                      {"ratio", "Ratio"},
                                      {"priceDiscounted", "Price"}});
    // setItemDelegate does not take ownership, so the grid is passed as the parent that deletes
    // the delegate.
    outdoorGrid->setItemDelegate(new TOutdoorCellDelegate(form, outdoorGrid));
    outdoorLayout->addWidget(outdoorGrid);
    QObject::connect(outdoorGrid, &TDBGrid::RowDoubleClicked, &window,
                     [&window, main](int) { RunHandler(&window, [main] { main->dxDBGrid5DblClick(); }); });
    auto* selectRow = new QHBoxLayout;
    selectRow->addStretch();
    auto* select = new QPushButton(Designed("btnSelectOutdoor"), outdoor);
    select->setObjectName("btnSelectOutdoor");
    // Inside a dialog a push button is an auto-default button, which Enter can press; this keeps
    // Enter from pressing it.
    select->setAutoDefault(false);
    QObject::connect(select, &QPushButton::clicked, &window,
                     [&window, main] { RunHandler(&window, [main] { main->TBItem3Click(); }); });
    selectRow->addWidget(select);
    outdoorLayout->addLayout(selectRow);

    // systems and units entered the splitter through their parent argument, in order of creation,
    // so they are 0 and 1. On widening, the units side gets about two thirds of the extra width.
    page->setStretchFactor(0, 1);
    page->setStretchFactor(1, 2);
    return page;
}

}  // namespace selector
