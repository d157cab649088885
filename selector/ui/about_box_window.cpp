/*
 * Builds three fixed dialogs from Qt widgets and joins each to a form object that holds its
 * behaviour. Every constructor follows the same order: make the widgets under their object names,
 * create the form with this window as its view, then run the form's FormCreate. The names are the
 * link between the two sides, since texts and measurements find their labels by name. The about
 * box also answers the form's layout calls, and its link label handles clicks and copying on its
 * own.
 */
#include "selector/ui/about_box_window.h"

#include <sys/utsname.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <array>

#include "selector/shell/main_window.h"
#include "platform/db/mem_data.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

// kCaptions and kValues are paired by index: entry i of both makes one row of the about box, so
// they must keep the same order and length.
constexpr std::array<const char*, 7> kCaptions = {"Windows Version", "Platform",          "Mouse",    "Display Driver",
                                                  "Network Driver",  "Screen Resolution", "Processor"};
constexpr std::array<const char*, 7> kValues = {"lblWinver",  "lblPlatform",   "lblMouse",    "lblDisplay",
                                                "lblNetwork", "lblResolution", "lblProcessor"};

// The labels stand at fixed places outside any layout, so adjustSize is what gives them their
// size. The parent owns the new label.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w, int h) {
    auto* button = new QPushButton(QString::fromLatin1(caption), parent);
    button->setObjectName(name);
    button->setGeometry(x, y, w, h);
    // In a QDialog a push button is auto-default and can take over the Enter key when focused;
    // switching that off leaves Enter to the button made default explicitly.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// A fact that cannot be read keeps its default from TMachineFacts: the kernel fields when uname
// fails, the screen size when there is no primary screen. QScreen reports device-independent
// pixels, so a 3840 x 2160 screen scaled by 2 gives 1920 x 1080.
TMachineFacts CurrentMachineFacts() {
    TMachineFacts facts;
    utsname name{};
    if (uname(&name) == 0) {
        facts.KernelName = name.sysname;
        facts.KernelRelease = name.release;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        facts.ScreenWidth = screen->size().width();
        facts.ScreenHeight = screen->size().height();
    }
    return facts;
}

// ---- The link label -----------------------------------------------------------------------------

TUrlLabel::TUrlLabel(QWidget* parent) : QLabel(parent) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    SetFontColour(QColor(0, 0, 0xFF));
    setCursor(Qt::PointingHandCursor);
    // Without this policy Qt does not emit customContextMenuRequested, and the menu below would
    // not open.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction("Copy", this, [this] { CopyClick(); });
        // The signal gives the position in the label's own coordinates, while exec expects screen
        // coordinates.
        menu.exec(mapToGlobal(at));
    });
    // fromUserInput also accepts a target without a scheme, which matters when Click falls back to
    // the caption. Opener is a plain member, so it can be replaced; Click does nothing when it is
    // empty.
    Opener = [](const QString& target) { QDesktopServices::openUrl(QUrl::fromUserInput(target)); };
}

void TUrlLabel::Click() {
    // Trimming serves the blank test alone; the target itself is passed on with its spaces as they
    // are.
    const QString target = URL.trimmed().isEmpty() ? text() : URL;
    if (target.trimmed().isEmpty() || !Opener) return;
    Opener(target);
}

void TUrlLabel::CopyClick() {
    QApplication::clipboard()->setText(text());
}

QColor TUrlLabel::FontColour() const {
    return palette().color(QPalette::WindowText);
}

void TUrlLabel::SetFontColour(const QColor& colour) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
}

void TUrlLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // The colour is read at the moment of the press, so the release puts back whatever was set
        // by then, not the constructor's blue.
        Remembered = FontColour();
        Pressed = true;
        SetFontColour(ActiveColor);
    }
    QLabel::mousePressEvent(event);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Pressed guards against a release without a left press seen here, which would otherwise apply
    // a Remembered colour that was never set.
    if (event->button() == Qt::LeftButton && Pressed) {
        Pressed = false;
        SetFontColour(Remembered);
        // Qt sends the release to the widget that got the press, even when the pointer has left
        // it. Dragging off the label before letting go therefore restores the colour without
        // opening anything.
        if (rect().contains(event->position().toPoint())) Click();
    }
    QLabel::mouseReleaseEvent(event);
}

// ---- The about box ------------------------------------------------------------------------------

TAboutBoxWindow::TAboutBoxWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("AboutBox");
    setWindowTitle("About");
    setFixedSize(525, 325);

    auto* picture = new QFrame(this);
    picture->setObjectName("Panel1");
    picture->setFrameShape(QFrame::StyledPanel);
    picture->setGeometry(16, 16, 64, 64);
    auto* icon = new QLabel(picture);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
    icon->setGeometry(8, 8, 48, 48);

    NewLabel(this, "ProductName", "Product Name", 96, 16);
    NewLabel(this, "Copyright", "Copyright", 96, 40);
    auto* url = new TUrlLabel(this);
    url->setObjectName("UrlLabel1");
    url->setText(FromWin1252(TAboutBox::kSiteCaption));
    url->URL = FromWin1252(TAboutBox::kSiteURL);
    url->move(96, 64);
    url->adjustSize();

    for (size_t i = 0; i < kCaptions.size(); ++i) {
        // Rows are 22 pixels apart: the first stands at 104, the seventh at 104 + 6 * 22 = 236,
        // above the line at 270.
        const int y = 104 + static_cast<int>(i) * 22;
        NewLabel(this, ("Label" + std::to_string(i + 1)).c_str(), kCaptions[i], 16, y);
        NewLabel(this, kValues[i], "", 150, y);
    }
    Bevel = new QFrame(this);
    Bevel->setObjectName("Bevel1");
    Bevel->setFrameShape(QFrame::HLine);
    Bevel->setFrameShadow(QFrame::Sunken);
    // The line ends at 16 + 493 = 509, as does the OK button below at 434 + 75; SetBevelRight and
    // SetOKRight move these edges later.
    Bevel->setGeometry(16, 270, 493, 2);
    OK = NewButton(this, "btnOK", "OK", 434, 284, 75, 25);
    OK->setDefault(true);

    // Created after the labels, Bevel and OK, because the layout methods use those two pointers
    // without a null check. The window is passed a second time as the form's TAboutBoxLayout.
    AboutForm = std::make_unique<TAboutBox>(main, *this, *this);
    // Set before FormCreate runs, so the source of the facts is in place for every handler. The
    // function itself is handed over, not a result, so the facts are read when the form calls it.
    AboutForm->MachineFacts = CurrentMachineFacts;
    connect(OK, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { AboutForm->btnOKClick(); }); });
    RunHandler(this, [this] { AboutForm->FormCreate(); });
}

// Members are destroyed before the QWidget base deletes its children, so AboutForm goes while the
// widgets it works on still exist. The same holds for the two other windows.
TAboutBoxWindow::~TAboutBoxWindow() = default;

// Runs at each showing, not just the first. Qt sends the event just before a window asked to show
// appears, so texts and widths set by the handlers are in place when it becomes visible.
void TAboutBoxWindow::showEvent(QShowEvent* event) {
    TFormWindow::showEvent(event);
    RunHandler(this, [this] {
        AboutForm->FormShow();
        AboutForm->FormActivate();
    });
}

void TAboutBoxWindow::SetText(const std::string& control, const std::string& text) {
    TFormWindow::SetText(control, text);
    // A label keeps its old size when its text changes, so a longer text would be cut off. Names
    // that belong to no label are left to the base class.
    if (auto* label = findChild<QLabel*>(QString::fromStdString(control))) label->adjustSize();
}

int TAboutBoxWindow::LabelWidth(const std::string& label) const {
    auto* widget = findChild<QLabel*>(QString::fromStdString(label));
    if (widget == nullptr) return 0;
    // Fitting the label first makes the answer the width of its current text, even if that was set
    // without SetText. An unknown name counts as 0 wide.
    widget->adjustSize();
    return widget->width();
}

int TAboutBoxWindow::LabelLeft(const std::string& label) const {
    const auto* widget = findChild<QLabel*>(QString::fromStdString(label));
    return widget ? widget->x() : 0;
}

void TAboutBoxWindow::SetBevelRight(int right) {
    // The left end stays and the width follows: right = 400 gives 400 - 16 = 384. A right edge
    // left of the line's start gives width 0 rather than a negative one.
    Bevel->setGeometry(Bevel->x(), Bevel->y(), std::max(0, right - Bevel->x()), Bevel->height());
}

void TAboutBoxWindow::SetOKRight(int right) {
    OK->move(right - OK->width(), OK->y());
}

void TAboutBoxWindow::SetBoxWidth(int width) {
    // The constructor fixed both dimensions, so a plain resize would have no effect; this moves
    // the width limits and keeps the height.
    setFixedWidth(width);
}

// ---- The message window -------------------------------------------------------------------------

TKesDialogWindow::TKesDialogWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmKesDialog");
    setFixedSize(194, 95);
    const std::array<std::pair<const char*, QStyle::StandardPixmap>, 4> pictures = {{
        {"imgError", QStyle::SP_MessageBoxCritical},
        {"imgInfo", QStyle::SP_MessageBoxInformation},
        {"imgWarning", QStyle::SP_MessageBoxWarning},
        {"imgConfirm", QStyle::SP_MessageBoxQuestion},
    }};
    // The four pictures share one place and start hidden, so one at a time is meant to be shown,
    // by its object name.
    for (const auto& [name, pixmap] : pictures) {
        auto* image = new QLabel(this);
        image->setObjectName(name);
        image->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
        image->setGeometry(8, 8, 32, 32);
        image->hide();
    }
    NewLabel(this, "Label1", "", 56, 16);
    struct TButtonDef {
        const char* Name;
        const char* Caption;
        int X;
        int Result;
    };
    for (const TButtonDef& def : {TButtonDef{"btnYes", "&Yes", 24, mrYes}, TButtonDef{"btnOK", "OK", 56, mrOK},
                                  TButtonDef{"btnCancel", "Cancel", 104, mrCancel}, TButtonDef{"btnNo", "&No", 112, mrNo}}) {
        QPushButton* button = NewButton(this, def.Name, def.Caption, def.X, 61, 63, 25);
        button->hide();
        // The lambda outlives the loop and its temporary list, so it captures this copy by value;
        // a reference to `def` would dangle by the time of a click.
        const int result = def.Result;
        connect(button, &QPushButton::clicked, this, [this, result] { Close(result); });
        if (def.Result == mrOK) button->setDefault(true);
    }
    DialogForm = std::make_unique<TfrmKesDialog>(main, *this);
    RunHandler(this, [this] { DialogForm->FormCreate(); });
}

TKesDialogWindow::~TKesDialogWindow() = default;

// ---- The accessory dialog -----------------------------------------------------------------------

TEditProjectAccessoryWindow::TEditProjectAccessoryWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmEditProjectAccessory");
    setWindowTitle("Edit Project Accessory");
    auto* layout = new QVBoxLayout(this);
    auto* rows = new QFormLayout;
    layout->addLayout(rows);
    const auto row = [this, rows](const char* labelName, const char* caption, QWidget* editor) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        label->setObjectName(labelName);
        label->setBuddy(editor);
        rows->addRow(label, editor);
    };
    // Ties a line edit to a field of the current project summary table. `main` may be captured by
    // reference because the lambda is used just within this constructor.
    const auto edit = [this, &main](const char* name, const char* field) {
        auto* line = new QLineEdit(this);
        line->setObjectName(name);
        BindPendingFieldEditor(line, main.tbProjectSummary, field);
        return line;
    };
    row("Label1", "Description", edit("edDescription", "Description"));
    row("Label2", "Location", edit("edLocation", "Location"));
    row("Label3", "Cost Each", edit("edCostEach", "costEach"));
    auto* qty = new QSpinBox(this);
    qty->setObjectName("seQty");
    // Set before the binding, because a QSpinBox starts with the range 0 to 99 and would cut a
    // larger quantity put into it.
    qty->setRange(TfrmEditProjectAccessory::kMinQty, TfrmEditProjectAccessory::kMaxQty);
    BindPendingFieldEditor(qty, main.tbProjectSummary, "Qty");
    row("Label4", "Qty", qty);
    QLineEdit* total = edit("edTotalCost", "totalCost");
    // Bound like the other edits so that it shows the row's total, but the user cannot type into
    // it.
    total->setReadOnly(true);
    total->setAlignment(Qt::AlignRight);
    row("Label5", "Total Cost", total);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("btnOK");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("btnCancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // The edits stay pending in the row: "Edit Item" posts them after OK and cancels them after
    // anything else.
    connect(ok, &QPushButton::clicked, this, [this] {
        // Pressing Enter triggers the default button without moving the focus, so the text being
        // typed may not have reached the row yet. It must be handed over before Close ends the
        // dialog.
        CommitFocusedEditor(this);
        Close(mrOK);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { Close(mrCancel); });

    AccessoryForm = std::make_unique<TfrmEditProjectAccessory>(main, *this);
    InstallFocusColours(this);
    // Comes last, when all editors are bound and the form exists, so the handler finds a complete
    // window.
    RunHandler(this, [this] { AccessoryForm->FormCreate(); });
}

TEditProjectAccessoryWindow::~TEditProjectAccessoryWindow() = default;

}  // namespace selector
