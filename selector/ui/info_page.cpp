/*
 * Builds one line of widgets per limit row of the form and refills them whenever the form reports
 * a change. The constructor makes the widgets, registers the callbacks and renders once; Render
 * then pairs row i with Lines[i]. The number of lines is fixed at construction, so the form must
 * not have more rows later.
 */
#include "selector/ui/info_page.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <optional>

#include "selector/output/limits.h"
#include "selector/ui/qt_base.h"
#include "selector/ui/text_codec.h"

namespace selector {

TInfoPage::TInfoPage(TfrmMain& form, QWidget* parent) : QWidget(parent), Form(form) {
    setObjectName("pnlInfo");
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    int line = 0;
    for (const TLimitRow& row : Form.LimitRows()) {
        auto* caption = new QLabel(this);
        caption->setObjectName(QString::fromStdString(row.Caption));
        caption->setWordWrap(true);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromStdString(row.Edit));
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight);
        edit->setFixedWidth(QFontMetrics(edit->font()).horizontalAdvance("0000.00") + 16);
        auto* unit = new QLabel("m", this);
        // Only a unit that its row names can be found by name.
        if (!row.UnitCaption.empty()) unit->setObjectName(QString::fromStdString(row.UnitCaption));
        grid->addWidget(caption, line, 0);
        grid->addWidget(edit, line, 1);
        grid->addWidget(unit, line, 2);
        Lines.push_back({caption, edit, unit});
        ++line;
    }
    outer->addLayout(grid);
    outer->addStretch();
    Form.OnLimitsChanged = [this] { Render(); };
    // The limit note's width on the diagram, in the font the diagram is drawn with.
    Form.MeasureDiagramText = [this](const std::string& text) {
        return QFontMetrics(font()).horizontalAdvance(FromWin1252(text));
    };
    Render();
}

// Both callbacks hold this page, so they are cleared before it goes; the form must still be alive
// at this point.
TInfoPage::~TInfoPage() {
    Form.OnLimitsChanged = nullptr;
    Form.MeasureDiagramText = nullptr;
}

void TInfoPage::Render() {
    const QPalette normal = palette();
    const std::vector<TLimitRow>& rows = Form.LimitRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const TLimitRow& row = rows[i];
        // The constructor stored exactly these widget types in Lines, which the unchecked casts
        // rely on.
        auto* caption = static_cast<QLabel*>(Lines[i].Caption);
        auto* edit = static_cast<QLineEdit*>(Lines[i].Edit);
        caption->setText(FromWin1252(row.CaptionText));
        edit->setText(QString::fromStdString(row.Value));
        // The edit's and the caption's font in the row's colour, else the window's text colours.
        QPalette captionPalette = caption->palette();
        QPalette editPalette = edit->palette();
        const std::optional<QColor> colour =
            row.Colour ? std::optional<QColor>(ColourFromBGR(static_cast<uint32_t>(*row.Colour))) : std::nullopt;
        // A label draws its text with WindowText, a line edit with Text. The normal colour is set
        // explicitly because the palettes are copies of the widgets' current ones, which may still
        // hold the row colour of an earlier call.
        captionPalette.setColor(QPalette::WindowText, colour.value_or(normal.color(QPalette::WindowText)));
        editPalette.setColor(QPalette::Text, colour.value_or(normal.color(QPalette::Text)));
        caption->setPalette(captionPalette);
        edit->setPalette(editPalette);
        for (QWidget* widget : {Lines[i].Caption, Lines[i].Edit, Lines[i].Unit}) widget->setVisible(row.Visible);
    }
}

}  // namespace selector
