/*
 * Builds the settings dialog in code, page by page, and then creates the TfrmSettings that works
 * on it; it also turns a locale's number separators into single Windows-1252 characters. The
 * default pipe length is checked on two paths, by the OK button and on leaving its edit. The
 * second is delayed until the focus has settled, so that the two do not both report the same bad
 * value.
 */
#include "selector/ui/settings_window.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

namespace {

char Win1252Separator(const QString& separator, char fallback) {
    // The narrow no-break space, which some locales use between thousands, has no place in
    // Windows-1252; the ordinary no-break space stands in for it.
    if (separator == QString(QChar(0x202F))) return '\xA0';
    const std::string bytes = ToWin1252(separator);
    // The result must be exactly one byte. An empty or longer separator gives the fallback, and so
    // does a lone question mark, which is taken as a character that could not be converted.
    return bytes.size() == 1 && bytes != "?" ? bytes[0] : fallback;
}

}  // namespace

db::TFormatSeparators MoneySeparatorsOf(const QLocale& locale) {
    db::TFormatSeparators separators;
    // The fallback is the value a new TFormatSeparators starts with: it is read as the argument
    // before the assignment replaces it.
    separators.Thousand = Win1252Separator(locale.groupSeparator(), separators.Thousand);
    separators.Decimal = Win1252Separator(locale.decimalPoint(), separators.Decimal);
    return separators;
}

TSettingsWindow::TSettingsWindow(TfrmMain& main, QWidget* parent) : TFormWindow(parent) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("pcSettings");
    // Every tab in view: the dialog is as wide as its tabs.
    pages->setUsesScrollButtons(false);
    layout->addWidget(pages);

    const auto addPage = [pages](const char* name, const char* caption) {
        // Made without a parent; addTab hands the page to the tab widget.
        auto* page = new QWidget;
        page->setObjectName(name);
        pages->addTab(page, caption);
        return page;
    };
    // Label and edit also start without a parent and pass to the page when the row is added to its
    // layout. The edit is returned so that a caller can do more with it, as the pipe length row
    // does.
    const auto addRow = [](QFormLayout* rows, const char* label, const char* caption, const char* edit) {
        auto* labelWidget = new QLabel(caption);
        labelWidget->setObjectName(label);
        auto* editWidget = new QLineEdit;
        editWidget->setObjectName(edit);
        labelWidget->setBuddy(editWidget);
        rows->addRow(labelWidget, editWidget);
        return editWidget;
    };

    auto* company = new QFormLayout(addPage("tabCompany", "Company Details"));
    // Captions are matched to kCompanyEdits by position, and the empty ones continue the address.
    // The assertion below catches a different number of entries but not a different order.
    const char* companyCaptions[] = {"Company Name", "Address", "", "", "Post Code",
                                     "Country",      "Tel No", "Fax No", "Email", "Web"};
    static_assert(std::size(companyCaptions) == kCompanyEdits.size());
    for (size_t i = 0; i < kCompanyEdits.size(); ++i)
        addRow(company, kCompanyEdits[i].Label, companyCaptions[i], kCompanyEdits[i].Edit);

    auto* pipework = new QFormLayout(addPage("tabPipework", "Pipework Settings"));
    // The two radio buttons end up under the same page, which is what makes Qt treat them as
    // alternatives.
    auto* imperial = new QRadioButton("Use imperial sizes for pipes");
    imperial->setObjectName("rbImperial");
    auto* metric = new QRadioButton("Use Metric sizes for pipes");
    metric->setObjectName("rbMetric");
    pipework->addRow(imperial);
    pipework->addRow(metric);
    // Sends the events of this one edit through the window's eventFilter, which recognises it by
    // its object name.
    addRow(pipework, "lblDefPipeLength", "Default pipe length (m)", "edDefPipeLength")->installEventFilter(this);

    // With the discount rows hidden the currency symbol moves up.
    auto* prices = new QFormLayout(addPage("tabPrices", "Prices"));
    addRow(prices, "lblDiscount1", "Discount 1", "edDiscount1");
    addRow(prices, "lblDiscount2", "Discount 2", "edDiscount2");
    addRow(prices, "lblMarkup", "Default markup", "edMarkup");
    addRow(prices, "lblCurrencySymbol", "Currency Symbol", "edCurrencySymbol");

    auto* misc = new QVBoxLayout(addPage("tabMisc", "Miscellaneous"));
    const std::pair<const char*, const char*> checks[] = {
        {"cbAddPanel", "Automatically add panels for QR/WR/GR indoor units"},
        {"cbAddPanelJR", "Automatically add panels for JR indoor units"},
        {"cbAddRemote", "Automatically Add Remote Control"},
    };
    for (const auto& [name, caption] : checks) {
        auto* check = new QCheckBox(caption);
        check->setObjectName(name);
        misc->addWidget(check);
    }
    misc->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton("OK");
    ok->setObjectName("btnOK");
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("btnCancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // The form is handed this window, so it is created after the controls, and FormCreate runs
    // last of all.
    SettingsForm = std::make_unique<TfrmSettings>(main, *this);
    connect(ok, &QPushButton::clicked, this, [this] {
        RunHandler(this, [this] {
            // A valid length closes the dialog with mrOK. Otherwise the dialog stays open and the
            // same exit handler runs as when the user leaves the edit.
            if (SettingsForm->DefPipeLengthValid())
                Close(mrOK);
            else
                SettingsForm->edDefPipeLengthExit();
        });
    });
    connect(cancel, &QPushButton::clicked, this, [this] { Close(mrCancel); });
    // Has to follow the building of the pages, since it colours only the edits it finds now.
    InstallFocusColours(this);
    // An exception in FormCreate ends in an error box, and the window is still constructed.
    RunHandler(this, [this] { SettingsForm->FormCreate(); });
}

TSettingsWindow::~TSettingsWindow() = default;

bool TSettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // The name is tested along with the type, so a filter installed later on another control would
    // not start this check.
    if (event->type() == QEvent::FocusOut && watched->objectName() == "edDefPipeLength") {
        // Only a move to another control of the window counts, not the window losing the focus (to
        // a message box of its own among others). The check runs once the focus has moved, so
        // that it can put it back.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // By then the OK button may have checked the edit and put the focus back into it: the
        // edit is no longer left and the message is not shown twice.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            auto* edit = static_cast<QWidget*>(watched);
            QMetaObject::invokeMethod(
                this,
                [this, edit] {
                    // The queued call belongs to this window and is dropped if the window is
                    // destroyed first, so the captured edit, a child of the window, is not used
                    // after its end.
                    if (!edit->hasFocus()) RunHandler(this, [this] { SettingsForm->edDefPipeLengthExit(); });
                },
                Qt::QueuedConnection);
        }
    }
    // The event goes on in each case, so the edit finishes its own focus handling before the
    // queued check runs.
    return TFormWindow::eventFilter(watched, event);
}

}  // namespace selector
