/*
 * Shows the pipework's structure tree in a Qt view and passes the user's actions to the main form.
 * The model keeps no copy of the nodes: each index carries a raw node pointer, so an index is good
 * only as long as its node lives. The tree's hooks tell the view when nodes are replaced or their
 * state changes, and the view then takes over expansion, selection and enabled state. While it
 * does so the flag Showing is raised, which keeps the resulting Qt signals from being taken for
 * user input. Toolbar commands, selection changes and drops reach the form through RunHandler.
 */
#include "selector/ui/structure_tree_view.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cassert>

#include "selector/pipework/structure_commands.h"
#include "selector/pipework/structure_tree.h"
#include "selector/shell/main_window.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// The image list, 16 x 16 each.
constexpr std::array<const char*, 10> kImages = {
    // 1 indoor unit: a cassette with its grille.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1.5" y="3.5" width="13" height="9" rx="1" fill="#dbe9f7" stroke="#2f5f8f"/><path d="M4 6h8M4 8h8M4 10h8" stroke="#2f5f8f"/></svg>)",
    // 2 branch: a pipe dividing in two.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M2 8h5l6-5M7 8l6 5" fill="none" stroke="#2e7d32" stroke-width="2"/></svg>)",
    // 3 main branch: the outdoor unit and its pipe dividing.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="0.5" y="4.5" width="5" height="7" fill="#c8e6c9" stroke="#1b5e20"/><path d="M6 8h3l5-5M9 8l5 5" fill="none" stroke="#1b5e20" stroke-width="2"/></svg>)",
    // 4 HR box: a box with three pipes out.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="2.5" y="2.5" width="11" height="7" fill="#ffe0b2" stroke="#e65100"/><path d="M5 10v5M8 10v5M11 10v5" stroke="#e65100" stroke-width="1.5"/></svg>)",
    // 5 header port: an outlet.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="4.5" fill="#ede7f6" stroke="#4527a0" stroke-width="1.5"/><circle cx="8" cy="8" r="1.5" fill="#4527a0"/></svg>)",
    // 6 header: a bar with outlets.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1.5" y="3.5" width="13" height="4" fill="#d1c4e9" stroke="#4527a0"/><path d="M3.5 8v5M6.5 8v5M9.5 8v5M12.5 8v5" stroke="#4527a0" stroke-width="1.5"/></svg>)",
    // 7 delete: a cross.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M3 3l10 10M13 3L3 13" stroke="#c62828" stroke-width="2.5" stroke-linecap="round"/></svg>)",
    // 8 insert: a plus.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path d="M8 2v12M2 8h12" stroke="#2e7d32" stroke-width="2.5" stroke-linecap="round"/></svg>)",
    // 9 expand: a plus in a box.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1.5" y="1.5" width="13" height="13" fill="#ffffff" stroke="#555555"/><path d="M8 4.5v7M4.5 8h7" stroke="#222222" stroke-width="1.5"/></svg>)",
    // 10 collapse: a minus in a box.
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect x="1.5" y="1.5" width="13" height="13" fill="#ffffff" stroke="#555555"/><path d="M4.5 8h7" stroke="#222222" stroke-width="1.5"/></svg>)",
};

// A toolbar item of the page, captioned as designed, with its picture.
QAction* NewItem(QObject* owner, const char* name, int image) {
    // One name serves twice, as the key of the designed caption and as the object name, so
    // changing it affects both.
    auto* action = new QAction(StructureImage(image), FromWin1252(TfrmMain::DesignedCaption(name)), owner);
    action->setObjectName(name);
    return action;
}

QMenu* NewSubmenu(QWidget* owner, const char* name, int image) {
    auto* menu = new QMenu(FromWin1252(TfrmMain::DesignedCaption(name)), owner);
    menu->setObjectName(name);
    menu->setIcon(StructureImage(image));
    return menu;
}

// The node's place among its siblings.
int RowOf(const TStructureNode& node, const TStructureTree& tree) {
    // A top node has no parent, so its siblings are the tree's own list. The search is linear in
    // the number of siblings.
    const auto& siblings = node.Parent ? node.Parent->Children : tree.TopNodes();
    const auto found = std::find_if(siblings.begin(), siblings.end(), [&](const auto& sibling) { return sibling.get() == &node; });
    // The node must still belong to the tree; a pointer kept from before a rebuild would not be
    // found.
    assert(found != siblings.end());
    return static_cast<int>(found - siblings.begin());
}

}  // namespace

QIcon StructureImage(int index) {
    // The index counts from 1, the arrays from 0: image 7, the delete cross, is entry 6.
    assert(index >= 1 && index <= static_cast<int>(kImages.size()));
    // The icons live as long as the program. Each is drawn on its first use and shared by the tree
    // and the toolbar afterwards.
    static std::array<QIcon, kImages.size()> icons;
    QIcon& icon = icons[static_cast<size_t>(index - 1)];
    if (icon.isNull()) {
        QSvgRenderer renderer{QByteArray(kImages[static_cast<size_t>(index - 1)])};
        // The 16-unit drawing is rendered at both sizes, so that a high-DPI screen gets a sharp
        // 32-pixel picture and not an enlarged small one.
        for (int size : {16, 32}) {
            QPixmap pixmap(size, size);
            // A new pixmap has undefined contents, and the drawings do not cover their whole
            // square.
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            // The painter has to let go of the pixmap before the icon takes it.
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}

// ---- The model -----------------------------------------------------------------------------

TStructureTreeModel::TStructureTreeModel(TStructureTree& tree, QObject* parent) : QAbstractItemModel(parent), Tree(tree) {}

// Null stands for the invisible root, which Qt denotes by an invalid index. The stored pointer is
// not checked against the tree, so an index from before a reset must not be passed in.
TStructureNode* TStructureTreeModel::NodeAt(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TStructureNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TStructureTreeModel::IndexOf(const TStructureNode* node) const {
    // Null gives the invalid index, the reverse of NodeAt; parent() relies on this for top nodes.
    // The const_cast is needed because createIndex takes a non-const pointer.
    return node ? createIndex(RowOf(*node, Tree), 0, const_cast<TStructureNode*>(node)) : QModelIndex();
}

void TStructureTreeModel::Reload() {
    // Nothing stands between the two calls because the nodes have already been replaced by then.
    // The reset makes attached views drop their indexes, and with them expansion and selection, so
    // ShowState has to follow.
    beginResetModel();
    endResetModel();
}

// An invalid parent selects the top nodes. A row or column out of range gives an invalid index and
// never reads past the list.
QModelIndex TStructureTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const TStructureNode* owner = NodeAt(parent);
    const auto& children = owner ? owner->Children : Tree.TopNodes();
    if (row >= static_cast<int>(children.size())) return {};
    return createIndex(row, 0, children[static_cast<size_t>(row)].get());
}

QModelIndex TStructureTreeModel::parent(const QModelIndex& child) const {
    const TStructureNode* node = NodeAt(child);
    // The parent's row is looked up among its own siblings on each call, so no row number is
    // stored that could go stale.
    return node ? IndexOf(node->Parent) : QModelIndex();
}

int TStructureTreeModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only indexes of column 0 have children.
    if (parent.isValid() && parent.column() != 0) return 0;
    const TStructureNode* owner = NodeAt(parent);
    return static_cast<int>(owner ? owner->Children.size() : Tree.TopNodes().size());
}

int TStructureTreeModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TStructureTreeModel::data(const QModelIndex& index, int role) const {
    const TStructureNode* node = NodeAt(index);
    if (!node) return {};
    if (role == Qt::DisplayRole) return FromWin1252(node->Caption);
    // An image index below 1 means no picture. Higher values go to StructureImage, which accepts
    // them up to 10.
    if (role == Qt::DecorationRole && node->ImageIndex >= 1) return StructureImage(node->ImageIndex);
    return {};
}

Qt::ItemFlags TStructureTreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    // The invalid index, which stands for the empty area, gets neither flag.
    if (index.isValid()) flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return flags;
}

// ---- tvb -------------------------------------------------------------------------------------

TStructureTreeView::TStructureTreeView(TfrmMain& form, QWidget* parent)
    : QTreeView(parent), Form(form), Tree(form.tvb()), TreeModel(new TStructureTreeModel(Tree, this)) {
    setObjectName("tvb");
    setModel(TreeModel);
    setHeaderHidden(true);
    // The only column is also the last one; stretching would override the width of 210 set next.
    header()->setStretchLastSection(false);
    setColumnWidth(0, 210);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Raised before the nodes go, so that no view signal during the replacement writes to a node
    // or changes the selection. The flag stays up until ShowState ends.
    Tree.OnBeforeReset = [this] { Showing = true; };
    Tree.OnReset = [this] {
        // The order matters: the model reset clears the view's expansion and selection, which
        // ShowState then sets again from the new nodes.
        TreeModel->Reload();
        ShowState();
    };
    // The nodes themselves are the same here, so the indexes stay valid and no reload is needed.
    Tree.OnStateChange = [this] { ShowState(); };
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!Showing) TreeModel->NodeAt(index)->SetExpanded(true);
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!Showing) TreeModel->NodeAt(index)->SetExpanded(false);
    });
    // Connected after setModel, which gives the view a new selection model; a connection made
    // earlier would watch the old one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SelectionChanged(); });
    // Lets the form ask for the current node when it needs it; the answer is null when there is no
    // current row.
    Form.OntvbCurrentNode = [this] { return TreeModel->NodeAt(currentIndex()); };
    ShowState();
}

TStructureTreeView::~TStructureTreeView() {
    // These functions capture this view. Clearing them keeps the form and the tree from calling
    // into it once it is destroyed.
    Form.OntvbCurrentNode = nullptr;
    Tree.OnBeforeReset = nullptr;
    Tree.OnReset = nullptr;
    Tree.OnStateChange = nullptr;
}

void TStructureTreeView::ShowState() {
    // The expansion and selection calls below emit the same signals as a user's click; with the
    // flag up their handlers leave the tree alone.
    Showing = true;
    for (const auto& node : Tree.TopNodes()) ShowExpansion(*node);
    // Gathered first and applied in one call, so the view goes from the old selection to the new
    // one in a single step. If the tree has nothing selected, the empty set clears the view's
    // selection.
    QItemSelection selection;
    for (const TStructureNode* node : Tree.Selection()) {
        const QModelIndex index = TreeModel->IndexOf(node);
        selection.select(index, index);
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setEnabled(Tree.Enabled());
    // Also ends the period that OnBeforeReset began, so every reset has to reach this point before
    // user input counts again.
    Showing = false;
}

void TStructureTreeView::ShowExpansion(const TStructureNode& node) {
    // Collapsed nodes are set explicitly too, and the recursion goes on below them, so a hidden
    // branch has the right state when its parent is opened.
    setExpanded(TreeModel->IndexOf(&node), node.Expanded);
    for (const auto& child : node.Children) ShowExpansion(*child);
}

void TStructureTreeView::SelectionChanged() {
    // Without this test ShowState's own selecting would write the selection back to the tree and
    // call the form's handler.
    if (Showing) return;
    std::vector<TStructureNode*> nodes;
    for (const QModelIndex& index : selectionModel()->selectedRows()) nodes.push_back(TreeModel->NodeAt(index));
    // The tree gets the new selection before the form is told, so the handler finds it up to date.
    Tree.SetSelection(nodes);
    RunHandler(this, [this] { Form.tvbSelectedCountChange(); });
}

TStructureNode* TStructureTreeView::NodeAt(const QPoint& position) const {
    // A position below the last node gives null.
    return TreeModel->NodeAt(indexAt(position));
}

// A drag of tvb's own nodes carries the model's format.
bool TStructureTreeView::OwnDrag(const QDropEvent& event) const {
    return event.mimeData() && event.mimeData()->hasFormat(TreeModel->mimeTypes().first());
}

void TStructureTreeView::dragEnterEvent(QDragEnterEvent* event) {
    // A foreign drag is refused on entry. For an own drag, acceptance here only lets it in;
    // dragMoveEvent decides on each target.
    if (OwnDrag(*event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TStructureTreeView::dragMoveEvent(QDragMoveEvent* event) {
    // Refusal is the default: it stands for a foreign drag and whenever the form's handler does
    // not set the flag. The target is null over the empty area, and the form judges that case as
    // well. The base class is not called, so Qt's own drop rules take no part.
    bool accept = false;
    if (OwnDrag(*event)) {
        TStructureNode* target = NodeAt(event->position().toPoint());
        RunHandler(this, [&] { Form.tvbDragOver(target, accept); });
    }
    if (accept)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TStructureTreeView::dropEvent(QDropEvent* event) {
    if (!OwnDrag(*event)) {
        event->ignore();
        return;
    }
    // The drag copies nothing: the form moves the unit and rebuilds the nodes.
    event->setDropAction(Qt::CopyAction);
    // Accepted as a copy because, after a move action, the view that started the drag would try to
    // remove the source rows itself.
    event->accept();
    // Looked up before the handler runs, as the rebuild changes what lies under this position. The
    // pointer must not be used after the handler returns.
    TStructureNode* target = NodeAt(event->position().toPoint());
    RunHandler(this, [&] { Form.tvbDragDrop(target); });
}

// ---- The page ----------------------------------------------------------------------------------

TStructurePanel::TStructurePanel(TfrmMain& form, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QToolBar(this);
    bar->setObjectName("tbstructure");
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // Ties an action to a member function of the form and returns the action, so the call can
    // stand inside addAction. The handler pointer is captured by value because the connection
    // outlives this constructor; the form is captured by reference and has to outlive the panel.
    const auto handle = [this, &form](QAction* action, void (TfrmMain::*handler)()) {
        connect(action, &QAction::triggered, this, [this, &form, handler] { RunHandler(this, [&form, handler] { (form.*handler)(); }); });
        return action;
    };
    QMenu* insert = NewSubmenu(this, "TBSubmenuItem6", 8);
    insert->addAction(handle(NewItem(this, "TBItem7", 2), &TfrmMain::TBItem7Click));
    insert->addAction(handle(NewItem(this, "tbInsertHR", 4), &TfrmMain::tbInsertHRClick));
    QMenu* headers = NewSubmenu(this, "TBSubmenuItem7", 6);
    insert->addMenu(headers);
    // The header kits; the submenu shows those of the current system when it opens.
    using THandler = void (TfrmMain::*)();
    // Runs parallel to HeaderKitItems(): entry i here handles the kit at position i there, so a
    // change of order or number in one needs the same change in the other.
    const THandler kitHandlers[kHeaderSubmenuItems] = {&TfrmMain::qi11Click,   &TfrmMain::qi17Click,   &TfrmMain::qi18Click,
                                                       &TfrmMain::qi37Click,   &TfrmMain::qi40Click,   &TfrmMain::RE3_29Click,
                                                       &TfrmMain::RE3_64Click, &TfrmMain::RE3_75Click};
    for (int i = 0; i < kHeaderSubmenuItems; ++i) {
        const THeaderKitItem& kit = HeaderKitItems()[static_cast<size_t>(i)];
        auto* action = new QAction(FromWin1252(kit.Kit), this);
        action->setObjectName(kit.Name);
        // Hidden from the start, so no kit is offered before the form has chosen which ones apply.
        action->setVisible(false);
        headers->addAction(handle(action, kitHandlers[i]));
    }
    // aboutToShow fires before the menu is drawn, so what the form changes in its handler is
    // already seen in this opening.
    connect(insert, &QMenu::aboutToShow, this, [this, &form] { RunHandler(this, [&form] { form.TBSubmenuItem1Popup(); }); });
    connect(headers, &QMenu::aboutToShow, this, [this, &form] { RunHandler(this, [&form] { form.TBSubmenuItem2Popup(); }); });
    bar->addAction(insert->menuAction());
    bar->addAction(handle(NewItem(this, "TBItem14", 7), &TfrmMain::TBItem14Click));
    QMenu* view = NewSubmenu(this, "TBSubmenuItem8", 9);
    QAction* expand = NewItem(this, "TBItem19", 9);
    QAction* collapse = NewItem(this, "TBItem18", 10);
    view->addAction(expand);
    view->addAction(collapse);
    bar->addAction(view->menuAction());
    // Runs after the bar has all its actions, since a button exists only once its action has been
    // added. Insert and View have no command of their own, so a single click opens their menus;
    // with the default mode the button would have to be held down. Delete has no menu and is
    // passed over.
    for (QAction* action : bar->actions())
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)); button && action->menu())
            button->setPopupMode(QToolButton::InstantPopup);
    connect(expand, &QAction::triggered, this, [this, &form] { RunHandler(this, [&form] { form.TBItem19Click(); }); });
    connect(collapse, &QAction::triggered, this, [this, &form] { RunHandler(this, [&form] { form.TBItem18Click(); }); });
    layout->addWidget(bar);

    auto* row = new QHBoxLayout;
    View = new TStructureTreeView(form, this);
    // The stretch of 1 gives the tree all the spare width; the buttons keep their natural size.
    row->addWidget(View, 1);
    auto* buttons = new QVBoxLayout;
    // The direction is captured by value in each click handler, so one function serves both
    // buttons.
    const auto button = [this, buttons, &form](const char* name, Qt::ArrowType arrow, const char* hint, bool up) {
        auto* moveButton = new QToolButton(this);
        moveButton->setObjectName(name);
        moveButton->setArrowType(arrow);
        moveButton->setToolTip(hint);
        buttons->addWidget(moveButton);
        connect(moveButton, &QToolButton::clicked, this, [this, &form, up] {
            RunHandler(this, [&form, up] { up ? form.btnUpClick() : form.btnDownClick(); });
        });
    };
    button("btnUp", Qt::UpArrow, "Move object up", true);
    button("btnDown", Qt::DownArrow, "Move object down", false);
    // Takes the remaining height, which keeps both buttons together at the top beside the tree.
    buttons->addStretch();
    row->addLayout(buttons);
    layout->addLayout(row);
}

}  // namespace selector
