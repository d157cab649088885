// The printouts' PDF files read back by real readers (poppler's pdfinfo, pdftotext, pdffonts,
// pdftoppm): their output as text, a field of pdfinfo, a page as a grey image.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <cstdio>
#include <sstream>
#include <string>

namespace selector::testing {

// The standard output of a command; the test fails when it does not exit with 0.
inline std::string ReaderOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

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
    return ReaderOutput("pdftotext -layout" + pages + " '" + path + "' -");
}

// Page 1 as a grey image of 100 pixels per inch, written next to `scratch`.
inline QImage PageImage(const std::string& pdf, const std::string& scratch) {
    ReaderOutput("pdftoppm -r 100 -gray -f 1 -l 1 -singlefile '" + pdf + "' '" + scratch + "page'");
    return QImage(QString::fromStdString(scratch + "page.pgm"));
}

}  // namespace selector::testing
