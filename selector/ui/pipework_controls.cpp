/*
 * Connects parts of the main window to the form logic behind them. One function tells the form
 * when a given tab page comes into view; the other puts a row of figures at the top of the outdoor
 * page, binds the ratio edit to the system data and mirrors two read-only figures into summary
 * labels elsewhere in the window. Controls are found by object name, and the form recolours the
 * running figure through the OnRunningAtColour callback.
 */
#include "selector/ui/pipework_controls.h"

#include <cassert>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "engine/components/table.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/form_window.h"
#include "selector/ui/qt_base.h"

namespace selector {

void AttachRefrigerantPage(TFormWindow& window, TfrmMain& form, QTabWidget* properties, QWidget* page) {
    TfrmMain* main = &form;
    // A tab widget also emits currentChanged while its pages are being added, so a window not yet
    // visible is ignored. Comparing widgets instead of indexes keeps this right if the tabs are
    // reordered.
    QObject::connect(properties, &QTabWidget::currentChanged, &window, [&window, main, properties, page](int index) {
        if (properties->widget(index) == page && window.isVisible())
            RunHandler(&window, [main] { main->tabSheetRefrigShow(); });
    });
}

void AddOutdoorCandidateControls(TFormWindow& window, TfrmMain& form, QWidget* outdoorPage) {
    auto* layout = qobject_cast<QVBoxLayout*>(outdoorPage->layout());
    assert(layout != nullptr && "the outdoor page lays its controls out in a column");
    auto* row = new QHBoxLayout;
    const auto edit = [outdoorPage, row](const char* name, const char* label) {
        auto* caption = new QLabel(label, outdoorPage);
        auto* value = new QLineEdit(outdoorPage);
        value->setObjectName(name);
        value->setMaximumWidth(70);
        row->addWidget(caption);
        row->addWidget(value);
        return value;
    };
    TfrmMain* main = &form;
    QLineEdit* ratio = edit("edRatio", "Ratio %");
    BindFieldEditor(ratio, form.dbiSystem, "ratio", [&window, main] {
        RunHandler(&window, [main] { main->dbiSystemratioChange(); });
    });
    // Two of these edits are found again below by object name, so a rename has to be made in both
    // places.
    for (const auto& [name, label] : {std::pair{"edTotalIndoorCap", "Total indoor capacity"},
                                      std::pair{"edOutdoorRunningAt", "Running at"},
                                      std::pair{"edMinOutdoor", "Minimum outdoor"}})
        edit(name, label)->setReadOnly(true);
    row->addStretch();
    layout->insertLayout(0, row);

    // The system summary beside the systems grid shows the capacity and the running figure too.
    QLineEdit* runningAt = outdoorPage->findChild<QLineEdit*>("edOutdoorRunningAt");
    // findChild searches downwards only, and the labels lie outside the page, hence the climb to
    // the topmost ancestor. A label not in that tree now is not linked later.
    QWidget* top = outdoorPage;  // the page may not be in the window yet
    while (top->parentWidget() != nullptr) top = top->parentWidget();
    auto* capacityLabel = top->findChild<QLabel*>("lbCapacity");
    auto* runningLabel = top->findChild<QLabel*>("lbRunning");
    if (capacityLabel != nullptr)
        QObject::connect(outdoorPage->findChild<QLineEdit*>("edTotalIndoorCap"), &QLineEdit::textChanged, capacityLabel,
                         &QLabel::setText);
    if (runningLabel != nullptr) QObject::connect(runningAt, &QLineEdit::textChanged, runningLabel, &QLabel::setText);
    // The colour is read at each call; when none is set, the palette's normal text colour comes
    // back. An edit draws its text in the Text role, a label in WindowText. The callback holds
    // plain pointers, so the form must not call it once these controls are destroyed.
    form.OnRunningAtColour = [main, runningAt, runningLabel] {
        const QColor colour = main->edOutdoorRunningAtColour ? ColourFromBGR(*main->edOutdoorRunningAtColour)
                                                             : QApplication::palette().color(QPalette::Text);
        QPalette palette = runningAt->palette();
        palette.setColor(QPalette::Text, colour);
        runningAt->setPalette(palette);
        if (runningLabel != nullptr) {
            QPalette label = runningLabel->palette();
            label.setColor(QPalette::WindowText, colour);
            runningLabel->setPalette(label);
        }
    };
}

}  // namespace selector
