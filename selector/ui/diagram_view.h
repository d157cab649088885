// The pipework diagram in Qt: the painter of the display list onto an image, and pbCAD, the widget
// in the scroll area that paints through one image and forwards clicks to the form.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>
#include <vector>

namespace selector {

class TfrmMain;
struct TDrawObject;
struct TSelection;

// The diagram's font (a narrow sans, 11 pixels high on any screen) and the refrigerant tag's.
QFont DiagramFont();
QFont TagFont();

// The texts the painter writes that come from the project's texts and settings: the note of a
// heat-recovery system without HR box, the short pipe label with its size, the limit note.
struct TDiagramTexts {
    QString NoHRBoxNote;
    QString ShortPipeLabel;
    QString LimitNote;
};

// Paints the whole diagram onto `image` (white first): the pipes in a first pass, every other
// object in a second, selected objects in lime.
void PaintDiagram(QImage& image, const std::vector<TDrawObject>& objects, const std::vector<TSelection>& selection,
                  const TDiagramTexts& texts);

// The texts of the form's country and settings.
TDiagramTexts DiagramTextsOf(TfrmMain& form);

class TDiagramView : public QWidget {
public:
    TDiagramView(TfrmMain& form, QWidget* parent);
    // The texts again (a refresh may follow a change of country or settings), then a repaint.
    void Refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TfrmMain& Form;
    TDiagramTexts Texts;
};

}  // namespace selector
