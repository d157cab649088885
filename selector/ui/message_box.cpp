/*
 * Shows a modal Qt message box and translates both ways: type, text and button set into Qt's
 * terms, then the clicked button back into an mr result. EscapeResult of the same button set
 * decides what dismissing the box means, both for Qt's escape button and for the returned value.
 * The error box takes the same path with a fixed type and OK alone.
 */
#include "selector/ui/message_box.h"

#include <QMessageBox>

#include "selector/ui/text_codec.h"

namespace selector {

int ShowMessageBox(QWidget* parent, const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    QMessageBox box(parent);
    switch (type) {
        case mtWarning:
            box.setIcon(QMessageBox::Warning);
            box.setWindowTitle("Warning");
            break;
        case mtError:
            box.setIcon(QMessageBox::Critical);
            box.setWindowTitle("Error");
            break;
        case mtInformation:
            box.setIcon(QMessageBox::Information);
            box.setWindowTitle("Information");
            break;
        case mtConfirmation:
            box.setIcon(QMessageBox::Question);
            box.setWindowTitle("Confirm");
            break;
    }
    box.setText(FromWin1252(text));
    // The buttons in the order Yes, No, OK, Cancel, and their results.
    const std::pair<TMsgDlgBtn, QMessageBox::StandardButton> order[] = {
        {mbYes, QMessageBox::Yes}, {mbNo, QMessageBox::No}, {mbOK, QMessageBox::Ok}, {mbCancel, QMessageBox::Cancel}};
    QMessageBox::StandardButtons shown;
    for (const auto& [button, standard] : order)
        if (buttons & button) shown |= standard;
    // A set with none of the four buttons still gets OK, so the box can be answered.
    if (!shown) shown = QMessageBox::Ok;
    box.setStandardButtons(shown);
    const int escape = EscapeResult(buttons);
    box.setEscapeButton(escape == mrCancel ? QMessageBox::Cancel : escape == mrNo ? QMessageBox::No : QMessageBox::Ok);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // No clicked button counts as NoButton, which reaches the default case and gives the same
    // result as Escape.
    switch (clicked == nullptr ? QMessageBox::NoButton : box.standardButton(clicked)) {
        case QMessageBox::Yes: return mrYes;
        case QMessageBox::No: return mrNo;
        case QMessageBox::Ok: return mrOK;
        case QMessageBox::Cancel: return mrCancel;
        default: return escape;
    }
}

void ShowErrorBox(QWidget* parent, const std::string& text) {
    ShowMessageBox(parent, text, mtError, mbOK);
}

}  // namespace selector
