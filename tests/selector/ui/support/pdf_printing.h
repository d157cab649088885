// What a test of the printouts' PDF files prints with: the Qt print job, the document the printing
// family lays out (current while the object lives) and a scratch folder for the files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "selector/output/print_layout.h"
#include "selector/ui/print_job.h"
#include "selector/ui/print_pdf.h"
#include "tests/common/scratch_dir.h"

namespace selector::testing {

struct TPdfPrinting {
    // The document, written as the preview's button does to `name` in the scratch folder, on
    // pages of `width` x `height` inches at 1440 dots per inch; its path.
    std::string WritePdf(const std::string& name, float width, float height) {
        const std::string path = Scratch.Path + name;
        EXPECT_TRUE(PrnExportPDF(path, 1440, 1440, width, height));
        return path;
    }

    TQtPrintJob Job;
    PrintDocument Document;
    PrintDocumentScope Scope{Document};
    kavori::testing::ScratchDir Scratch;
};

}  // namespace selector::testing
