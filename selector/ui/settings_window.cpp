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

#include "selector/shell/settings_form.h"

namespace selector::ui {

namespace {

char AnsiSeparator(const QString& separator, char fallback) {
    if (separator == QString(QChar(0x202F))) return '\xA0';
    const std::string bytes = QStringToAnsi(separator);
    return bytes.size() == 1 && bytes != "?" ? bytes[0] : fallback;
}

void SetEditColour(QLineEdit& edit, bool focused) {
    QPalette palette = edit.palette();
    palette.setColor(QPalette::Base, focused ? QColor(Qt::white) : edit.palette().color(QPalette::Button));
    edit.setPalette(palette);
}

}  // namespace

TfrmMain::TMoneySeparators MoneySeparatorsOf(const QLocale& locale) {
    TfrmMain::TMoneySeparators separators;
    separators.Thousand = AnsiSeparator(locale.groupSeparator(), separators.Thousand);
    separators.Decimal = AnsiSeparator(locale.decimalPoint(), separators.Decimal);
    return separators;
}

TSettingsWindow::TSettingsWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("frmSettings");
    setWindowTitle("Settings");
    auto* layout = new QVBoxLayout(this);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("pcSettings");
    layout->addWidget(pages);

    const auto addPage = [pages](const char* name, const char* caption) {
        auto* page = new QWidget;
        page->setObjectName(name);
        pages->addTab(page, caption);
        return page;
    };
    const auto addRow = [this](QFormLayout* rows, const char* label, const char* caption, const char* edit) {
        auto* labelWidget = new QLabel(caption);
        labelWidget->setObjectName(label);
        auto* editWidget = new QLineEdit;
        editWidget->setObjectName(edit);
        editWidget->installEventFilter(this);
        SetEditColour(*editWidget, false);
        labelWidget->setBuddy(editWidget);
        rows->addRow(labelWidget, editWidget);
    };

    auto* company = new QFormLayout(addPage("tabCompany", "Company Details"));
    const char* companyCaptions[] = {"Company Name", "Address", "", "", "Post Code",
                                     "Country",      "Tel No", "Fax No", "Email", "Web"};
    for (size_t i = 0; i < kCompanyEdits.size(); ++i)
        addRow(company, kCompanyEdits[i].Label, companyCaptions[i], kCompanyEdits[i].Edit);

    auto* pipework = new QFormLayout(addPage("tabPipework", "Pipework Settings"));
    auto* imperial = new QRadioButton("Use imperial sizes for pipes");
    imperial->setObjectName("rbImperial");
    auto* metric = new QRadioButton("Use Metric sizes for pipes");
    metric->setObjectName("rbMetric");
    pipework->addRow(imperial);
    pipework->addRow(metric);
    addRow(pipework, "lblDefPipeLength", "Default pipe length (m)", "edDefPipeLength");

    // Hidden discount rows take no room, so the rows below them move up.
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
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("btnCancel");
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { FormView.Close(mrOK); });
    connect(cancel, &QPushButton::clicked, this, [this] { FormView.Close(mrCancel); });
}

bool TSettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit == nullptr) return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) SetEditColour(*edit, true);
    if (event->type() == QEvent::FocusOut) {
        SetEditColour(*edit, false);
        // Leaving the edit for another control of the window, not the window for another one (a
        // message box of its own among them).
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        const bool left = reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
        // The check runs once the focus has moved, so that it can put the focus back.
        if (left && Form != nullptr && edit->objectName() == "edDefPipeLength")
            QMetaObject::invokeMethod(this, [this] { Form->edDefPipeLengthExit(); }, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace selector::ui
