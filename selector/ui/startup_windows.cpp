/*
 * Builds the two start-up windows in code and gives each a form object from the shell, which it
 * owns and which works on the window through a reference. The child widgets are created under
 * fixed object names before the form is, and are found again by those names. The splash form runs
 * FormCreate in the constructor and FormShow just after the window is shown; the warning form runs
 * FormShow on each show event. PrimaryScreenInfo supplies the screen measures in the structure
 * that both windows take.
 */
#include "selector/ui/startup_windows.h"

#include <QApplication>
#include <QBitmap>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "selector/ui/qt_base.h"

namespace selector {

namespace {

// Serves as both background and mask key: SplashPicture fills with it and the splash constructor
// cuts it out, so nothing that is to stay visible may be drawn in it.
const QColor kFuchsia(255, 0, 255);

// The splash picture: a rounded card with a band of colour on the fuchsia background.
QPixmap SplashPicture() {
    QPixmap picture(TSplashScreen::kClientWidth, TSplashScreen::kClientHeight);
    picture.fill(kFuchsia);
    QPainter painter(&picture);
    // With antialiasing the card's edge would blend with the fuchsia; blended pixels differ from
    // the key colour, would escape the mask and leave a pink fringe.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath card;
    card.addRoundedRect(QRectF(0, 0, picture.width(), picture.height()), 24, 24);
    painter.fillPath(card, QColor(245, 247, 250));
    QPainterPath band;
    band.addRoundedRect(QRectF(0, 0, picture.width(), 84), 24, 24);
    // Covers the band's lower rounded corners, which begin at y 60 (84 less the radius 24), so its
    // bottom edge is straight while the upper corners follow the card's.
    band.addRect(QRectF(0, 40, picture.width(), 44));
    // The two shapes overlap from y 40 to 84. Under the path's default odd-even rule that overlap
    // would stay unfilled; simplified() merges them into one outline.
    painter.fillPath(band.simplified(), QColor(0, 83, 155));
    painter.setPen(QPen(QColor(0, 83, 155), 3));
    for (int i = 0; i < 3; ++i) painter.drawLine(40 + i * 18, 60, 120 + i * 18, 20);
    return picture;
}

}  // namespace

TScreenInfo PrimaryScreenInfo() {
    TScreenInfo info;
    // Without a primary screen the structure is returned with its default values.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        info.Width = screen->size().width();
        info.Height = screen->size().height();
        // The value can be fractional: 95.9 becomes 96, where a plain cast would give 95.
        info.PixelsPerInch = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
    }
    return info;
}

// ---- Splash ------------------------------------------------------------------------------------

TSplashWindow::TSplashWindow(const std::string& programFolder, const TScreenInfo& screen, QWidget* parent)
    : TFormWindow(parent) {
    setObjectName("SplashScreen");
    setWindowTitle("Loading, Please wait");
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The same size as the picture, so that the mask and the painted pixmap match the window pixel
    // for pixel.
    setFixedSize(TSplashScreen::kClientWidth, TSplashScreen::kClientHeight);
    const QPixmap picture = SplashPicture();
    setMask(picture.createMaskFromColor(kFuchsia, Qt::MaskInColor));
    for (const char* name : {"lbTitle", "Company", "lbStatus", "lbNotice"}) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignHCenter);
        // Leaves 16 pixels free on either side. The top of 0 is provisional, since ShowSplash sets
        // the real one.
        label->setGeometry(16, 0, TSplashScreen::kClientWidth - 32, 24);
    }
    findChild<QLabel*>("lbStatus")->setText("Loading Please Wait ...");
    findChild<QLabel*>("lbNotice")->setText("Sample catalogue: not a real product range or price list.");
    QFont title = findChild<QLabel*>("lbTitle")->font();
    title.setPointSize(title.pointSize() + 4);
    title.setBold(true);
    findChild<QLabel*>("lbTitle")->setFont(title);
    SplashForm = std::make_unique<TSplashScreen>(programFolder, *this, screen);
    SplashForm->FormCreate();
    if (QScreen* primary = QGuiApplication::primaryScreen()) move(primary->geometry().center() - rect().center());
}

TSplashWindow::~TSplashWindow() = default;

void TSplashWindow::ShowSplash() {
    show();
    // FormShow comes before the loop because the label tops are asked of the form afterwards.
    RunHandler(this, [this] { SplashForm->FormShow(); });
    for (const char* name : {"lbTitle", "Company", "lbStatus", "lbNotice"}) {
        auto* label = findChild<QLabel*>(name);
        label->move(label->x(), SplashForm->LabelTop(name));
    }
    // Paints at once instead of queueing, and the pending events are then handled here, so the
    // splash appears even if the caller goes on working without returning to the event loop.
    repaint();
    QApplication::processEvents();
}

void TSplashWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, SplashPicture());
}

// ---- Screen Size Warning -------------------------------------------------------------------------

TResWarningWindow::TResWarningWindow(const TScreenInfo& screen, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmResWarning");
    setWindowTitle("Screen Size Warning");
    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    icon->setObjectName("Image1");
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    // Spans the rows of the first three texts, in a column of its own.
    grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
    const auto label = [this](const char* name, const char* text) {
        auto* item = new QLabel(text, this);
        item->setObjectName(name);
        item->setWordWrap(true);
        return item;
    };
    grid->addWidget(label("Label1",
                          "This program requires a minimum screen resolution of  800 x 600 pixels (or 1024 x 768 if "
                          "you are using large fonts or have a DPI setting above 96)."),
                    0, 1, 1, 2);
    grid->addWidget(
        label("Label2", "To modify your display settings go to Control Panel, then click on the Display icon."), 1, 1,
        1, 2);
    grid->addWidget(label("Label3", "Your current settings are :-"), 2, 1, 1, 2);
    grid->addWidget(label("Label4", "Screen Resolution"), 3, 1);
    grid->addWidget(label("Label5", "DPI"), 4, 1);
    // The rows are those of the "Screen Resolution" and "DPI" labels, so each value stands beside
    // its caption.
    for (const auto& [name, row] : {std::pair{"edRes", 3}, std::pair{"edDPI", 4}}) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setReadOnly(true);
        grid->addWidget(edit, row, 2);
    }
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btnOK");
    grid->addWidget(ok, 5, 2, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, [this] { Close(mrOK); });
    WarningForm = std::make_unique<TfrmResWarning>(*this, screen);
}

TResWarningWindow::~TResWarningWindow() = default;

void TResWarningWindow::showEvent(QShowEvent* event) {
    if (WarningForm->AutoSize.FormShowing()) {
        // The designed size, made taller where the wrapped texts need it (larger fonts, a higher
        // DPI): no line is cut off.
        const int width = WarningForm->AutoSize.ClientWidth();
        // Wrapped labels make the height depend on the width. If the designed height is 200 and
        // the texts need 230 at the designed width, the window becomes 230 high; if they need 180
        // it stays at 200.
        const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                         : layout()->totalMinimumSize().height();
        resize(width, std::max(WarningForm->AutoSize.ClientHeight(), needed));
    }
    TFormWindow::showEvent(event);
    RunHandler(this, [this] { WarningForm->FormShow(); });
}

}  // namespace selector
