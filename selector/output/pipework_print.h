// The pipework printout's arithmetic and working lists: diagram pixels to inches, halves, the
// kinds of pipe that cross a page edge, and the lists the printout fills while it lays the pages
// out. The printout itself is TfrmMain's (pipework_print.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "selector/output/diagram.h"

namespace selector {

// 100 diagram pixels make an inch on paper.
inline float PxToInch(int px) {
    return static_cast<float>(px) / 100.0f;
}
inline float PyToInch(int py) {
    return static_cast<float>(py) / 100.0f;
}

// Half a pixel distance, to the nearest integer, ties to the even neighbour; the point halfway
// from a to b.
inline int half(int d) {
    return h(d);
}
inline int mid(int a, int b) {
    return a + half(b - a);
}

// Every strip position is printed this many pixels right of the left margin.
constexpr int kPrintStripOffset = 60;

// The R410A mark printed beside a combined outdoor unit (img410a), as SVG; the window renders it.
constexpr const char* kImg410aSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 250 100"><rect x="4" y="4" width="242" height="92" )"
    R"(rx="12" fill="#ffffff" stroke="#000000" stroke-width="6"/><text x="125" y="68" font-family="Arial" )"
    R"(font-size="52" font-weight="bold" text-anchor="middle" fill="#000000">R410A</text></svg>)";

// What a crossing pipe starts from: the continuing run of a joint (branchPipe Child1), the branch
// side of a joint (Child2), an HR box.
enum TCrossingStart : int { csNone, csJointRun, csJointBranch, csHRBox };

// The crossing kind (1..6) of a pipe from `start` ending in a child of `childType` (1 indoor unit,
// 2 joint, 3 HR box, 4 header); 0 when such a pipe never crosses.
int CrossingKind(TCrossingStart start, int childType);

// The key's rows in print order, from their labels: a row is printed when its label is the decimal
// text of an integer k from 1 to the largest label read as an integer (labels that are no number
// count as 0) and it is the first row with that label; in ascending k. Indexes into `labels`.
std::vector<size_t> PipeworkKeyOrder(const std::vector<std::string>& labels);

// A pipe that crosses a page edge.
struct TPipePageRow {
    int ID = 0;
    int PipeID = 0;
    int Page1 = 0;
    int Page2 = 0;
    int pipeType = 0;
    std::string align;  // "B": the pipe leaves a joint on the joint's branch side
};

// A pipe entering the next page: where it ends there (inches; -1 when it runs on), its heights.
struct TInPipeRow {
    int ID = 0;
    std::string Label;
    float X2 = 0;
    float Y = 0;
    float Y2 = 0;
    int PipeType = 0;
};

// A header whose drawing ends on a later page than it starts.
struct THeaderPageRow {
    int headerID = 0;
    int pageNo = 0;
};

// The printout's working lists (owned by the main window between printouts).
struct TPipeworkPrintState {
    std::vector<TPipePageRow> PipePages;
    std::vector<TInPipeRow> InPipes;
    std::vector<THeaderPageRow> HeaderPages;
    int NextPipePageID = 1;
    int NextInPipeID = 1;
};

void DeletePipeworkPrintState(TPipeworkPrintState* state);

}  // namespace selector
