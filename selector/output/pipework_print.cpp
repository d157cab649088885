// The main window's pipework printout: the current system's diagram on landscape pages, one strip
// of 960 diagram pixels a page, with border and title block on every page, pipes continued across
// the page edges, and the parts key on a last page of its own.
#include "selector/output/pipework_print.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <map>
#include <memory>

#include "engine/components/query.h"
#include "platform/db/dataset.h"
#include "platform/db/fields.h"
#include "platform/db/mem_data.h"
#include "selector/output/advanced_kit_list.h"
#include "selector/output/diagram_state.h"
#include "selector/output/print_layout.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"

namespace selector {

int CrossingKind(TCrossingStart start, int childType) {
    // Rows: the start; columns: an indoor unit, a joint, an HR box, a header.
    switch (start) {
        case csJointRun: {
            // Indexed by childType - 1: a joint's run to an indoor unit is kind 2, to another
            // joint kind 1, to an HR box kind 2, to a header kind 6. The kind picks the drawing in
            // PrintPipesLeavingPage and PrintPipesArrivingPage; 0 means that no crossing is drawn.
            constexpr int kinds[] = {2, 1, 2, 6};
            return childType >= 1 && childType <= 4 ? kinds[childType - 1] : 0;
        }
        case csJointBranch: {
            constexpr int kinds[] = {2, 3, 2, 6};
            return childType >= 1 && childType <= 4 ? kinds[childType - 1] : 0;
        }
        case csHRBox:
            // An HR box's pipe has crossings to a joint (5) and to a header (4); other ends give
            // 0.
            return childType == 2 ? 5 : childType == 4 ? 4 : 0;
        case csNone:
            break;
    }
    return 0;
}

namespace {

// A label read as an integer, 0 for one that is no number (or none that fits an int).
int LabelNumber(const std::string& label) {
    int value = 0;
    const char* end = label.data() + label.size();
    const auto [ptr, error] = std::from_chars(label.data(), end, value);
    // The whole text must be consumed, so "12a" gives 0 rather than 12. "007" does give 7;
    // PipeworkKeyOrder turns such spellings away itself.
    return error == std::errc() && ptr == end ? value : 0;
}

}  // namespace

// Returns row indices by ascending label number, one row per number. Labels "3", "1", "x", "3",
// "01" give n = 3 and the pairs (3,0), (1,1), (3,3); "x" reads as 0 and "01" is not the plain text
// of 1. The result is 1, 0.
std::vector<size_t> PipeworkKeyOrder(const std::vector<std::string>& labels) {
    int n = 0;
    for (const std::string& label : labels) n = std::max(n, LabelNumber(label));
    // (k, index) of the rows whose label is the decimal text of k in 1..n.
    std::vector<std::pair<int, size_t>> rows;
    for (size_t i = 0; i < labels.size(); ++i) {
        const int k = LabelNumber(labels[i]);
        if (k >= 1 && k <= n && labels[i] == std::to_string(k)) rows.emplace_back(k, i);
    }
    // Stability matters: rows with equal numbers keep their list order, and the loop below keeps
    // the first of each run.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> order;
    for (size_t i = 0; i < rows.size(); ++i)
        if (i == 0 || rows[i].first != rows[i - 1].first) order.push_back(rows[i].second);
    return order;
}

// The deleter that PipeworkPrintState hands over together with the state it creates.
void DeletePipeworkPrintState(TPipeworkPrintState* state) {
    delete state;
}

namespace {

constexpr float kPipeworkMargin = 0.25f;
// Pens in millimetres.
constexpr float kPipePen = 0.5f;
constexpr float kThinPen = 0.3f;
constexpr float kBracketPen = 0.25f;
// The edge a crossing pipe is drawn to, and from, inches from the printable area's edges.
constexpr float kCrossingEdge = 0.3f;

float X(int px) {
    return PxToInch(px);
}
float Y(int py) {
    return PyToInch(py);
}

// A line between diagram points, 0.5 mm unless said.
void PipeworkLine(int x1, int y1, int x2, int y2, float pen = kPipePen) {
    PrnLine(true, X(x1), Y(y1), X(x2), Y(y2), pen);
}

// A text centred on x (inches) with its line bottom at y.
void CentredText(const std::string& text, float x, float y) {
    // The width is measured in the current font, so the font must be set before the call.
    PrnTextAt(text, "L", x - PrnTextWidth(text) / 2, y, -1);
}

void TextLeft(const std::string& text, float x, float y) {
    PrnTextAt(text, "L", x, y, -1);
}

// A header's caps: the arcs of the ellipses in the boxes 10 pixels wide around x.
void LeftCap(float a, int y1, int y2) {
    // The x argument is already in inches while the y arguments are diagram pixels. The arc's
    // start point lies above the centre and its end point below; RightCap swaps the two to get the
    // opposite half of the ellipse.
    PrnArc(0, a - X(5), Y(y1), a + X(5), Y(y2), a, Y(y1) - 0.5f, a, Y(y1) + 0.5f, kPipePen);
}
void RightCap(float b, int y1, int y2) {
    PrnArc(0, b - X(5), Y(y1), b + X(5), Y(y2), b, Y(y1) + 0.5f, b, Y(y1) - 0.5f, kPipePen);
}

// The printout's font; everything is black and plain unless said.
void PipeworkFont(int size) {
    // Also resets the style, since the title block prints in other styles. Call it before
    // measuring text or asking for the line height, which depend on the font.
    PrnSetFont("Arial", size);
    PrnSetFontStyle("");
}

int PageX1(const TDrawObject& object) {
    // Objects without a page position of their own fall back to their diagram x. The strip offset
    // is added here, so callers must not add it again.
    return object.pageX1.value_or(object.x1) + kPrintStripOffset;
}
int PageX2(const TDrawObject& object) {
    return object.pageX2.value_or(object.x2) + kPrintStripOffset;
}

// The first object of `type` standing for `itemID`; its index, or none.
std::optional<size_t> FindObject(const std::vector<TDrawObject>& objects, int type, int itemID) {
    // A pipe can own several segments in the list; this finds its first, and the page crossing
    // code walks on from there.
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i].objectType == type && objects[i].itemID == itemID) return i;
    return std::nullopt;
}

// The page of that object, -1 when there is none.
int ObjectPage(const std::vector<TDrawObject>& objects, int type, int itemID) {
    const std::optional<size_t> found = FindObject(objects, type, itemID);
    // An object found without a page number counts as being on page 1; -1 is kept for a missing
    // object, so that its pipe can be skipped.
    return found ? objects[*found].pageNo.value_or(1) : -1;
}

int IntegerField(db::TDataSet& data, const char* name) {
    const db::TField* field = data.FieldByName(name);
    // Null reads as 0, which the callers treat as "no such child" or "no such pipe".
    return field->IsNull() ? 0 : static_cast<int>(field->AsInteger());
}

}  // namespace

TPipeworkPrintState& TfrmMain::PipeworkPrintState() {
    // Made at the first use and kept afterwards. Each build assigns a fresh value into the same
    // object, so references to its lists stay valid.
    if (!FPipeworkPrintState)
        FPipeworkPrintState = TFamilyState<TPipeworkPrintState>(new TPipeworkPrintState, &DeletePipeworkPrintState);
    return *FPipeworkPrintState;
}

std::vector<TPipePageRow>& TfrmMain::memPipePages() {
    return PipeworkPrintState().PipePages;
}

std::vector<TInPipeRow>& TfrmMain::memInPipes() {
    return PipeworkPrintState().InPipes;
}

std::vector<THeaderPageRow>& TfrmMain::memHeaderPages() {
    return PipeworkPrintState().HeaderPages;
}

// ---- File, Print Diagram --------------------------------------------------------------------------

void TfrmMain::TBItem21Click() {
    PrintPipework();
    Screen.SetCursor(TCursor::crDefault);
}

void TfrmMain::PrintPipework() {
    BuildPipeworkPrint();
    // The preview is given a callback that runs the whole build again, so BuildPipeworkPrint has
    // to be repeatable. The callback holds this window's pointer and must not outlive it.
    if (PreviewWindow1 != nullptr) PrnShowPreview(*PreviewWindow1, [this] { BuildPipeworkPrint(); });
}

// Builds the document in a fixed order. Page 1 first gets the outdoor unit's objects, then the
// tables of split headers and crossing pipes are filled, then the pages are drawn one by one with
// the help of those tables, and the key closes the document. The tables must be complete before
// the page loop, which uses them to decide what is drawn whole and what in parts.
void TfrmMain::BuildPipeworkPrint() {
    assert(PrintJob1 != nullptr && "the window gives the print job before the first printout");
    const auto border = [] { PrnBox("", 0, 0, PrnPrintableWidth(), PrnPrintableHeight(), kThinPen); };
    PrnBeginDoc(*PrintJob1, false, kPipeworkMargin, kPipeworkMargin, kPipeworkMargin, kPipeworkMargin);
    border();
    PrintPipeworkTitleBlock();

    const std::string model = SystemText("CUModelNo");
    // The image and its three lines of text (82 to 84) appear for models holding "DT" together
    // with "RE3" or "RV3". The lines step down from 0.55 by the line height of the font set just
    // before.
    if ((model.find("RE3") != std::string::npos || model.find("RV3") != std::string::npos) &&
        model.find("DT") != std::string::npos) {
        PrnImage(img410a, true, 3.85f, 0.25f, 1.25f, 0);
        PipeworkFont(7);
        for (int i = 0; i < 3; ++i)
            PrnTextAt(GetTranslatedText(82 + i), "L", 5.35f, 0.55f + static_cast<float>(i) * PrnLineHeight(), -1);
    }

    const std::vector<TDrawObject>& objects = memDrawObjects();
    // The outdoor unit and its modules, on page 1 at their absolute x.
    for (const TDrawObject& object : objects) {
        // These objects are drawn outside the page loop, while page 1 is still the current page;
        // later they would land on another one.
        switch (object.objectType) {
            case otOutdoorUnit: PrintOutdoorUnitObject(object); break;
            case otDimension: PrintDimensionText(object); break;
            case otShortPipeLabel: PrintShortPipeLabel(object); break;
            case otJunction: PrintJunctionBlock(object); break;
            case otPipe:
                // A vertical pipe has both ends shifted by the strip offset and so stays vertical;
                // any other has its second end shifted by 59.
                if (object.outdoorPipework)
                    PrintOutdoorPipeSegment(object, object.x1 + kPrintStripOffset,
                                            object.x2 + (object.x1 == object.x2 ? kPrintStripOffset : 59), false);
                break;
            default: break;
        }
    }

    TDiagram& diagram = DiagramState().Diagram;
    TPipeworkPrintState& state = PipeworkPrintState();
    diagram.ClearLocations();
    // Empties the lists and restarts the running IDs. Without this a second build from the preview
    // would add its crossings to those of the first.
    state = TPipeworkPrintState();

    const std::string system = std::to_string(CurrentSystemID());
    // Headers drawn over two strips.
    {
        std::unique_ptr<kavori::TKAVORIQuery> headers = NewQuery({"SELECT * FROM header WHERE system=" + system});
        headers->Open();
        for (headers->First(); !headers->Eof(); headers->Next()) {
            const int id = IntegerField(*headers, "ID");
            const std::optional<size_t> found = FindObject(objects, otHeader, id);
            if (!found) continue;
            const TDrawObject& header = objects[*found];
            // Compares strip numbers by integer division. With 960-pixel strips a header from 900
            // to 1100 lies on strips 0 and 1, so its rest is noted for page 2. The pipe pass below
            // reads this list and therefore has to come later.
            if (header.x1 / kPageStripWidth != header.x2 / kPageStripWidth)
                state.HeaderPages.push_back({id, header.x2 / kPageStripWidth + 1});
        }
    }

    // Pipes whose start and end lie on different strips.
    {
        // Pipe -> (page of what it starts from, how it starts): a joint's continuing run, else its
        // branch, else an HR box's pipe.
        std::map<int, std::pair<int, TCrossingStart>> runs, branches, belowHR;
        std::unique_ptr<kavori::TKAVORIQuery> joints = NewQuery({"SELECT * FROM branchPipe WHERE system=" + system});
        joints->Open();
        for (joints->First(); !joints->Eof(); joints->Next()) {
            const int page = ObjectPage(objects, otBranchJoint, IntegerField(*joints, "ID"));
            // try_emplace keeps the first row when a child is named twice. A joint without a drawn
            // object is entered with page -1, which the pipe pass filters out.
            runs.try_emplace(IntegerField(*joints, "Child1"), page, csJointRun);
            branches.try_emplace(IntegerField(*joints, "Child2"), page, csJointBranch);
        }
        std::unique_ptr<kavori::TKAVORIQuery> boxes = NewQuery({"SELECT * FROM HR WHERE system=" + system});
        boxes->Open();
        for (boxes->First(); !boxes->Eof(); boxes->Next())
            belowHR.try_emplace(IntegerField(*boxes, "Child"), ObjectPage(objects, otHRBox, IntegerField(*boxes, "ID")),
                                csHRBox);
        // The order of the maps is the order of preference: a continuing run wins over a branch, a
        // branch over an HR box. A pipe that starts from none of them gets no crossing.
        const auto startOf = [&](int pipeID) -> std::optional<std::pair<int, TCrossingStart>> {
            for (const auto* starts : {&runs, &branches, &belowHR})
                if (const auto found = starts->find(pipeID); found != starts->end()) return found->second;
            return std::nullopt;
        };
        std::unique_ptr<kavori::TKAVORIQuery> pipes = NewQuery({"SELECT * FROM pipe WHERE system=" + system});
        pipes->Open();
        for (pipes->First(); !pipes->Eof(); pipes->Next()) {
            const int childType = IntegerField(*pipes, "ChildType");
            if (childType == 0) continue;
            const int pipeID = IntegerField(*pipes, "ID");
            const auto start = startOf(pipeID);
            // Null children were entered under key 0 above, so a pipe with ID 0 must not be looked
            // up as if it were one of them.
            if (pipeID == 0 || !start) continue;
            const int child = IntegerField(*pipes, "Child");
            int endPage = -1;
            switch (childType) {
                case 1: endPage = ObjectPage(objects, otIndoorUnit, child); break;
                case 2: endPage = ObjectPage(objects, otBranchJoint, child); break;
                case 3: endPage = ObjectPage(objects, otHRBox, child); break;
                case 4: {
                    endPage = ObjectPage(objects, otHeader, child);
                    // A pipe into a split header ends on the page that shows the header's rest,
                    // not on the page where the header begins.
                    for (const THeaderPageRow& row : state.HeaderPages)
                        if (row.headerID == child) endPage = row.pageNo;
                    break;
                }
                default: break;
            }
            const auto [startPage, from] = *start;
            const int kind = CrossingKind(from, childType);
            // No crossing is noted when either end has no drawn object, when both ends share a
            // page, or when the pair has no drawing kind. Such a pipe is later drawn as ordinary
            // segments.
            if (startPage < 0 || endPage < 0 || startPage == endPage || kind == 0) continue;
            // The "B" of a branch is read back in PrintPipesLeavingPage, where it lowers the label
            // of a kind 2 pipe.
            state.PipePages.push_back(
                {state.NextPipePageID++, pipeID, startPage, endPage, kind, from == csJointBranch ? "B" : ""});
        }
    }

    // Starts at 1, so a diagram without page numbers still gets one diagram page before the key.
    int pageCount = 1;
    for (const TDrawObject& object : objects)
        if (object.pageNo) pageCount = std::max(pageCount, *object.pageNo);
    const auto crosses = [&state](int pipeID) {
        return std::any_of(state.PipePages.begin(), state.PipePages.end(),
                           [pipeID](const TPipePageRow& row) { return row.PipeID == pipeID; });
    };
    for (int page = 1; page <= pageCount; ++page) {
        // Locations are gathered afresh for each page by the indoor units drawn on it, so the
        // brackets at the end of the pass span this page's units and no others.
        diagram.ClearLocations();
        for (const TDrawObject& object : objects) {
            if (!object.pageNo || *object.pageNo != page) continue;
            switch (object.objectType) {
                case otPipe:
                    // A crossing pipe is left out here in all its segments; the leaving and
                    // arriving passes draw it in their own shape.
                    if (!crosses(object.itemID)) PrintPipeSegment(object);
                    break;
                case otIndoorUnit: PrintIndoorUnitObject(object); break;
                case otBranchJoint: PrintBranchJointObject(object); break;
                case otHRBox: PrintHRBoxObject(object); break;
                case otHeader: PrintHeaderObject(object); break;
                // The position is handed over without the strip offset because PrintLinkMark adds
                // it; PageX1 would shift the mark twice.
                case otLinkMark: PrintLinkMark(object.pageX1.value_or(object.x1), object.y1); break;
                default: break;
            }
        }
        // Arriving must come before leaving. It consumes the rows queued by the previous page and
        // empties the queue, which the leaving pass then fills for the next page. On page 1 the
        // queue is empty after the reset.
        PrintPipesArrivingPage();
        PrintSplitHeaderRests(page);
        if (page < pageCount) PrintPipesLeavingPage(page);
        // The 18 pixels on either side match the half width of an indoor unit's lower box, so the
        // bracket ends flush with the outer units.
        for (const TLocationGroup& group : GroupLocations(memLoc()))
            PrintLocationBracket(group.minX - 18, group.maxX + 18, group.maxY + 40, group.loc);
        if (page < pageCount) {
            PrnNewPage();
            border();
            PrintPipeworkTitleBlock();
        }
    }

    // The key gets its own page even when the diagram fills just one.
    PrnNewPage();
    border();
    PrintPipeworkTitleBlock();
    PrintPipeworkKey();
    PrnEndDoc();
}

// ---- The objects -----------------------------------------------------------------------------------

void TfrmMain::PrintPipeSegment(const TDrawObject& object) {
    PrintOutdoorPipeSegment(object, PageX1(object), PageX2(object), false);
}

// The x ends come from the caller, already placed on the page; the heights, label and alignment
// are taken from the object.
void TfrmMain::PrintOutdoorPipeSegment(const TDrawObject& object, int a, int b, bool noLabel) {
    PipeworkFont(6);
    if (!noLabel) {
        if (a == b) {
            // A vertical pipe has its label beside its middle: right-aligned 5 pixels to the left
            // for alignment "L", otherwise 3 pixels to the right. Half a line height is taken off
            // to centre the text on that height.
            const float bottom = Y(mid(object.y1, object.y2) + 17) - PrnLineHeight() / 2;
            if (object.alignment == "L")
                PrnTextAt(object.Label, "R", X(a - 5), bottom, -1);
            else
                TextLeft(object.Label, X(a + 3), bottom);
        } else {
            CentredText(object.Label, X(mid(a, b)), Y(object.y1 + 2));
        }
    }
    PipeworkLine(a, object.y1, b, object.y2);
}

void TfrmMain::PrintIndoorUnitObject(const TDrawObject& object) {
    const int a = PageX1(object);
    const int y = object.y1;
    PipeworkFont(6);
    CentredText(object.Label, X(a), Y(y + 12) + 0.005f);
    PrnBox("", X(a - 13), Y(y), X(a + 13), Y(y + 10), kPipePen);
    PrnBox("", X(a - 18), Y(y + 10), X(a + 18), Y(y + 15), kPipePen);
    PipeworkFont(7);
    CentredText(object.modelno, X(a), Y(y + 35));
    // Recorded in page coordinates with the offset included, so the bracket drawn from these
    // values needs no further shift.
    DiagramState().Diagram.AppendLocation(a, y, object.location);
}

void TfrmMain::PrintBranchJointObject(const TDrawObject& object) {
    const int a = PageX1(object);
    const int y = object.y1;
    PipeworkFont(6);
    CentredText(object.Label, X(a + 5), Y(y - 4));
    // The three lines close a triangle with its tip at the left, 7 pixels before the joint's x,
    // and its upright side 8 pixels after it.
    PipeworkLine(a + 8, y - 7, a + 8, y + 8);
    PipeworkLine(a + 8, y + 8, a - 7, y);
    PipeworkLine(a - 7, y, a + 8, y - 7);
}

void TfrmMain::PrintHRBoxObject(const TDrawObject& object) {
    const int a = PageX1(object);
    const int b = PageX2(object);
    PipeworkFont(6);
    // One line height below the top edge puts the label just inside the box.
    CentredText(object.Label, X(mid(a, b)), Y(object.y1) + PrnLineHeight());
    PrnBox("", X(a), Y(object.y1), X(b), Y(object.y2), kPipePen);
}

void TfrmMain::PrintHeaderObject(const TDrawObject& object) {
    const int a = PageX1(object);
    const int b = PageX2(object);
    const int y1 = object.y1;
    const int y2 = object.y2;
    PipeworkFont(6);
    // Any entry for this header in the page list means that it runs on to another strip. It is
    // then left open at the right crossing edge, and PrintSplitHeaderRests draws the closing part
    // on the page noted there.
    const bool split =
        std::any_of(memHeaderPages().begin(), memHeaderPages().end(),
                    [&object](const THeaderPageRow& row) { return row.headerID == object.itemID; });
    if (split) {
        // The label stands left of the header, ending four blanks before it; the next page shows
        // it again with the rest.
        PrnTextAt(object.Label, "R", X(a) - PrnTextWidth("    "), Y(y1 + 14), -1);
        LeftCap(X(a), y1, y2);
        const float edge = PrnPrintableWidth() - kCrossingEdge;
        PrnLine(true, X(a), Y(y1), edge, Y(y1), kPipePen);
        PrnLine(true, X(a), Y(y2), edge, Y(y2), kPipePen);
        return;
    }
    TextLeft(object.Label, X(mid(a, b) + 50), Y(y1 + 1));
    PipeworkLine(a, y1, b, y1);
    PipeworkLine(a, y2, b, y2);
    LeftCap(X(a), y1, y2);
    RightCap(X(b), y1, y2);
}

void TfrmMain::PrintLinkMark(int x, int y) {
    const int a = x + kPrintStripOffset;
    PipeworkLine(a, y, a, y + 30);
    // The two strokes cross at y + 30, the lower end of the upright line, so the mark is a line
    // ending in an X.
    PipeworkLine(a - 5, y + 25, a + 5, y + 35);
    PipeworkLine(a + 5, y + 25, a - 5, y + 35);
}

void TfrmMain::PrintOutdoorUnitObject(const TDrawObject& object) {
    const int a = object.x1 + kPrintStripOffset;
    const int y = object.y1;
    PipeworkFont(7);
    TextLeft(object.modelno, X(a + 21), Y(y + 13));
    // Three boxes stacked upwards: the body, a lid 2 pixels high of the same width, and a top 3
    // pixels high that is 2 pixels narrower on each side.
    PrnBox("", X(a - 2), Y(y), X(a + 17), Y(y + 30), kPipePen);
    PrnBox("", X(a - 2), Y(y - 2), X(a + 17), Y(y), kPipePen);
    PrnBox("", X(a), Y(y - 5), X(a + 15), Y(y - 2), kPipePen);
}

void TfrmMain::PrintDimensionText(const TDrawObject& object) {
    const int a = object.x1 + kPrintStripOffset;
    const int b = object.x2 + kPrintStripOffset;
    PipeworkFont(7);
    // Measured after the font is set, since the gap in the dimension line depends on it.
    const float w = PrnTextWidth(object.modelno);
    CentredText(object.modelno, X(mid(a, b)), Y(half(object.y1) + 17) + 0.08f);
    PipeworkLine(a, object.y2, a, object.y1, kThinPen);
    // The line is broken around the text, leaving a gap of 1.25 text widths. For a text 0.4 inches
    // wide, each half stops 0.25 inches from the middle.
    PrnLine(true, X(a), Y(object.y1), X(mid(a, b)) - 1.25f * w / 2, Y(object.y1), kThinPen);
    PipeworkLine(b, object.y2, b, object.y1, kThinPen);
    PrnLine(true, X(b), Y(object.y1), X(b - half(b - a)) + 1.25f * w / 2, Y(object.y1), kThinPen);
}

void TfrmMain::PrintShortPipeLabel(const TDrawObject& object) {
    const int a = object.x1 + kPrintStripOffset;
    const int b = object.x2 + kPrintStripOffset;
    PipeworkFont(6);
    // Imperial units take precedence over the country; the metric text differs just for GERMANY.
    const std::string size = FImperial ? " 1/4\"" : FCountry == "GERMANY" ? " 6 mm" : " 6.4mm";
    CentredText(GetTranslatedText(79) + size, X(mid(a, b)), Y(object.y2 + 2));
    // Down, across and up again: a bracket open at the top. The label is centred on its lower
    // line.
    PipeworkLine(a, object.y1, a, object.y2, kThinPen);
    PipeworkLine(a, object.y2, b, object.y2, kThinPen);
    PipeworkLine(b, object.y2, b, object.y1 - 1, kThinPen);
}

void TfrmMain::PrintJunctionBlock(const TDrawObject& object) {
    const int a = object.x1 + kPrintStripOffset;
    const int y = object.y1;
    // Two filled bars form an inverted T: one 12 by 4 pixels around the point, the other 4 pixels
    // wide and rising 6 pixels from it.
    PrnFillRect(0, 5, true, X(a - 6), Y(y - 2), X(a + 6), Y(y + 2), 0.1f);
    PrnFillRect(0, 5, true, X(a - 2), Y(y - 6), X(a + 2), Y(y), 0.1f);
}

void TfrmMain::PrintLocationBracket(int x1, int x2, int y, const std::string& text) {
    PipeworkFont(7);
    CentredText(text, X(mid(x1, x2)), Y(y + 25));
    // Two 6-pixel ticks joined by a line at their lower ends, so the bracket opens upwards to the
    // units; the location text goes below it.
    PipeworkLine(x1, y, x1, y + 6, kBracketPen);
    PipeworkLine(x1, y + 6, x2, y + 6, kBracketPen);
    PipeworkLine(x2, y, x2, y + 6, kBracketPen);
}

// ---- Across the page edges ---------------------------------------------------------------------

void TfrmMain::PrintPipesLeavingPage(int page) {
    const std::vector<TDrawObject>& objects = memDrawObjects();
    TPipeworkPrintState& state = PipeworkPrintState();
    const float edge = PrnPrintableWidth() - kCrossingEdge;
    // For each pipe that goes on beyond this page, draws the part up to the right crossing edge
    // and queues a row from which the next page draws the rest. The shape follows the crossing
    // kind, and the cursor over the pipe's segments must end on the one whose coordinates the
    // queued row needs.
    for (const TPipePageRow& row : state.PipePages) {
        // A pipe takes part on its starting page and on each page up to the one before its end.
        // One from page 1 to page 3 is handled on pages 1 and 2.
        if (row.Page1 > page || row.Page2 < page + 1) continue;
        const std::optional<size_t> first = FindObject(objects, otPipe, row.PipeID);
        if (!first) continue;
        size_t at = *first;
        const auto segment = [&]() -> const TDrawObject& { return objects[at]; };
        // The pipe's further segments follow its first one in the list.
        const auto next = [&] {
            // Stops at the last object, so a pipe with fewer segments than its kind expects cannot
            // run past the list.
            if (at + 1 < objects.size()) ++at;
        };
        PipeworkFont(6);
        std::string label = segment().Label;
        // Right-aligned so that the text ends 0.33 inches before the right edge, just short of the
        // pipe's own end. It also sets the label that is queued for the next page.
        const auto leavingLabel = [&](float bottom) {
            label = segment().Label;
            TextLeft(label, PrnPrintableWidth() - 0.33f - PrnTextWidth(label), bottom);
        };
        // The start is measured within this page's strip and never lies left of the crossing edge.
        // A pipe that began on an earlier page starts exactly at that edge instead.
        float xs = std::max(kCrossingEdge, X(segment().x1 - (page - 1) * kPageStripWidth + kPrintStripOffset));
        if (row.Page1 < page) xs = kCrossingEdge;
        const float y1 = Y(segment().y1);
        float y2 = 0;
        // The x where kinds 4 and 6 turn down: 0.2 inches right of the middle between start and
        // edge. A start at 3 and an edge at 10 give 6.7.
        const float turn = xs + (edge - xs) / 2 + 0.2f;
        switch (row.pipeType) {
            case 1:
                leavingLabel(Y(segment().y1 + 2));
                PrnLine(true, xs, y1, edge, y1, kPipePen);
                break;
            case 2: {
                const size_t start = at;
                next();
                // The label comes from the second segment, the drop that is drawn on the next
                // page. A branch has it 12 pixels lower than a run.
                leavingLabel(Y(segment().y1 + (row.align == "B" ? 14 : 2)));
                at = start;
                PrnLine(true, xs, y1, edge, y1, kPipePen);
                next();
                // The lower end of the drop, which the arriving page needs for its vertical line.
                // Here the cursor rests on the second segment, so the queued row also takes its x2
                // and y1.
                y2 = Y(segment().y2);
                break;
            }
            case 3: {
                // Kind 3 goes 0.1 inches to the right, drops along the second segment with the
                // label beside it, and leaves the page at the lower height. That height is queued
                // as y2.
                PrnLine(true, xs, y1, xs + 0.1f, y1, kPipePen);
                next();
                label = segment().Label;
                TextLeft(label, xs + 0.1f + X(3), Y(mid(segment().y1, segment().y2) + 17) - PrnLineHeight() / 2);
                y2 = Y(segment().y2);
                PrnLine(true, xs + 0.1f, y1, xs + 0.1f, y2, kPipePen);
                PrnLine(true, xs + 0.1f, y2, edge, y2, kPipePen);
                break;
            }
            case 4: {
                // Kind 4 drops along the first segment, runs along the second to the turn, and
                // drops along the third. It ends on this page, at the turn and short of the
                // crossing edge.
                PrnLine(true, xs, y1, xs, Y(segment().y2), kPipePen);
                next();
                label = segment().Label;
                TextLeft(label, xs + 0.3f, Y(segment().y1 + 2));
                PrnLine(true, xs, Y(segment().y1), turn, Y(segment().y1), kPipePen);
                next();
                PrnLine(true, turn, Y(segment().y1), turn, Y(segment().y2), kPipePen);
                break;
            }
            case 5:
                leavingLabel(Y(segment().y2 + 2));
                // Kind 5 is a single step down followed by the run to the edge, so y2 is the
                // height at which the next page goes on.
                y2 = Y(segment().y2);
                PrnLine(true, xs, y1, xs, y2, kPipePen);
                PrnLine(true, xs, y2, edge, y2, kPipePen);
                break;
            case 6: {
                // Kind 6 runs to the turn and drops there along the second segment, ending short
                // of the page edge like kind 4.
                PrnLine(true, xs, y1, turn, y1, kPipePen);
                next();
                label = segment().Label;
                TextLeft(label, turn + 0.05f, Y(segment().y2 - 5));
                PrnLine(true, turn, Y(segment().y1), turn, Y(segment().y2), kPipePen);
                break;
            }
            // Rows with kind 0 were never stored, so just a value that CrossingKind does not
            // return could arrive here.
            default: assert(false && "crossing kinds are 1 to 6"); break;
        }
        TInPipeRow in;
        in.ID = state.NextInPipeID++;
        in.Label = label;
        // The end's position in the next page's strip, without the strip offset. With 960-pixel
        // strips an x2 of 1000 leaving page 1 becomes the inches of 40 pixels. A pipe that ends
        // further on gets -1: the next page skips it on arrival and draws it from edge to edge
        // while leaving.
        in.X2 = row.Page2 == page + 1 ? X(segment().x2 - page * kPageStripWidth) : -1;
        // Read from the segment where the case above left the cursor, so a change to its steps
        // also changes this height.
        in.Y = Y(segment().y1);
        in.Y2 = y2;
        in.PipeType = row.pipeType;
        state.InPipes.push_back(std::move(in));
    }
}

void TfrmMain::PrintPipesArrivingPage() {
    TPipeworkPrintState& state = PipeworkPrintState();
    PipeworkFont(6);
    const float lh = PrnLineHeight();
    for (const TInPipeRow& row : state.InPipes) {
        if (row.X2 == -1) continue;
        // The queued position lacks the strip offset; 0.6 inches are added here in its place, as
        // in PrintSplitHeaderRests.
        const float xe = row.X2 + 0.6f;
        switch (row.PipeType) {
            case 1:
                TextLeft(row.Label, kCrossingEdge, row.Y + 0.02f);
                PrnLine(true, kCrossingEdge, row.Y, xe, row.Y, kPipePen);
                break;
            case 2:
                // The label sits right of the drop, centred on its height. With Y 2, Y2 3 and a
                // line height of 0.1, its bottom is at 2.55.
                TextLeft(row.Label, xe + 0.03f, row.Y + lh / 2 + (row.Y2 - row.Y) / 2);
                PrnLine(true, kCrossingEdge, row.Y, xe, row.Y, kPipePen);
                PrnLine(true, xe, row.Y, xe, row.Y2, kPipePen);
                break;
            case 3:
                TextLeft(row.Label, kCrossingEdge, row.Y2 + 0.02f);
                // Kinds 3 and 5 made their drop before the page edge, so they go on at Y2, not at
                // Y.
                PrnLine(true, kCrossingEdge, row.Y2, xe + 0.05f, row.Y2, kPipePen);
                break;
            case 5:
                TextLeft(row.Label, kCrossingEdge, row.Y2 + 0.02f);
                PrnLine(true, kCrossingEdge, row.Y2, xe + 0.2f, row.Y2, kPipePen);
                break;
            default:  // 4 and 6: the header's rest shows the connection
                break;
        }
    }
    // Skipped rows go too; a pipe passing through is queued again when it leaves this page.
    state.InPipes.clear();
}

void TfrmMain::PrintSplitHeaderRests(int page) {
    const std::vector<TDrawObject>& objects = memDrawObjects();
    for (const THeaderPageRow& row : memHeaderPages()) {
        if (row.pageNo != page) continue;
        const std::optional<size_t> found = FindObject(objects, otHeader, row.headerID);
        if (!found) continue;
        const TDrawObject& header = objects[*found];
        PipeworkFont(6);
        // The header's right end in this page's strip. On page 2 with 960-pixel strips, an x2 of
        // 1100 gives 1100 - 1920 + 960 = 140 pixels, to which 0.6 inches are added.
        const float xh = X(header.x2 - page * kPageStripWidth + kPageStripWidth) + 0.6f;
        const float w = PrnTextWidth(header.Label);
        // Centres the label between the crossing edge and the cap. An edge of 0.3, an xh of 2.3
        // and a width of 0.4 give 1.1.
        TextLeft(header.Label, kCrossingEdge + (xh - kCrossingEdge - w) / 2, Y(header.y1));
        PrnLine(true, kCrossingEdge, Y(header.y1), xh, Y(header.y1), kPipePen);
        PrnLine(true, kCrossingEdge, Y(header.y2), xh, Y(header.y2), kPipePen);
        RightCap(xh, header.y1, header.y2);
    }
}

// ---- Title block and key -----------------------------------------------------------------------------

void TfrmMain::PrintPipeworkTitleBlock() {
    const float w = PrnPrintableWidth();
    const float limit = PrnPrintableHeight();
    PrnSetY(true, 0.2f);
    PrnSetFont("Arial", 8);
    PrnSetFontStyle("B");
    db::TdxMemData* header = tbProjectHeader;
    // Tested from left to right, so a missing or closed project header is not asked whether it is
    // empty. Without a record, the title and date print as empty texts and the block keeps its
    // layout.
    const bool hasHeader = header != nullptr && header->Active() && !header->IsEmpty();
    const auto headerText = [&](const char* field) {
        return hasHeader ? header->FieldByName(field)->AsString() : std::string();
    };
    PrnParagraphMaxLines(1, headerText("Title"), "L", w - 2.9f, 2.75f, 1, false, {}, -1, limit);
    PrnSetFontStyle("");
    // The date as the General page's date edit shows it.
    const std::string date = hasHeader ? DateText(*header->FieldByName("ProjectDate")) : "";
    PrnParagraphMaxLines(2, date, "L", w - 2.9f, -1, -1, false, {}, -1, limit);
    PrnAdvanceLines(1);
    PrnParagraphMaxLines(2, FProjectFileName, "L", w - 2.9f, 2.75f, 1, false, {}, -1, limit);
    PrnSetFontStyle("I");
    PrnParagraphMaxLines(2, GetTranslatedText(26) + " " + AppVersion, "L", w - 2.9f, -1, -1, false, {}, -1, limit);
    PrnSetFontStyle("");
    // The texts start 0.1 inches inside the box, whose left side is 3 inches from the right edge.
    // The font is left at size 8, so whatever prints next has to set its own.
    PrnPageNumber(GetTranslatedText(80), GetTranslatedText(81), w - 2.9f, 0.36f);
    PrnBox("", w - 3, 0, w, 0.85f, kThinPen);
}

// Prints the pipes and then the kits in columns that share x, y and width, all passed on by
// reference. Each section widens the current column and opens a new one when the page is full; the
// frame is drawn last because its right side depends on where the columns end.
void TfrmMain::PrintPipeworkKey() {
    float x = 0.15f;
    float y = 1.25f;
    float width = 0;
    const std::string model = SystemText("CUModelNo");
    const std::string filter = "system=" + std::to_string(CurrentSystemID());

    std::map<int, std::string> names;
    {
        std::unique_ptr<kavori::TKAVORIQuery> sizes = NewQuery(
            {FImperial ? "SELECT ID, Imperial AS PipeName FROM PipeSizes" : "SELECT ID, SI AS PipeName FROM PipeSizes"});
        sizes->Open();
        for (sizes->First(); !sizes->Eof(); sizes->Next())
            names[IntegerField(*sizes, "ID")] = sizes->FieldByName("PipeName")->AsString();
    }
    // Translated words go into the statements as quoted literals, so they are escaped through
    // QuotedValue.
    const auto text = [this](int number) { return QuotedValue(GetTranslatedText(number), '"'); };
    // The filter works on the combined result of the UNION. This is why each SELECT must supply a
    // system column, if need be by naming the ID of the system table so.
    const auto open = [&filter](kavori::TKAVORIQuery& query) {
        query.SetFilterText(filter);
        query.SetFiltered(true);
        query.Open();
    };

    std::vector<std::string> pipeLines = {
        "SELECT CAST(" + text(6) +
        " AS CHAR(25)) AS ItemType,ID,system, CAST(\"\" AS CHAR(20)) AS details, liquid, gas, suction, discharge, "
        "Label FROM pipe"};
    if (model.find("RT") != std::string::npos) {
        pipeLines.push_back("UNION");
        // UNION needs the same columns in the same order as the pipe query. The 28 in the ItemType
        // text is how PrintPipeworkKeySection recognises this row, and the zeros stand in for
        // sizes the system table row does not give here.
        pipeLines.push_back("SELECT CAST(" + text(28) +
                            " AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(\"\" AS CHAR(20)) AS details, "
                            "mainSubLiquid AS liquid, mainSubGas AS gas, 0 AS suction, 0 AS discharge, \"\" AS Label "
                            "FROM system");
    }
    {
        std::unique_ptr<kavori::TKAVORIQuery> pipes = NewQuery(pipeLines);
        open(*pipes);
        PrintPipeworkKeySection(x, y, width, true, names, *pipes);
    }
    PrintPipeworkKeySeparator(x, y, width);

    // The pipe size columns are zero fillers that give all kit queries one shape; the kit section
    // prints just the label and details.
    const auto kitLine = [&text](int number, const char* details, const char* table) {
        return "SELECT CAST(" + text(number) + " AS CHAR(25)) AS ItemType,ID,system,CAST(" + details +
               " AS CHAR(20)) AS details,0 AS liquid, 0 AS gas, 0 AS suction, 0 AS discharge, Label FROM " + table;
    };
    std::vector<std::string> kitLines = {kitLine(7, "branchKit", "branchPipe"), "UNION", kitLine(8, "kit", "header"),
                                         "UNION", kitLine(9, "model", "HR")};
    const std::string kit = kitlist::JointKit(SystemText("systemType"), model);
    if (!kit.empty()) {
        kitLines.push_back("UNION");
        // The label "9999" is a sort key: it passes PipeworkKeyOrder as a number and puts this kit
        // behind lower labels. The kit section prints the row without it.
        kitLines.push_back("SELECT CAST(" + text(7) + " AS CHAR(25)) AS ItemType,ID,ID AS system, CAST(" +
                           QuotedValue(kit, '"') +
                           " AS CHAR(20)) AS details, 0 AS liquid, 0 AS gas, 0 AS suction, 0 AS discharge, \"9999\" AS "
                           "Label FROM system");
    }
    {
        std::unique_ptr<kavori::TKAVORIQuery> kits = NewQuery(kitLines);
        open(*kits);
        PrintPipeworkKeySection(x, y, width, false, names, *kits);
    }

    width = std::max(width, 0.75f);
    // Measured in the font the sections left set; the frame and the column lines use the same
    // offsets from it and so meet.
    const float lh = PrnLineHeight();
    PrnBox("", 0.15f - lh / 2, 1.25f - 1.5f * lh, x + 1.15f * width, PrnPrintableHeight() - 0.15f + lh / 2, kThinPen);
}

// Reads the rows once into memory, orders them by label and prints them downwards from y. On
// return, y is at the last printed row and width covers the current column, ready for the
// separator or the frame.
void TfrmMain::PrintPipeworkKeySection(float& x, float& y, float& width, bool pipeSection,
                                       const std::map<int, std::string>& names, db::TDataSet& rows) {
    PipeworkFont(7);
    // One pass over the rows: what the key prints of each.
    struct TKeyRow {
        std::string Label;
        std::string Text;
        bool MainSub = false;
    };
    std::vector<TKeyRow> read;
    std::vector<std::string> labels;
    const std::string mainSubType = GetTranslatedText(28);
    const auto sizeName = [&names, &rows](const char* field) {
        const db::TField* size = rows.FieldByName(field);
        // A null size and an ID without a name both print as "?".
        const auto found = size->IsNull() ? names.end() : names.find(static_cast<int>(size->AsInteger()));
        return found == names.end() ? std::string("?") : found->second;
    };
    const std::string gasWord = GetTranslatedText(SystemText("CUModelNo").find("RV") != std::string::npos ? 22 : 23);
    for (rows.First(); !rows.Eof(); rows.Next()) {
        ++FPipeworkKeyRowsRead;
        TKeyRow row;
        row.Label = rows.FieldByName("Label")->AsString();
        if (pipeSection) {
            row.MainSub = rows.FieldByName("ItemType")->AsString() == mainSubType;
            row.Text = GetTranslatedText(21) + " " + sizeName("liquid");
            // Gas is left out when null, whereas the liquid size is printed in any case, if need
            // be as "?".
            if (!rows.FieldByName("gas")->IsNull()) row.Text += "  " + gasWord + " " + sizeName("gas");
            // The main-sub row has 0 and not null for suction and discharge, so the null tests
            // alone would not keep these two out.
            if (!row.MainSub) {
                if (!rows.FieldByName("suction")->IsNull())
                    row.Text += "  " + GetTranslatedText(22) + " " + sizeName("suction");
                if (!rows.FieldByName("discharge")->IsNull())
                    row.Text += "  " + GetTranslatedText(24) + " " + sizeName("discharge");
            }
        } else {
            row.Text = rows.FieldByName("details")->AsString();
        }
        // Filled in step with the rows read, so an index from PipeworkKeyOrder fits both lists.
        // Rows with labels that are no plain positive number are read but not ordered, and so not
        // printed.
        labels.push_back(row.Label);
        read.push_back(std::move(row));
    }
    std::vector<size_t> order = PipeworkKeyOrder(labels);
    // The main-sub pipe of an RT system has no label: it follows the numbered pipes.
    if (pipeSection)
        for (size_t i = 0; i < read.size(); ++i)
            if (read[i].MainSub && read[i].Label.empty()) order.push_back(i);

    bool first = true;
    for (const size_t i : order) {
        const TKeyRow& row = read[i];
        if (!first) {
            // Stepping before each row but the first leaves no trailing space and avoids opening
            // an empty column after the last row.
            y += 0.8f * PrnLineHeight();
            // The separator moves x and resets y and width, so the row below lands at the top of
            // the new column.
            if (y >= PrnPrintableHeight() - PrnLineHeight() / 2) PrintPipeworkKeySeparator(x, y, width);
        }
        first = false;
        // The text begins 0.3 inches right of the label, and that indent counts towards the
        // column's width.
        width = std::max(width, PrnTextWidth(row.Text) + 0.3f);
        if (!row.Label.empty() && (pipeSection || row.Label != "9999")) PrnTextAt(row.Label, "L", x, y, -1);
        PrnTextAt(row.Text, "L", x + 0.3f, y, -1);
    }
}

void TfrmMain::PrintPipeworkKeySeparator(float& x, float& y, float& width) {
    const float lh = PrnLineHeight();
    // Drawn at 1.1 column widths, while the next column begins at 1.15. With x 0.15 and width 2,
    // the line is at 2.35 and the next column at 2.45.
    PrnLine(true, x + 1.1f * width, 1.25f - 1.5f * lh, x + 1.1f * width, PrnPrintableHeight() - 0.15f + lh / 2,
            kThinPen);
    y = 1.25f;
    // The minimum keeps a narrow or empty column from placing the next one on top of it. The width
    // then restarts at 0, to be measured anew from the next column's rows.
    width = std::max(width, 0.75f);
    x += 1.15f * width;
    width = 0;
}

}  // namespace selector
