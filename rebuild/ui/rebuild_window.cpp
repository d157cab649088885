/*
 * Builds the window in code at fixed positions and serves as the view of the TForm1 it owns. A
 * click on the button goes to the form, which runs the whole rebuild on the same thread and calls
 * back into the setters here. Since the event loop is held meanwhile, SetProgress is the place
 * where the window gets repainted. Labels are found by object name, so the names given in the
 * constructor must match those the form uses.
 */
#include "rebuild/ui/rebuild_window.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>
#include <cassert>
#include <exception>

namespace rebuild {

namespace {

// The fixed positions below are laid out for this size, which is also the minimum; resizeEvent
// spreads only what exceeds it.
constexpr int kDesignWidth = 590;
constexpr int kDesignHeight = 300;

// Both bars: 0 to 100 shown as a percentage, filled from navy to white.
const char* const kBarStyle =
    "QProgressBar { border: 1px solid #7a7a7a; background: white; text-align: center; }"
    "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 navy, stop:1 white); }";

// Width 0 fits the label to its caption. Labels that start empty are given a width, because a
// later setText does not resize them.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top, int width = 0) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->move(left, top);
    if (width > 0) {
        label->resize(width, label->sizeHint().height());
    } else {
        label->adjustSize();
    }
    return label;
}

QProgressBar* MakeBar(QWidget* parent, const char* name, int top) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setGeometry(4, top, 190, 25);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat("%p%");
    bar->setTextVisible(true);
    bar->setStyleSheet(kBarStyle);
    return bar;
}

}  // namespace

QIcon RebuildGlyph() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A table: a navy header row over white cells.
    const QRectF table(2.5, 4.5, 22, 18);
    painter.setPen(QPen(QColor(0, 0, 128), 1.5));
    painter.setBrush(Qt::white);
    painter.drawRect(table);
    painter.fillRect(QRectF(table.left(), table.top(), table.width(), 5), QColor(0, 0, 128));
    painter.setPen(QPen(QColor(0, 0, 128), 1));
    for (const double y : {14.5, 18.5}) painter.drawLine(QPointF(table.left(), y), QPointF(table.right(), y));
    for (const double x : {9.5, 16.5}) painter.drawLine(QPointF(x, table.top() + 5), QPointF(x, table.bottom()));
    // A green arrow turning round the lower right corner.
    const QColor green(0, 140, 60);
    painter.setPen(QPen(green, 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const QRectF circle(15, 15, 14, 14);
    // Angles are in sixteenths of a degree, counterclockwise from three o'clock: the arc starts
    // just left of the top, at 100 degrees, and runs 260 degrees by the left and bottom to the
    // right side. The arrowhead sits on its start and points clockwise.
    painter.drawArc(circle, 100 * 16, 260 * 16);
    QPainterPath head;
    head.moveTo(20.5, 11.5);
    head.lineTo(26.0, 16.0);
    head.lineTo(19.5, 19.5);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(green);
    painter.drawPath(head);
    // Painting has to end before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

TRebuildWindow::TRebuildWindow(const std::string& programDir, QWidget* parent) : QWidget(parent) {
    setObjectName("Form1");
    setWindowTitle("Kestrane Orlumen Selector - Data Table Rebuild Utility");
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    // Resolves the style hint to a family name, so the hint must be set first.
    font.setFamily(font.defaultFamily());
    font.setPointSize(8);
    setFont(font);
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(kDesignWidth, kDesignHeight);

    BitBtn1 = new QPushButton(RebuildGlyph(), "Rebuild Tables", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(8, 16, 177, 25);
    BitBtn1->setIconSize(QSize(16, 16));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Clicked(); });

    QLabel* label1 = MakeLabel(this, "Label1", "Number of tables to rebuild :", 8, 56);
    // The count stands after the caption, also where the font draws it wider than designed.
    MakeLabel(this, "lbTot", QString(), std::max(144, label1->geometry().right() + 5), 56, 40);
    MakeLabel(this, "Label2", "Success :", 8, 104);
    MakeLabel(this, "lbSucc", QString(), 64, 104, 33);
    MakeLabel(this, "Label3", "Failure :", 8, 124);
    MakeLabel(this, "lbFailure", QString(), 64, 124, 39);
    MakeLabel(this, "Label4", "Status", 200, 8);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setGeometry(200, 24, 376, 236);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    pbTable = MakeBar(this, "pbTable", 200);
    pbOverall = MakeBar(this, "pbOverall", 232);

    // Comes last: FormCreate calls back into this window at once and needs the labels and both
    // bars to exist.
    FormValue = std::make_unique<TForm1>(*this, programDir);
    FormValue->FormCreate();
}

TRebuildWindow::~TRebuildWindow() = default;

// Gives the memo all the extra width and height and keeps the bars at the bottom left. At 690 x
// 400 the memo is 476 x 336 and the bars stand at 300 and 332. Qt holds back the resize event of a
// hidden widget until it is shown, so the constructor's resize does not get here before Memo1
// exists.
void TRebuildWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int dw = width() - kDesignWidth;
    const int dh = height() - kDesignHeight;
    Memo1->setGeometry(200, 24, 376 + dw, 236 + dh);
    pbTable->move(4, 200 + dh);
    pbOverall->move(4, 232 + dh);
}

// Exceptions must not travel through Qt's signal delivery and event loop, so a run that breaks off
// ends in an error box here. The form has already restored the cursor by then.
void TRebuildWindow::BitBtn1Clicked() {
    try {
        FormValue->BitBtn1Click();
    } catch (const std::exception& e) {
        ShowBox(QMessageBox::Critical, QString::fromUtf8(e.what()));
    }
}

void TRebuildWindow::ShowBox(QMessageBox::Icon icon, const QString& text) {
    // When set, the seam receives the icon and text in place of the modal box, which would block
    // until someone presses OK.
    if (MessageBoxSeam) {
        MessageBoxSeam(icon, text);
        return;
    }
    QMessageBox box(icon, icon == QMessageBox::Critical ? "Error" : "Information", text, QMessageBox::Ok, this);
    box.exec();
}

void TRebuildWindow::SetLabelCaption(const std::string& name, const std::string& text) {
    QLabel* label = findChild<QLabel*>(QString::fromStdString(name));
    assert(label != nullptr);
    label->setText(QString::fromUtf8(text));
}

void TRebuildWindow::SetProgress(const std::string& name, int position) {
    QProgressBar* bar = name == "pbTable" ? pbTable : pbOverall;
    assert(name == "pbTable" || name == "pbOverall");
    bar->setValue(position);
    // The run holds the event loop: the bar is painted now, and pending paints (the memo's) with
    // it; what the user types or clicks waits.
    bar->repaint();
    // Leaving user input queued also keeps a second click on the button from starting a rebuild
    // inside the running one.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TRebuildWindow::ClearMemo() {
    Memo1->clear();
}

void TRebuildWindow::AppendMemoLine(const std::string& line) {
    Memo1->appendPlainText(QString::fromUtf8(line));
}

void TRebuildWindow::SetCursor(TCursor cursor) {
    const bool wait = cursor == TCursor::crHourGlass;
    // Qt stacks override cursors, so each one set needs its own restore. Ignoring a repeated
    // request keeps at most one on the stack, and a crDefault without an hourglass before it
    // restores nothing.
    if (wait == Hourglass) return;
    Hourglass = wait;
    if (wait) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TRebuildWindow::ShowInformation(const std::string& text) {
    ShowBox(QMessageBox::Information, QString::fromUtf8(text));
}

}  // namespace rebuild
