// The laid-out pages of the current print document written as a PDF file.
#pragma once

#include <string>

namespace selector {

// Every page of the current document, replayed onto a PDF page of pageWidth x pageHeight inches
// whose coordinates are 1/xResolution in across and 1/yResolution in down (text at its point
// size; rotated texts are not written). False, and no file, when the file cannot be written.
bool PrnExportPDF(const std::string& fileName, int xResolution, int yResolution, float pageWidth, float pageHeight);

}  // namespace selector
