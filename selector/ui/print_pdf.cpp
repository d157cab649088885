/*
 * Writes the current print document to a PDF file by replaying its pages on the canvas used for
 * printing, with one painter kept open across all of them.
 */
#include "selector/ui/print_pdf.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "selector/output/print_layout.h"
#include "selector/ui/print_job.h"
#include "selector/ui/text_codec.h"

namespace selector {

bool PrnExportPDF(const std::string& fileName, int xResolution, int yResolution, float pageWidth, float pageHeight) {
    // One resolution both ways: the writer's pixels are square.
    (void)yResolution;
    QPdfWriter writer(FromWin1252(fileName));
    writer.setResolution(xResolution);
    // ExactMatch keeps the given size instead of snapping to a standard size close to it. Portrait
    // leaves width and height unswapped, even for a page wider than it is high.
    writer.setPageLayout(QPageLayout(
        QPageSize(QSizeF(pageWidth, pageHeight), QPageSize::Inch, QString(), QPageSize::ExactMatch),
        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    const int count = PrnDocument().JobPageCount;
    for (int page = 1; page <= count; ++page) {
        if (page > 1) writer.newPage();
        TQtPrintCanvas canvas(painter);
        PrnRenderPagePDF(canvas, page, xResolution);
    }
    painter.end();
    return true;
}

}  // namespace selector
