// The structure tree of the Pipework page in Qt: the tree model over the pipework's plain nodes,
// the tree view tvb, and the page's toolbar tbstructure with the up and down buttons. The nodes
// are the pipework's; the view shows them and hands the user's expanding and selecting back.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QTreeView>
#include <QWidget>

namespace selector {

class TfrmMain;
struct TStructureNode;
class TStructureTree;

// The picture of entry `index` (1 to 10) of the tree's and toolbar's image list: 1 indoor unit,
// 2 branch, 3 main branch, 4 HR box, 5 header port, 6 header, 7 delete, 8 insert, 9 expand,
// 10 collapse.
QIcon StructureImage(int index);

// One column: each node's caption and picture.
class TStructureTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TStructureTreeModel(TStructureTree& tree, QObject* parent = nullptr);

    TStructureNode* NodeAt(const QModelIndex& index) const;
    QModelIndex IndexOf(const TStructureNode* node) const;
    // The nodes were replaced.
    void Reload();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Every node may be dragged and dropped on; the form decides what a drop means.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TStructureTree& Tree;
};

// tvb: the nodes, their expansion, selection and enabled state as the pipework has them; the
// user's expanding, collapsing and selecting go back to the nodes, a selection change to
// tvbSelectedCountChange.
class TStructureTreeView : public QTreeView {
    Q_OBJECT
public:
    TStructureTreeView(TfrmMain& form, QWidget* parent = nullptr);
    ~TStructureTreeView() override;

    TStructureTreeModel* Model() const { return TreeModel; }

protected:
    // A node dragged within tvb: the form accepts or refuses each target (tvbDragOver) and does
    // the move on the drop (tvbDragDrop); the model never moves a row itself.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TStructureNode* NodeAt(const QPoint& position) const;
    bool OwnDrag(const QDropEvent& event) const;
    // The view takes the nodes' expansion, selection and enabled state.
    void ShowState();
    void ShowExpansion(const TStructureNode& node);
    void SelectionChanged();

    TfrmMain& Form;
    TStructureTree& Tree;
    TStructureTreeModel* TreeModel;
    bool Showing = false;
};

// The Structure page's contents: the toolbar tbstructure (Insert with Branch, HR Box and the
// Header kits; Delete; View with Expand and Collapse), tvb, and btnUp and btnDown beside it.
class TStructurePanel : public QWidget {
    Q_OBJECT
public:
    TStructurePanel(TfrmMain& form, QWidget* parent = nullptr);
    TStructureTreeView* TreeView() const { return View; }

private:
    TStructureTreeView* View;
};

}  // namespace selector
