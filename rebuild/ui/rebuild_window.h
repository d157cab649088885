// The rebuild program's window in Qt Widgets: the controls of TForm1 at their designed places, the
// view the form reaches them through, and the button that starts a run.
#pragma once

#include <QIcon>
#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "rebuild/rebuild_form.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace rebuild {

// The button's picture: a table with a circular arrow, painted by the program.
QIcon RebuildGlyph();

class TRebuildWindow : public QWidget, public TForm1View {
    Q_OBJECT
public:
    // `programDir`: the folder of the program (file-system bytes); its folder Data holds the tables.
    explicit TRebuildWindow(const std::string& programDir, QWidget* parent = nullptr);
    ~TRebuildWindow() override;

    TForm1& Form() { return *FormValue; }

    // The message boxes ("Rebuild complete", an error that escaped a handler): a modal box over
    // the window with OK, unless a test answers them here.
    std::function<void(QMessageBox::Icon icon, const QString& text)> MessageBoxSeam;

    // ---- TForm1View ----
    void SetLabelCaption(const std::string& name, const std::string& text) override;
    void SetProgress(const std::string& name, int position) override;
    void ClearMemo() override;
    void AppendMemoLine(const std::string& line) override;
    void SetCursor(TCursor cursor) override;
    void ShowInformation(const std::string& text) override;

protected:
    // Memo1 follows the window on all four sides, the bars its bottom edge.
    void resizeEvent(QResizeEvent* event) override;

private:
    void BitBtn1Clicked();
    void ShowBox(QMessageBox::Icon icon, const QString& text);

    QPushButton* BitBtn1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QProgressBar* pbTable = nullptr;
    QProgressBar* pbOverall = nullptr;
    bool Hourglass = false;
    std::unique_ptr<TForm1> FormValue;
};

}  // namespace rebuild
