// The Info page of the Pipework page: per installation limit its caption, a read-only edit with
// the value and the unit, as the main window's limit rows say (texts, visibility, the font colour
// of edit and caption). It shows the rows again whenever the form tells that they changed.
#pragma once

#include <QWidget>
#include <vector>

#include "selector/shell/main_window.h"

namespace selector {

class TInfoPage : public QWidget {
public:
    explicit TInfoPage(TfrmMain& form, QWidget* parent = nullptr);
    ~TInfoPage() override;

    // Shows the form's rows.
    void Render();

private:
    struct TLine {
        QWidget* Caption;
        QWidget* Edit;
        QWidget* Unit;
    };
    TfrmMain& Form;
    // The widgets of each row, in the rows' order.
    std::vector<TLine> Lines;
};

}  // namespace selector
