// The about box, the program's message window and the accessory dialog in Qt; the link label of
// the about box.
#pragma once

#include <QColor>
#include <QLabel>
#include <functional>
#include <memory>

#include "selector/shell/about_box.h"
#include "selector/ui/form_window.h"

class QFrame;
class QPushButton;

namespace selector {

class TfrmMain;

// A label that opens its URL (or, when that is blank, its caption) when clicked: blue and
// underlined, the hand cursor, ActiveColor while the left button is down, a popup menu with
// "Copy" (the caption to the clipboard).
class TUrlLabel : public QLabel {
public:
    explicit TUrlLabel(QWidget* parent = nullptr);

    QString URL;
    QColor ActiveColor{0x80, 0x00, 0x80};
    // Opens a target; QDesktopServices in the program, the result ignored.
    std::function<void(const QString& target)> Opener;

    void Click();
    void CopyClick();
    QColor FontColour() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void SetFontColour(const QColor& colour);
    QColor Remembered;
    bool Pressed = false;
};

class TAboutBoxWindow : public TFormWindow, public TAboutBoxLayout {
public:
    TAboutBoxWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TAboutBoxWindow() override;
    TAboutBox& Form() { return *AboutForm; }
    // A label takes the size of its new text.
    void SetText(const std::string& control, const std::string& text) override;

    // ---- TAboutBoxLayout
    int LabelWidth(const std::string& label) const override;
    int LabelLeft(const std::string& label) const override;
    void SetBevelRight(int right) override;
    void SetOKRight(int right) override;
    void SetBoxWidth(int width) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<TAboutBox> AboutForm;
    QFrame* Bevel = nullptr;
    QPushButton* OK = nullptr;
};

class TKesDialogWindow : public TFormWindow {
public:
    TKesDialogWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TKesDialogWindow() override;
    TfrmKesDialog& Form() { return *DialogForm; }

private:
    std::unique_ptr<TfrmKesDialog> DialogForm;
};

class TEditProjectAccessoryWindow : public TFormWindow {
public:
    TEditProjectAccessoryWindow(TfrmMain& main, QWidget* parent = nullptr);
    ~TEditProjectAccessoryWindow() override;
    TfrmEditProjectAccessory& Form() { return *AccessoryForm; }

private:
    std::unique_ptr<TfrmEditProjectAccessory> AccessoryForm;
};

// The machine's facts for the about box: uname and the primary screen.
TMachineFacts CurrentMachineFacts();

}  // namespace selector
