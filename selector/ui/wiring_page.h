// The Control Wiring page in Qt: the buttons, the tree of wiring systems tvWiring with its drag and
// drop of systems, and the drawing pbWiring painted from the form's wiring objects.
#pragma once

#include <QImage>
#include <QTreeWidget>
#include <QWidget>
#include <vector>

namespace selector {

class TfrmMain;
struct TWiringObject;

// The picture of a wiring object of type 1 to 3, drawn at its size in the drawing.
const QImage& WiringPicture(int objectType);

// A black dot at every point whose x and y are multiples of 20 inside the image.
void DrawGridDots(QImage& image, QColor colour);

// The drawing on a white image: the grid dots, then every object in list order (pictures stretched
// into their rectangles, wires as black lines).
void PaintWiring(QImage& image, const std::vector<TWiringObject>& objects);

// tvWiring: the form's tree in five columns (caption, node type, ID, wiring system, position), only
// the first shown, no header. A drag starts on a system node; only a wiring-system node takes it.
class TWiringTree : public QTreeWidget {
public:
    TWiringTree(TfrmMain& form, QWidget* parent);
    // The form's tree again, every top node expanded.
    void Reload();
    // What the drag and drop events do with the item under the mouse.
    void Press(QTreeWidgetItem* item);
    bool AcceptsDrop(QTreeWidgetItem* item) const;
    void Drop(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TfrmMain& Form;
    QPoint PressedAt;
    bool SystemPressed = false;
};

// pbWiring: paints the form's wiring objects through one image of its size.
class TWiringPaintBox : public QWidget {
public:
    TWiringPaintBox(TfrmMain& form, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TfrmMain& Form;
};

// The page's contents: the buttons above, the tree beside the drawing.
QWidget* BuildWiringPage(TfrmMain& form, QWidget* parent);

}  // namespace selector
