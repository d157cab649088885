// The printouts' PDF files read back by real readers (poppler's pdfinfo, pdftotext, pdffonts,
// pdftoppm): their output as text, a field of pdfinfo, a page as a grey image.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <sstream>
#include <string>

#include "tests/common/command_output.h"

namespace selector::testing {

using kavori::testing::CommandOutput;

inline bool PdfHas(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The value of a line "Name:   value" of pdfinfo's output.
inline std::string InfoField(const std::string& info, const std::string& name) {
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) != 0) continue;
        const size_t value = line.find_first_not_of(' ', name.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "<none>";
}

// The text of page `page` (0: every page) in its layout.
inline std::string PdfText(const std::string& path, int page = 0) {
    const std::string pages = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
    return CommandOutput("pdftotext -layout" + pages + " '" + path + "' -");
}

// Page 1 as a grey image of 100 pixels per inch, written next to `scratch`.
inline QImage PageImage(const std::string& pdf, const std::string& scratch) {
    CommandOutput("pdftoppm -r 100 -gray -f 1 -l 1 -singlefile '" + pdf + "' '" + scratch + "page'");
    return QImage(QString::fromStdString(scratch + "page.pgm"));
}

}  // namespace selector::testing
