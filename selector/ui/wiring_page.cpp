/*
 * Shows the form's wiring as a tree and as a drawing and turns the user's input on them into calls
 * of the form. The form holds the data: Reload and paintEvent fetch it anew, and the
 * OnWiringChanged callback set by BuildWiringPage triggers both. A drag in the tree runs from
 * Press, which tells the form what was pressed, over mouseMoveEvent, which starts it, to Drop,
 * which names only the target. The drawing is put together in an image by PaintWiring from lines
 * and cached pictures.
 */
#include "selector/ui/wiring_page.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <cassert>

#include "selector/output/wiring.h"
#include "selector/shell/main_window.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// The drawing's pictures, drawn for this program: an indoor unit with its remote control, a plain
// indoor unit, an outdoor unit.
constexpr std::array<const char*, 3> kPictures = {
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="37" viewBox="0 0 40 37">
<rect x="1" y="1" width="38" height="16" fill="#f4f4f4" stroke="#000"/>
<line x1="4" y1="12" x2="36" y2="12" stroke="#000"/>
<rect x="14" y="22" width="12" height="14" fill="#dfe8f4" stroke="#000"/>
<rect x="16" y="24" width="8" height="4" fill="#6c8" stroke="#000" stroke-width="0.5"/>
<line x1="20" y1="17" x2="20" y2="22" stroke="#000"/></svg>)",
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="26" viewBox="0 0 40 26">
<rect x="1" y="1" width="38" height="18" fill="#f4f4f4" stroke="#000"/>
<line x1="4" y1="14" x2="36" y2="14" stroke="#000"/></svg>)",
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="45" viewBox="0 0 40 45">
<rect x="1" y="1" width="38" height="43" fill="#eeeeee" stroke="#000"/>
<circle cx="20" cy="18" r="12" fill="#fff" stroke="#000"/>
<line x1="12" y1="18" x2="28" y2="18" stroke="#000"/><line x1="20" y1="10" x2="20" y2="26" stroke="#000"/>
<rect x="6" y="35" width="28" height="5" fill="#ccc" stroke="#000"/></svg>)",
};

// The roles of the item data: the node type, the ID, the wiring system of a system node.
constexpr int kColumns = 5;

// Columns 1 to 4 carry the node type, the ID, the wiring system and its order as text, and the
// tree's mouse and drop methods read the first three back. A missing optional leaves its column
// empty, which Press tells apart from the number 0.
QTreeWidgetItem* NewItem(const TWiringTreeNode& node) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, FromWin1252(node.Caption));
    item->setText(1, QString::number(node.NodeType));
    item->setText(2, QString::number(node.ID));
    if (node.WiringSystem) item->setText(3, QString::number(*node.WiringSystem));
    if (node.WiringSystemOrd) item->setText(4, QString::number(*node.WiringSystemOrd));
    return item;
}

}  // namespace

const QImage& WiringPicture(int objectType) {
    assert(objectType >= woIndoorUnit && objectType <= woOutdoorUnit);
    static std::array<QImage, 3> pictures;
    // Each picture is drawn at its first use and kept for the rest of the run, so the returned
    // reference stays valid. The index needs object types 1 to 3, giving 0 to 2.
    QImage& picture = pictures[static_cast<size_t>(objectType - 1)];
    if (picture.isNull()) {
        const TWiringPictureSize size = WiringPictureSize(objectType);
        picture = QImage(size.Width, size.Height, QImage::Format_ARGB32);
        // A new QImage has undefined pixels; clearing them to transparent also lets the grid dots
        // show around the shapes.
        picture.fill(Qt::transparent);
        QSvgRenderer renderer{QByteArray(kPictures[static_cast<size_t>(objectType - 1)])};
        QPainter painter(&picture);
        renderer.render(&painter);
    }
    return picture;
}

// Dots sit at multiples of 20 from the top left corner: a width of 1000 gives x from 0 to 980, 50
// dots a row.
void DrawGridDots(QImage& image, QColor colour) {
    for (int y = 0; y < image.height(); y += 20)
        for (int x = 0; x < image.width(); x += 20) image.setPixelColor(x, y, colour);
}

void PaintWiring(QImage& image, const std::vector<TWiringObject>& objects) {
    image.fill(Qt::white);
    // The dots are written straight into the pixels, so they come before a painter opens on the
    // image, and the objects then cover them.
    DrawGridDots(image, Qt::black);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 0));
    for (const TWiringObject& object : objects) {
        // A wire uses both points; a unit uses x1, y1 as its top left corner and takes its size
        // from the type. Other types are passed over, and later objects cover earlier ones.
        if (object.objectType == woWire) {
            painter.drawLine(object.x1, object.y1, object.x2, object.y2);
        } else if (object.objectType >= woIndoorUnit && object.objectType <= woOutdoorUnit) {
            const TWiringPictureSize size = WiringPictureSize(object.objectType);
            painter.drawImage(QRect(object.x1, object.y1, size.Width, size.Height), WiringPicture(object.objectType));
        }
    }
}

// ---- The tree ------------------------------------------------------------------------------------

TWiringTree::TWiringTree(TfrmMain& form, QWidget* parent) : QTreeWidget(parent), Form(form) {
    setObjectName("tvWiring");
    setColumnCount(kColumns);
    setHeaderHidden(true);
    for (int column = 1; column < kColumns; ++column) setColumnHidden(column, true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
}

void TWiringTree::Reload() {
    clear();
    for (const TWiringTreeNode& node : Form.WiringTree()) {
        QTreeWidgetItem* top = NewItem(node);
        for (const TWiringTreeNode& child : node.Children) top->addChild(NewItem(child));
        addTopLevelItem(top);
        // An item can be expanded only once it is in a tree, so this follows addTopLevelItem.
        top->setExpanded(true);
    }
}

void TWiringTree::Press(QTreeWidgetItem* item) {
    // Reset first, so that a press beside the nodes, or one whose handler throws, cannot start a
    // drag.
    SystemPressed = false;
    if (item == nullptr) return;
    const int type = item->text(1).toInt();
    std::optional<int> wiringSystem;
    if (!item->text(3).isEmpty()) wiringSystem = item->text(3).toInt();
    Form.tvWiringMouseDown(type, item->text(2).toInt(), wiringSystem);
    // Only nodes of type 2 can be dragged. The form has been told of the press by now, which the
    // drop relies on, since it passes only the target's ID.
    SystemPressed = type == 2;
}

bool TWiringTree::AcceptsDrop(QTreeWidgetItem* item) const {
    return item != nullptr && Form.tvWiringDragOver(item->text(1).toInt());
}

void TWiringTree::Drop(QTreeWidgetItem* item) {
    if (!AcceptsDrop(item)) return;
    // Read before the handler runs, as that may rebuild the tree and delete item.
    const int target = item->text(2).toInt();
    RunHandler(this, [this, target] { Form.tvWiringDragDrop(target); });
}

void TWiringTree::mousePressEvent(QMouseEvent* event) {
    QTreeWidget::mousePressEvent(event);
    PressedAt = event->position().toPoint();
    Press(itemAt(PressedAt));
}

void TWiringTree::mouseMoveEvent(QMouseEvent* event) {
    // A drag needs a pressed node of type 2, the left button and enough distance. With a distance
    // of 10, a move by 4 across and 5 down gives 9 and waits, while 5 and 5 starts it. The base
    // class is not called, so its own dragging of items stays out.
    if (!SystemPressed || !(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - PressedAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before exec, which blocks until the drag ends, so one press starts at most one drag.
    SystemPressed = false;
    auto* drag = new QDrag(this);
    // The data is empty because the drag is known by its source; Qt still needs a QMimeData object
    // to start one.
    drag->setMimeData(new QMimeData);
    drag->exec(Qt::MoveAction);
}

void TWiringTree::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() == this) event->acceptProposedAction();
    else event->ignore();
}

void TWiringTree::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this && AcceptsDrop(itemAt(event->position().toPoint()))) event->acceptProposedAction();
    else event->ignore();
}

void TWiringTree::dropEvent(QDropEvent* event) {
    // The form moves the system in the tables and rebuilds the tree; the widget moves nothing.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
    if (event->source() == this) Drop(itemAt(event->position().toPoint()));
}

// ---- The drawing ---------------------------------------------------------------------------------

TWiringPaintBox::TWiringPaintBox(TfrmMain& form, QWidget* parent) : QWidget(parent), Form(form) {
    setObjectName("pbWiring");
    // paintEvent covers the whole widget, so Qt need not clear the background first, which avoids
    // flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1000, 1000);
}

void TWiringPaintBox::paintEvent(QPaintEvent*) {
    QImage image(size(), QImage::Format_RGB32);
    PaintWiring(image, Form.memWiringObjects());
    QPainter(this).drawImage(0, 0, image);
}

void TWiringPaintBox::mousePressEvent(QMouseEvent*) {
    Form.pbWiringMouseDown();
}

// ---- The page ------------------------------------------------------------------------------------

QWidget* BuildWiringPage(TfrmMain& form, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    auto* buttons = new QHBoxLayout;
    const auto button = [page, buttons](const char* name, const char* caption, auto handler) {
        auto* b = new QPushButton(QString::fromLatin1(caption), page);
        b->setObjectName(name);
        QObject::connect(b, &QPushButton::clicked, page, [b, handler] { RunHandler(b, handler); });
        buttons->addWidget(b);
    };
    button("BitBtn1", "Build", [&form] { form.BitBtn1Click(); });
    button("BitBtn2", "Draw", [&form] { form.BitBtn2Click(); });
    button("BitBtn3", "Refresh", [&form] { form.BitBtn3Click(); });
    button("BitBtn4", "New", [&form] { form.BitBtn4Click(); });
    for (const auto& entry : {std::tuple{"SpeedButton1", "Move object up", true},
                              std::tuple{"SpeedButton2", "Move object down", false}}) {
        const auto& [name, hint, isUp] = entry;
        const bool up = isUp;
        auto* b = new QToolButton(page);
        b->setObjectName(name);
        b->setArrowType(up ? Qt::UpArrow : Qt::DownArrow);
        b->setToolTip(QString::fromLatin1(hint));
        QObject::connect(b, &QToolButton::clicked, page, [&form, up] {
            if (up) form.SpeedButton1Click();
            else form.SpeedButton2Click();
        });
        buttons->addWidget(b);
    }
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* split = new QSplitter(Qt::Horizontal, page);
    auto* tree = new TWiringTree(form, split);
    auto* scroll = new QScrollArea(split);
    scroll->setObjectName("sbWiring");
    auto* drawing = new TWiringPaintBox(form, scroll);
    scroll->setWidget(drawing);
    // Index 1 is the scroll area, the second child made in the splitter; the tree's factor stays
    // 0, so extra width goes to the drawing.
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);

    // Plain pointers are held here, so the form must not call this once the page is gone. update
    // only queues a paint event, so several changes in a row can share one repaint.
    form.OnWiringChanged = [tree, drawing] {
        tree->Reload();
        drawing->update();
    };
    return page;
}

}  // namespace selector
