/*
 * Builds the accessories database window, three grouped grids on two pages, and the dialogs that
 * edit one part or price. Each window owns a form object: the controls are bound to the form's
 * datasets, user actions run the form's handlers through RunHandler, and the form calls back into
 * the window. For the grids that way back is a tree of nodes addressed by paths of row numbers,
 * which Nodes hands out and FocusNode and ExpandNode take. The forms have to exist before the
 * controls, because the grids and edits need their datasets, while FormCreate runs only when the
 * controls are complete.
 */
#include "selector/ui/parts_db_window.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <cassert>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/shell/main_window.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/data_model.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/settings_window.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

QAction* NewPartsAction(QWidget* owner, const char* name, const char* caption) {
    auto* action = new QAction(QString::fromLatin1(caption), owner);
    action->setObjectName(name);
    return action;
}

// Auto-default is off so that a button does not become the default by taking the focus; Enter
// stays with the one button the caller marks as default, which is OK in these windows.
QPushButton* NewDialogButton(QWidget* owner, const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), owner);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// After every reload: a group row's caption across the row, the columns as wide as their texts.
void ArrangeColumns(TDBGroupedGrid* grid) {
    // Captures only the grid pointer and reads the model afresh at each call, because the number
    // of groups and columns can differ after a reload.
    const auto arrange = [grid] {
        QTreeView* view = grid->Tree();
        for (int group = 0; group < grid->Model()->GroupCount(); ++group)
            view->setFirstColumnSpanned(group, QModelIndex(), true);
        // The last column is left out because the window lets it stretch over the remaining width.
        // With four columns, 0, 1 and 2 are fitted to their texts; with one column or none the
        // loop does nothing.
        for (int column = 0; column + 1 < grid->Model()->columnCount(); ++column) view->resizeColumnToContents(column);
    };
    // Run once for the rows already loaded, then again at each Reloaded. The grid is the
    // connection's context object, so the connection ends with the grid.
    arrange();
    QObject::connect(grid->Model(), &TGroupedDataSetModel::Reloaded, grid, arrange);
}

// The panel of a grid with its caption and its toolbar item "Edit Price".
QWidget* PricePanel(QWidget* window, const char* label, const char* caption, QAction* editPrice, TDBGroupedGrid* grid) {
    // The panel starts without a parent and gets one when the caller adds it to the splitter. The
    // title is created on the window, but the layout moves it into the panel; a recursive
    // findChild on the window still finds it by name.
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QString::fromLatin1(caption), window);
    title->setObjectName(label);
    layout->addWidget(title);
    auto* toolbar = new QToolBar(panel);
    toolbar->addAction(editPrice);
    layout->addWidget(toolbar);
    layout->addWidget(grid);
    return panel;
}

// Walks down from the root, one row number per level: {2, 1} is the second child of the third
// top-level row. An empty path gives the invalid index, which stands for the root.
QModelIndex IndexOfPath(const TGroupedDataSetModel& model, const std::vector<int>& path) {
    QModelIndex index;
    for (int row : path) index = model.index(row, 0, index);
    return index;
}

}  // namespace

// ---- The accessories database --------------------------------------------------------------------

TPartsDBWindow::TPartsDBWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmPartsDB");
    setWindowTitle("Accessories Database");
    resize(691, 472);
    // Made before any control, since the grids below take their datasets from it. It receives this
    // window twice, once for each of the two interfaces it calls back.
    PartsForm = std::make_unique<TfrmPartsDB>(main, *this, *this);
    TfrmPartsDB& form = *PartsForm;
    // Wraps a form handler so that it runs inside RunHandler. The handlers capture `form` by
    // reference, which stays valid after the constructor because it refers to the object PartsForm
    // owns, not to a local.
    const auto run = [this](std::function<void()> handler) {
        return [this, handler] { RunHandler(this, handler); };
    };

    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("dxPageControl1");
    layout->addWidget(pages);

    // "QR Series Prices": the units and the kits side by side.
    auto* unitsPage = new QWidget;
    unitsPage->setObjectName("tabSheet2");
    auto* split = new QSplitter(Qt::Horizontal, unitsPage);
    (new QVBoxLayout(unitsPage))->addWidget(split);
    QAction* unitPrice = NewPartsAction(this, "TBItem1", "Edit Price");
    QAction* kitPrice = NewPartsAction(this, "TBItem2", "Edit Price");
    auto* qrGrid = new TDBGroupedGrid(form.tbQR, "Category", this);
    qrGrid->setObjectName("QRGrid");
    auto* kitGrid = new TDBGroupedGrid(form.tbKitlist, "typeName", this);
    kitGrid->setObjectName("kitGrid");
    split->addWidget(PricePanel(this, "Label1", "Indoor/Outdoor Units", unitPrice, qrGrid));
    split->addWidget(PricePanel(this, "Label2", "Branch Kits/Headers/HR Boxes", kitPrice, kitGrid));
    pages->addTab(unitsPage, "QR Series Prices");
    connect(unitPrice, &QAction::triggered, this, run([&form] { form.TBItem1Click(); }));
    connect(kitPrice, &QAction::triggered, this, run([&form] { form.TBItem2Click(); }));

    // "Other Parts && Accessories": the parts with the toolbar of the user's parts.
    auto* partsPage = new QWidget;
    partsPage->setObjectName("tabSheet1");
    auto* partsLayout = new QVBoxLayout(partsPage);
    auto* toolbar = new QToolBar(partsPage);
    toolbar->setObjectName("TBToolbar6");
    QAction* modify = NewPartsAction(this, "TBSubmenuItem1", "Modify Parts");
    auto* menu = new QMenu(this);
    modify->setMenu(menu);
    QAction* newPart = NewPartsAction(this, "btnNew", "New User Part");
    QAction* editPart = NewPartsAction(this, "btnEdit", "Edit");
    QAction* deletePart = NewPartsAction(this, "btnDelete", "Delete User Part");
    for (QAction* item : {newPart, editPart, deletePart}) menu->addAction(item);
    toolbar->addAction(modify);
    // The action has no handler of its own, only the menu, so a plain click on its button must
    // open the menu at once.
    if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(modify)))
        button->setPopupMode(QToolButton::InstantPopup);
    partsLayout->addWidget(toolbar);
    auto* partsGrid = new TDBGroupedGrid(form.qryParts.get(), "Category", this);
    partsGrid->setObjectName("partsGrid");
    partsGrid->Model()->SetColumnOrder({"Model"});
    partsLayout->addWidget(partsGrid);
    pages->addTab(partsPage, "Other Parts && Accessories");
    connect(newPart, &QAction::triggered, this, run([&form] { form.btnNewClick(); }));
    connect(editPart, &QAction::triggered, this, run([&form] { form.btnEditClick(); }));
    connect(deletePart, &QAction::triggered, this, run([&form] { form.btnDeleteClick(); }));
    // The filter goes on the viewport, not on the tree, because an item view receives its mouse
    // events there.
    partsGrid->Tree()->viewport()->installEventFilter(this);

    for (TDBGroupedGrid* grid : {qrGrid, kitGrid, partsGrid}) {
        grid->Model()->SetOrder(true);
        // A click on a header must not sort the rows in the view; Nodes relies on the row numbers
        // following the dataset's order.
        grid->Tree()->setSortingEnabled(false);
        grid->Tree()->header()->setStretchLastSection(true);
    }
    // Done after the header is set to stretch its last section, which the column fitting counts
    // on.
    for (TDBGroupedGrid* grid : {qrGrid, kitGrid, partsGrid}) ArrangeColumns(grid);

    // OK and Cancel of the design; Done in Cancel's place closes the window.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = NewDialogButton(this, "btnOK", "OK");
    // OK answers Enter; the other two buttons have to be clicked or focused and pressed with
    // Space.
    ok->setDefault(true);
    QPushButton* cancel = NewDialogButton(this, "btnCancel", "Cancel");
    QPushButton* done = NewDialogButton(this, "btnDone", "Done");
    for (QPushButton* button : {ok, cancel, done}) buttons->addWidget(button);
    layout->addLayout(buttons);
    // OK and Cancel close the window directly with their results, while Done goes through the
    // form's handler.
    connect(ok, &QPushButton::clicked, this, [this] { Close(mrOK); });
    connect(cancel, &QPushButton::clicked, this, [this] { Close(mrCancel); });
    connect(done, &QPushButton::clicked, this, run([&form] { form.btnDoneClick(); }));

    // Last, so that the handler finds the pages, grids and buttons in place under their names.
    RunHandler(this, [&form] { form.FormCreate(); });
}

TPartsDBWindow::~TPartsDBWindow() = default;

// Searches all descendants by object name, so it works wherever the layouts have put the grid. The
// name must be QRGrid, kitGrid or partsGrid; another one is a caller's error that the assertion
// reports.
TDBGroupedGrid* TPartsDBWindow::Grid(const std::string& name) const {
    auto* grid = findChild<TDBGroupedGrid*>(QString::fromStdString(name));
    assert(grid != nullptr && "a grid of the window");
    return grid;
}

void TPartsDBWindow::showEvent(QShowEvent* event) {
    TFormWindow::showEvent(event);
    RunHandler(this, [this] { PartsForm->FormShow(); });
}

// Takes double clicks in the parts grid away from the tree when they mean editing. Returning true
// stops the event there; anything else goes on to the base class, so a group row keeps the tree's
// own opening and closing.
bool TPartsDBWindow::eventFilter(QObject* watched, QEvent* event) {
    TDBGroupedGrid* parts = Grid("partsGrid");
    if (watched == parts->Tree()->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The position is relative to the viewport, the watched object, and that is the coordinate
        // system indexAt expects.
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const int row = parts->Model()->DataRow(parts->Tree()->indexAt(at));
        // A group row opens and closes; a row of data, or the empty grid, is the form's.
        if (row >= 0 || parts->Model()->rowCount() == 0) {
            RunHandler(this, [this, parts, row] {
                // The dataset is moved to the clicked row first, so that the form's handler acts
                // on that row. In an empty grid there is nothing to move to, and the handler runs
                // without a row.
                if (row >= 0) parts->Model()->MoveTo(row);
                PartsForm->partsGridDblClick();
            });
            return true;
        }
    }
    return TFormWindow::eventFilter(watched, event);
}

// Combines two sources: the grid's model gives the shape of the tree, and a separate snapshot of
// qryParts, the dataset behind partsGrid, gives the keys. They meet in DataRow, whose number is
// used as the row of the snapshot, so both must hold the rows in the same order.
std::vector<TGridNode> TPartsDBWindow::Nodes(const std::string& gridName) {
    const TGroupedDataSetModel& model = *Grid(gridName)->Model();
    // The rows' keys, read as the grid reads its rows (in the dataset's order), with the key fields
    // shown for the reading only.
    db::TDataSet& data = *PartsForm->qryParts;
    TDataSetSnapshot keys;
    std::vector<std::pair<db::TField*, bool>> shown;
    for (const char* name : {"ID", "userPart"}) {
        db::TField* field = data.FindField(name);
        // A dataset without the field is accepted: its column is then not found and the nodes get
        // an empty text for it.
        if (field == nullptr) continue;
        shown.emplace_back(field, field->Visible);
        field->Visible = true;
    }
    keys.Read(data, SystemMoneySeparators());
    // Each field gets back its own earlier visibility, not simply false, since a key field may
    // have been visible before.
    for (auto& [field, visible] : shown) field->Visible = visible;
    // Gives the field's position within the snapshot, which is what indexes a row of Texts; the
    // position in the dataset may be another. The result is -1 if the field was not read.
    const auto keyColumn = [&keys](const char* name) {
        for (size_t i = 0; i < keys.Fields.size(); ++i)
            if (keys.Fields[i]->FieldName == name) return static_cast<int>(i);
        return -1;
    };
    const int idColumn = keyColumn("ID");
    const int userPartColumn = keyColumn("userPart");
    const auto text = [&keys](int row, int column) {
        // A missing column, a group's negative row or a row beyond the snapshot gives an empty
        // string instead of an access out of range.
        if (column < 0 || row < 0 || static_cast<size_t>(row) >= keys.Texts.size()) return std::string();
        return ToWin1252(keys.Texts[static_cast<size_t>(row)][static_cast<size_t>(column)]);
    };
    // Builds a node and, by calling itself, everything below it. It is a std::function because a
    // lambda declared with auto could not name itself in its own body.
    const std::function<TGridNode(const QModelIndex&, std::vector<int>)> node = [&](const QModelIndex& index,
                                                                                   std::vector<int> path) {
        TGridNode result;
        result.Path = std::move(path);
        const int row = model.DataRow(index);
        // Only data rows have a number of zero or more. A group therefore keeps empty ID and
        // UserPart, and its content is in Children.
        result.IsGroup = row < 0;
        if (!result.IsGroup) {
            result.ID = text(row, idColumn);
            result.UserPart = text(row, userPartColumn);
        }
        for (int child = 0; child < model.rowCount(index); ++child) {
            // Each child extends its own copy of the parent's path: the third child of the group
            // with path {1} gets {1, 2}, which IndexOfPath turns back into the same index.
            std::vector<int> childPath = result.Path;
            childPath.push_back(child);
            result.Children.push_back(node(model.index(child, 0, index), childPath));
        }
        return result;
    };
    std::vector<TGridNode> nodes;
    for (int row = 0; row < model.rowCount(); ++row) nodes.push_back(node(model.index(row, 0), {row}));
    return nodes;
}

void TPartsDBWindow::FocusNode(const std::string& gridName, const std::vector<int>& path) {
    TDBGroupedGrid* grid = Grid(gridName);
    // The dataset is on that row already: the grid only shows it (moving the dataset again would
    // read the rows anew and lose the focus).
    {
        // Setting the current index makes the selection model signal a change of row, to which the
        // grid would answer by moving the dataset. The blocker lasts only to the end of this
        // scope.
        const QSignalBlocker quiet(grid->Tree()->selectionModel());
        grid->Tree()->setCurrentIndex(IndexOfPath(*grid->Model(), path));
    }
    // The view did not hear of the new current row either, because the signals were blocked, so
    // the repaint has to be requested here.
    grid->Tree()->viewport()->update();
}

// Takes a path as Nodes gives it, and opens that one node without moving the current row.
void TPartsDBWindow::ExpandNode(const std::string& gridName, const std::vector<int>& path) {
    TDBGroupedGrid* grid = Grid(gridName);
    grid->Tree()->expand(IndexOfPath(*grid->Model(), path));
}

// ---- The dialogs ---------------------------------------------------------------------------------

TPartPriceDialogWindow::TPartPriceDialogWindow(TKind kind, TfrmMain& main, TfrmPartsDB& parts, QWidget* parent)
    : TFormWindow(parent), Kind(kind) {
    // The kind fixes the class of the form, and showEvent depends on this pairing when it casts.
    // From here on the common base serves all four: it supplies the object name, the dataset and
    // the handlers.
    switch (kind) {
        case NewEditPart: DialogForm = std::make_unique<TfrmNewEditPart>(main, *this, parts); break;
        case EditKesPart: DialogForm = std::make_unique<TfrmEditKesPart>(main, *this, parts); break;
        case NewEditKesmain: DialogForm = std::make_unique<TfrmNewEditKesmain>(main, *this, parts); break;
        case EditKitItem: DialogForm = std::make_unique<TfrmEditKitItem>(main, *this, parts); break;
    }
    setObjectName(QString::fromStdString(DialogForm->Name()));
    if (kind == NewEditKesmain) setWindowTitle("Edit Unit Price");
    if (kind == EditKitItem) setWindowTitle("Edit Kit Item Price");
    // One dataset feeds all the editors of the dialog; the kinds differ in the field names they
    // bind, such as Model for a part but modelNo for a unit.
    db::TDataSet* data = &DialogForm->DataSet();

    auto* layout = new QVBoxLayout(this);
    auto* rows = new QFormLayout;
    layout->addLayout(rows);
    int labels = 0;
    const auto row = [this, rows](const char* labelName, const char* caption, QWidget* editor) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        label->setObjectName(labelName);
        label->setBuddy(editor);
        rows->addRow(label, editor);
    };
    // The control's name and the field's name are separate arguments because they often differ:
    // edDesc shows the field Desc, and edItemType shows typeName.
    const auto edit = [this, data](const char* name, const char* field, bool readOnly) {
        auto* line = new QLineEdit(this);
        line->setObjectName(name);
        line->setReadOnly(readOnly);
        BindPendingFieldEditor(line, data, field);
        return line;
    };
    // Hands out the label names in the order of the rows, so EditKitItem uses Label1 to Label3.
    // There are four names, so a kind can have at most four rows made with it; the discounted
    // price brings its own label name.
    const auto next = [&labels] {
        static const char* const names[] = {"Label1", "Label2", "Label3", "Label4"};
        return names[labels++];
    };
    switch (kind) {
        case NewEditPart: {
            auto* category = new QComboBox(this);
            category->setObjectName("cmbCat");
            category->setEditable(true);
            BindPendingFieldEditor(category, data, "Category");
            row(next(), "Category", category);
            row(next(), "Model", edit("edModel", "Model", false));
            row(next(), "Description", edit("edDesc", "Desc", false));
            row(next(), "Price", edit("edPrice", "Price", false));
            break;
        }
        case EditKesPart:
            row(next(), "Category", edit("edCategory", "Category", true));
            row(next(), "Model", edit("edModel", "Model", true));
            row(next(), "Description", edit("edDesc", "Desc", true));
            row(next(), "Price", edit("edPrice", "Price", false));
            break;
        case NewEditKesmain: {
            row(next(), "Category", edit("edCategory", "Category", true));
            row(next(), "Model", edit("edModel", "modelNo", true));
            // One edit per price field; the one the caller chose is shown as edPrice.
            PriceRow = new QWidget(this);
            auto* prices = new QHBoxLayout(PriceRow);
            prices->setContentsMargins(0, 0, 0, 0);
            // Both edits are bound now, under their field names, because the caller's choice is
            // read only when the dialog is shown.
            for (const char* field : {"TradeFCPrice", "TradeCUPrice"}) {
                QLineEdit* price = edit(field, field, false);
                // The edit was created on the window; showEvent looks for the price edits among
                // the children of PriceRow.
                price->setParent(PriceRow);
                // Keeps the field's name on the edit even while its object name is edPrice, so
                // that each showing can choose anew.
                price->setProperty("priceField", QString::fromLatin1(field));
                prices->addWidget(price);
            }
            row(next(), "Price", PriceRow);
            break;
        }
        case EditKitItem:
            row(next(), "Item Type", edit("edItemType", "typeName", true));
            row(next(), "Model", edit("edModel", "Model", true));
            row(next(), "Price", edit("edPrice", "Price", false));
            break;
    }
    // Common to all kinds and read-only: the user edits the price, and this edit only displays the
    // field discountedPrice.
    row("lblDiscountedPrice", "Discounted Price", edit("edDiscountedPrice", "discountedPrice", true));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* ok = NewDialogButton(this, "btnOK", "OK");
    ok->setDefault(true);
    QPushButton* cancel = NewDialogButton(this, "btnCancel", "Cancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        // Enter presses OK without taking the focus from the edit being typed in, so its text is
        // committed before the dialog closes with mrOK. Cancel closes without this step.
        CommitFocusedEditor(this);
        Close(mrOK);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { Close(mrCancel); });

    InstallFocusColours(this);
    RunHandler(this, [this] { DialogForm->FormCreate(); });
}

TPartPriceDialogWindow::~TPartPriceDialogWindow() = default;

void TPartPriceDialogWindow::showEvent(QShowEvent* event) {
    TFormWindow::showEvent(event);
    // Exactly one of the two price edits should be seen, under the name edPrice. With PriceField
    // "TradeCUPrice" that edit is renamed and shown, while the other gets its field name
    // TradeFCPrice back and is hidden.
    if (Kind == NewEditKesmain) {
        const std::string& field = static_cast<TfrmNewEditKesmain&>(*DialogForm).PriceField;
        for (auto* price : PriceRow->findChildren<QLineEdit*>()) {
            const QString priceField = price->property("priceField").toString();
            const bool chosen = priceField.toStdString() == field;
            price->setObjectName(chosen ? QStringLiteral("edPrice") : priceField);
            price->setVisible(chosen);
        }
    }
    // After the renaming, so that the form's handler already meets the chosen edit as edPrice.
    RunHandler(this, [this] { DialogForm->FormShow(); });
}

}  // namespace selector
