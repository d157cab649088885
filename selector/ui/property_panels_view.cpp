/*
 * Builds the property panels as fixed rows of labels and edits, most of them bound to a dataset of
 * the main form, and gives the form two callbacks that act on them later. Leaving an editable
 * field runs the form's exit handler under RunHandler. The callbacks find widgets by object name,
 * so renaming a control here also means changing the code that names it. The form and the parent
 * widget are captured without ownership and must outlive the panels and callbacks.
 */
#include "selector/ui/property_panels_view.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "engine/components/table.h"
#include "selector/shell/main_window.h"
#include "selector/ui/data_edit.h"
#include "selector/ui/qt_base.h"

namespace selector {

namespace {

constexpr int kLabelX = 8;
constexpr int kEditX = 96;
constexpr int kEditWidth = 150;
constexpr int kRowHeight = 21;

// One panel: a group box of fixed rows, each a label and an edit placed at a top.
class TPanelBuilder {
public:
    TPanelBuilder(QWidget* inside, QVBoxLayout* layout, const char* name, const char* caption, db::TDataSet* dataSet)
        : DataSet(dataSet) {
        Box = new QGroupBox(caption, inside);
        Box->setObjectName(name);
        Box->hide();
        layout->addWidget(Box);
    }
    // The rows are placed by hand without a layout, so the box cannot work out its own height. It
    // is set here, when the builder leaves its block and the lowest row is known: the outdoor
    // panel ends with an edit at 48, so Bottom is 48 + 21 = 69 and the height 77.
    ~TPanelBuilder() { Box->setMinimumHeight(Bottom + 8); }

    QLabel* Label(const char* name, const char* caption, int top) {
        auto* label = new QLabel(caption, Box);
        label->setObjectName(name);
        // The width is 96 - 8 - 4 = 84, which leaves a gap of 4 before the edit column.
        label->setGeometry(kLabelX, top, kEditX - kLabelX - 4, 17);
        Bottom = std::max(Bottom, top + 17);
        return label;
    }
    QLineEdit* Edit(const char* name, int top) {
        auto* edit = new QLineEdit(Box);
        edit->setObjectName(name);
        edit->setGeometry(kEditX, top, kEditWidth, kRowHeight);
        Bottom = std::max(Bottom, top + kRowHeight);
        return edit;
    }
    // A field shown read-only, with its label.
    QLineEdit* Shows(const char* labelName, const char* caption, const char* editName, const char* field, int top) {
        // The label sits 3 lower than the edit to line up with its text. It ends at top + 20,
        // inside the edit's top + 21, so the edit decides the row's bottom.
        Label(labelName, caption, top + 3);
        QLineEdit* edit = Edit(editName, top);
        edit->setReadOnly(true);
        // Without a focus policy the Tab key passes over the field and goes to the edits that can
        // be changed.
        edit->setFocusPolicy(Qt::NoFocus);
        BindFieldEditor(edit, DataSet, field);
        return edit;
    }
    // A field edited, with its label: leaving the edit runs `exit`.
    QLineEdit* Edits(const char* caption, const char* editName, const char* field, int top, std::function<void()> exit) {
        Label("", caption, top + 3);
        QLineEdit* edit = Edit(editName, top);
        BindFieldDisplay(edit, DataSet, field, std::move(exit));
        return edit;
    }

    QGroupBox* Box;

private:
    db::TDataSet* DataSet;
    int Bottom = 0;
};

}  // namespace

void BuildPropertyPanels(TfrmMain& form, QWidget* inside, QVBoxLayout* layout) {
    // Turns a member function of the form into a callback without arguments. The member pointer is
    // copied, and the form is referred to, not copied, so the handler acts on the live form.
    const auto handler = [inside, &form](void (TfrmMain::*member)()) {
        return [inside, &form, member] { RunHandler(inside, [&form, member] { (form.*member)(); }); };
    };
    {
        TPanelBuilder panel(inside, layout, "panelIndoorProp", "Indoor Unit Properties", form.dbiIndoorProp);
        panel.Shows("lbIndoorPropModel", "Model", "edIndoorPropModel", "unit", 24);
        panel.Shows("lbIndoorPropDesc", "Description", "edIndoorPropDesc", "desc", 48);
        panel.Shows("lbIndoorPropLocation", "Location", "edIndoorPropLocation", "location", 72);
        panel.Shows("lbIndoorPropSeries", "Series", "edIndoorPropSeries", "series", 96);
        panel.Edits("Height (m)", "edIndoorHeightDiff", "height", 120, handler(&TfrmMain::edIndoorHeightDiffExit));
        auto* note = panel.Label("lbIndoorHeightNote", "Above the outdoor unit; negative below.", 144);
        // The note spans both columns: Label made it 84 wide, and this widens it to 96 + 150 - 8 =
        // 238.
        note->setGeometry(kLabelX, 144, kEditX + kEditWidth - kLabelX, 17);
    }
    {
        TPanelBuilder panel(inside, layout, "panelOutdoorProp", "Outdoor Unit  Properties", form.dbiCUProp);
        panel.Shows("lbCUPropModel", "Model", "edCUPropModel", "CUModelNo", 24);
        // The field name comes from the form because it can change: this is the binding to start
        // with, and OnPropertyPanel switches the edit to another field later.
        panel.Edits("Height (m)", "edCUPropHeight", form.FCUHeightField.c_str(), 48,
                    handler(&TfrmMain::edCUPropHeightLeave));
    }
    {
        // Uses the same dataset as the outdoor panel, so both show the same current record.
        TPanelBuilder panel(inside, layout, "panelMainSubProp", "Main -> Sub Pipe", form.dbiCUProp);
        panel.Shows("lbMainSubLiquid", "Liquid", "edMainSubLiquid", "mainSubLiquidName", 24);
        panel.Shows("lbMainSubGas", "Gas", "edMainSubGas", "mainSubGasName", 48);
        // The check runs once the focus has settled. Its message box takes the focus from the edit:
        // that leaving is not the user's, so it runs no second check (else every box would ask again).
        auto checking = std::make_shared<bool>(false);
        // The flag is shared through a shared_ptr because both the exit handler and the timer's
        // function need it after this block has ended.
        panel.Edits("Length (m)", "dxDBMainSubLength", form.FMainSubLengthField.c_str(), 72, [&form, inside, checking] {
            if (*checking) return;
            *checking = true;
            // The first leaving sets the flag and queues the check; a leaving caused by the
            // message box finds the flag set and returns. The flag is cleared after RunHandler,
            // which catches the handler's standard exceptions, so such a failure does not block
            // later checks.
            QTimer::singleShot(0, inside, [&form, inside, checking] {
                RunHandler(inside, [&form] { form.dxDBMainSubLengthExit(); });
                *checking = false;
            });
        });
    }
    {
        TPanelBuilder panel(inside, layout, "panelPipeProp", "Pipe Properties", form.dbiPipeProp);
        panel.Shows("lbPipePropLabel", "Label", "edPipePropLabel", "label", 37);
        QLineEdit* length =
            panel.Edits("Length (m)", "edPipePropLength", "Length", 58, handler(&TfrmMain::edPipePropLengthExit));
        // A mouse click that brings the focus places the cursor after this event and would undo a
        // selection made now. The zero timer selects the text once the click has been handled.
        OnWidgetEvent(length, QEvent::FocusIn,
                      [length] { QTimer::singleShot(0, length, [length] { length->selectAll(); }); });
        panel.Shows("lbPipePropLiquid", "Liquid", "edPipePropLiquid", "liquidName", 79);
        panel.Shows("lbPipePropGas", "Gas", "edPipePropGas", "gasName", 100);
        // Suction starts at the same top as Gas, 100; the form rearranges these rows through
        // OnControlTop. The height of the box comes from the tops given here, 121 + 21 + 8 = 150,
        // and moving a row does not recompute it.
        panel.Shows("lbPipePropSuction", "Suction", "edPipePropSuction", "suctionName", 100);
        panel.Shows("lbPipePropDischarge", "Discharge", "edPipePropDischarge", "dischargeName", 121);
    }
    {
        // There is no dataset behind this panel, so the edit is a plain one made with Edit and its
        // exit handler hangs directly on the focus-out event. That handler runs before the edit
        // itself processes the event.
        TPanelBuilder panel(inside, layout, "panelMultiPipeProp", "Pipe Properties (multiple pipes selected)", nullptr);
        panel.Label("lbMultiPipeLength", "Length (m)", 27);
        QLineEdit* length = panel.Edit("edMultiPipeLength", 24);
        OnWidgetEvent(length, QEvent::FocusOut, handler(&TfrmMain::edMultiPipeLengthExit));
    }
    {
        TPanelBuilder panel(inside, layout, "panelBranchProp", "Branch Kit Properties", form.dbiBranchProp);
        panel.Shows("lbBranchPropLabel", "Label", "edBranchPropLabel", "Label", 24);
        panel.Shows("lbBranchPropKit", "Kit", "edBranchPropKit", "branchKit", 48);
    }
    {
        TPanelBuilder panel(inside, layout, "panelHeaderProp", "Header Kit Properties", form.dbiHeaderProp);
        panel.Shows("lbHeaderPropLabel", "Label", "edHeaderPropLabel", "Label", 24);
        panel.Shows("lbHeaderPropKit", "Kit", "edHeaderPropKit", "kit", 48);
    }
    {
        TPanelBuilder panel(inside, layout, "panelHRProp", "HR Box Properties", form.dbiHRProp);
        panel.Shows("lbHRPropLabel", "Label", "edHRPropLabel", "Label", 24);
        panel.Shows("lbHRPropModel", "Model", "edHRPropModel", "model", 48);
    }

    form.OnPropertyPanel = [inside](const std::string& panel, const std::string&, int, const std::string& field) {
        // Only these two edits have a field that can be switched; for the other panels the
        // callback does nothing.
        const char* edit = panel == "panelOutdoorProp" ? "edCUPropHeight" : panel == "panelMainSubProp" ? "dxDBMainSubLength" : nullptr;
        if (edit != nullptr) SetDisplayedField(inside->findChild<QWidget*>(edit), field);
    };
    form.OnControlTop = [inside](const std::string& control, int top) {
        // The name must belong to a widget under the parent. Only the top changes, so labels and
        // edits stay in their columns.
        QWidget* widget = inside->findChild<QWidget*>(QString::fromStdString(control));
        widget->move(widget->x(), top);
    };
}

}  // namespace selector
