// The pipework printout laid out on a print job of round figures (every character 0.1 in, lines
// 0.15 in before spacing, landscape 11 x 8.5 in, quarter-inch margins: 10.5 x 8 in printable).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "selector/output/pipework_print.h"
#include "selector/output/print_layout.h"
#include "selector/output/support/pipework_print_fixture.h"
#include "selector/output/support/print_fakes.h"

namespace selector {
namespace {

constexpr float kNearInch = 1e-3f;
constexpr float kMargin = 0.25f;
// The printable width and height of the fake job in landscape.
constexpr float kWidth = 10.5f;
constexpr float kHeight = 8.0f;
constexpr float kEdge = kWidth - 0.3f;

using Line = std::array<float, 4>;

TEST(PipeworkPrintArithmetic, HalvesAndInches) {
    EXPECT_EQ(half(5), 2);
    EXPECT_EQ(half(7), 4);
    EXPECT_EQ(half(-5), -2);
    EXPECT_EQ(mid(10, 15), 12);
    EXPECT_EQ(mid(10, 17), 14);
    EXPECT_FLOAT_EQ(PxToInch(960), 9.6f);
    EXPECT_FLOAT_EQ(PyToInch(35), 0.35f);
}

TEST(PipeworkPrintArithmetic, CrossingKinds) {
    struct Case {
        TCrossingStart Start;
        int Kinds[4];  // ending in a unit, a joint, an HR box, a header
    };
    const Case cases[] = {
        {csJointRun, {2, 1, 2, 6}},
        {csJointBranch, {2, 3, 2, 6}},
        {csHRBox, {0, 5, 0, 4}},
        {csNone, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (int childType = 1; childType <= 4; ++childType)
            EXPECT_EQ(CrossingKind(c.Start, childType), c.Kinds[childType - 1]) << c.Start << " " << childType;
        EXPECT_EQ(CrossingKind(c.Start, 0), 0);
        EXPECT_EQ(CrossingKind(c.Start, 5), 0);
    }
}

TEST(PipeworkPrintArithmetic, KeyOrderWalksTheRowsOnceByNumber) {
    struct Case {
        std::vector<std::string> Labels;
        std::vector<size_t> Order;
    };
    const Case cases[] = {
        {{"3", "1", "2"}, {1, 2, 0}},
        // The first row of a label only; labels that are no number, or not its plain decimal text,
        // are never printed.
        {{"2", "x", "2", "", "02", "1"}, {5, 0}},
        {{"9999", "1"}, {1, 0}},
        // A damaged label costs nothing extra: it is printed in its place like any other.
        {{"2000000000", "5"}, {1, 0}},
        // Beyond an int: counts as no number.
        {{"99999999999", "4"}, {1}},
        {{}, {}},
        {{"abc"}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PipeworkKeyOrder(c.Labels), c.Order) << ::testing::PrintToString(c.Labels);
}

class PipeworkPrintLayoutTest : public testing::PipeworkPrintTest {
protected:
    void SetUp() override {
        PipeworkPrintTest::SetUp();
        Job.SetPortrait(false);
        Main->PrintJob1 = &Job;
        System = AddSystem("RE1B", "QO-8RE1HDD");
        SelectSystem(System);
        ClearObjects();
    }
    void Begin() { PrnBeginDoc(Job, false, kMargin, kMargin, kMargin, kMargin); }

    // The lines of `page` (0: all) from item `from` on, relative to the margins.
    std::vector<Line> Lines(int page = 0, size_t from = 0) const {
        std::vector<Line> lines;
        for (size_t i = from; i < Document.Items.size(); ++i) {
            const TPrintItem& item = Document.Items[i];
            if (item.Kind == pkLine && (page == 0 || item.Page == page))
                lines.push_back({item.X1 - kMargin, item.Y1 - kMargin, item.X2 - kMargin, item.Y2 - kMargin});
        }
        return lines;
    }
    static bool Near(const Line& a, const Line& b) {
        for (size_t i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > kNearInch) return false;
        return true;
    }
    static bool HasLine(const std::vector<Line>& lines, const Line& line) {
        for (const Line& l : lines)
            if (Near(l, line)) return true;
        return false;
    }
    // The text items `text` (0: any page), relative to the margins: left edge and line bottom.
    std::vector<std::pair<float, float>> Texts(const std::string& text, int page = 0, float lh = 0) const {
        std::vector<std::pair<float, float>> found;
        for (const TPrintItem& item : Document.Items)
            if (item.Kind == pkText && item.Text == text && (page == 0 || item.Page == page))
                found.emplace_back(item.X1 - kMargin, item.Y1 - kMargin + lh);
        return found;
    }
    // Arial 6's line height, the crossing pipes' font.
    float Arial6() {
        PrnSetFont("Arial", 6);
        return PrnLineHeight();
    }

    testing::FakePrintMeasure Job;
    PrintDocument Document;
    PrintDocumentScope Scope{Document};
    int System = 0;
};

std::string Show(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& l : lines)
        text += "(" + std::to_string(l[0]) + "," + std::to_string(l[1]) + ")-(" + std::to_string(l[2]) + "," +
                std::to_string(l[3]) + ") ";
    return text;
}

// Each kind of crossing pipe leaving its page: the lines to the right edge, the label and the row
// that carries the pipe to the next page.
TEST_F(PipeworkPrintLayoutTest, PipesLeavingThePage) {
    struct Segment {
        int X1, Y1, X2, Y2;
    };
    struct Case {
        const char* Name;
        std::vector<Segment> Segments;
        int Page1, Page2, Kind;
        const char* Align;
        int Page;
        std::vector<Line> Expected;
        float LabelX, LabelBottom;  // the label's left edge (-1: at the right edge) and line bottom
        float X2, Y, Y2;
    };
    const float lh = [this] {
        Begin();
        return Arial6();
    }();
    const float m4 = 9.1f + (kEdge - 9.1f) / 2 + 0.2f;
    const float m6 = 7.6f + (kEdge - 7.6f) / 2 + 0.2f;
    const Case cases[] = {
        {"1", {{800, 200, 1100, 200}}, 1, 2, 1, "", 1, {{8.6f, 2, kEdge, 2}}, -1, 2.02f, 1.4f, 2, 0},
        {"2", {{700, 150, 1000, 150}, {1000, 150, 1000, 300}}, 1, 2, 2, "", 1, {{7.6f, 1.5f, kEdge, 1.5f}}, -1,
         1.52f, 0.4f, 1.5f, 3},
        {"2B", {{700, 150, 1000, 150}, {1000, 150, 1000, 300}}, 1, 2, 2, "B", 1, {{7.6f, 1.5f, kEdge, 1.5f}}, -1,
         1.64f, 0.4f, 1.5f, 3},
        {"3",
         {{900, 100, 900, 250}, {900, 250, 1200, 250}},
         1, 2, 3, "B", 1,
         {{9.6f, 1, 9.7f, 1}, {9.7f, 1, 9.7f, 2.5f}, {9.7f, 2.5f, kEdge, 2.5f}},
         9.73f, 2.67f - lh / 2, 2.4f, 2.5f, 2.5f},
        {"4",
         {{850, 100, 850, 200}, {850, 200, 1300, 200}, {1300, 200, 1300, 300}},
         1, 2, 4, "", 1,
         {{9.1f, 1, 9.1f, 2}, {9.1f, 2, m4, 2}, {m4, 2, m4, 3}},
         9.4f, 2.02f, 3.4f, 2, 0},
        {"5", {{800, 100, 800, 220}}, 1, 2, 5, "", 1, {{8.6f, 1, 8.6f, 2.2f}, {8.6f, 2.2f, kEdge, 2.2f}}, -1, 2.22f,
         -1.6f, 1, 2.2f},
        {"6",
         {{700, 100, 1100, 100}, {1100, 100, 1100, 300}},
         1, 2, 6, "", 1,
         {{7.6f, 1, m6, 1}, {m6, 1, m6, 3}},
         m6 + 0.05f, 2.95f, 1.4f, 1, 0},
        // Running on past the next page: no end there.
        {"1 to page 3", {{800, 200, 2100, 200}}, 1, 3, 1, "", 1, {{8.6f, 2, kEdge, 2}}, -1, 2.02f, -1, 2, 0},
        // Across the whole of a page it came into from the left.
        {"1 across page 2", {{800, 200, 2100, 200}}, 1, 3, 1, "", 2, {{0.3f, 2, kEdge, 2}}, -1, 2.02f, 1.8f, 2, 0},
        // A start left of the strip is raised to 0.3 in.
        {"1 raised", {{900, 200, 2100, 200}}, 2, 3, 1, "", 2, {{0.3f, 2, kEdge, 2}}, -1, 2.02f, 1.8f, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearObjects();
        const int pipe = 7;
        Put(Object(otBranchJoint, 100, 50, 100, 50, 3, "J"));  // not the pipe: skipped in the search
        for (const Segment& s : c.Segments) Put(Object(otPipe, s.X1, s.Y1, s.X2, s.Y2, pipe, c.Name + std::string()));
        Put(Object(otPipe, 5, 5, 5, 9, 8, "other"));
        Begin();
        Main->memPipePages() = {{1, pipe, c.Page1, c.Page2, c.Kind, c.Align}};
        Main->memInPipes().clear();
        const size_t from = Document.Items.size();
        Main->PrintPipesLeavingPage(c.Page);
        const std::vector<Line> lines = Lines(0, from);
        EXPECT_EQ(lines.size(), c.Expected.size()) << Show(lines);
        for (const Line& line : c.Expected) EXPECT_TRUE(HasLine(lines, line)) << Show({line}) << " in " << Show(lines);
        const auto labels = Texts(c.Name, 0, lh);
        ASSERT_EQ(labels.size(), 1u);
        const float labelX = c.LabelX < 0 ? kWidth - 0.33f - 0.1f * static_cast<float>(std::string(c.Name).size())
                                          : c.LabelX;
        EXPECT_NEAR(labels[0].first, labelX, kNearInch);
        EXPECT_NEAR(labels[0].second, c.LabelBottom, kNearInch);
        ASSERT_EQ(Main->memInPipes().size(), 1u);
        const TInPipeRow& in = Main->memInPipes()[0];
        EXPECT_NEAR(in.X2, c.X2, kNearInch);
        EXPECT_NEAR(in.Y, c.Y, kNearInch);
        EXPECT_NEAR(in.Y2, c.Y2, kNearInch);
        EXPECT_EQ(in.PipeType, c.Kind);
        EXPECT_EQ(in.Label, c.Name);
    }
}

// Each kind arriving on the next page: from the left edge to its end; 4 and 6 draw nothing, nor
// does a pipe that runs on.
TEST_F(PipeworkPrintLayoutTest, PipesArrivingOnTheNextPage) {
    Begin();
    const float lh = Arial6();
    struct Case {
        int Kind;
        float X2;
        std::vector<Line> Expected;
        float LabelX, LabelBottom;  // LabelX < 0: no label
    };
    const Case cases[] = {
        {1, 1.4f, {{0.3f, 1, 2.0f, 1}}, 0.3f, 1.02f},
        {2, 0.4f, {{0.3f, 1, 1.0f, 1}, {1.0f, 1, 1.0f, 3}}, 1.03f, 1 + lh / 2 + 1},
        {3, 2.4f, {{0.3f, 3, 3.05f, 3}}, 0.3f, 3.02f},
        {5, 2.4f, {{0.3f, 3, 3.2f, 3}}, 0.3f, 3.02f},
        {4, 2.4f, {}, -1, 0},
        {6, 2.4f, {}, -1, 0},
        {1, -1, {}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        const std::string label = "in" + std::to_string(c.Kind) + "/" + std::to_string(c.X2);
        Main->memInPipes() = {{1, label, c.X2, 1, 3, c.Kind}};
        const size_t from = Document.Items.size();
        Main->PrintPipesArrivingPage();
        EXPECT_TRUE(Main->memInPipes().empty());
        const std::vector<Line> lines = Lines(0, from);
        EXPECT_EQ(lines.size(), c.Expected.size()) << Show(lines);
        for (const Line& line : c.Expected) EXPECT_TRUE(HasLine(lines, line)) << Show({line}) << " in " << Show(lines);
        const auto labels = Texts(label, 0, lh);
        if (c.LabelX < 0) {
            EXPECT_TRUE(labels.empty());
            continue;
        }
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_NEAR(labels[0].first, c.LabelX, kNearInch);
        EXPECT_NEAR(labels[0].second, c.LabelBottom, kNearInch);
    }
}

// A header over the strip edge: its label before it, its left cap and lines to the edge on its
// page; the rest and the label again on the next.
TEST_F(PipeworkPrintLayoutTest, SplitHeader) {
    Put(Object(otHeader, 900, 100, 1100, 110, 4, "H1"));
    Begin();
    const float lh = Arial6();
    Main->memHeaderPages() = {{4, 2}};
    const size_t from = Document.Items.size();
    Main->PrintHeaderObject(Main->memDrawObjects()[0]);
    // Page 1: the label right-aligned to four blanks (0.4 in) before the header, its line bottom
    // 14 pixels below the header's top; the left cap and lines to the edge.
    const auto left = Texts("H1", 0, lh);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NEAR(left[0].first, 9.6f - 0.4f - 0.2f, kNearInch);
    EXPECT_NEAR(left[0].second, 1.14f, kNearInch);
    const std::vector<Line> lines = Lines(0, from);
    EXPECT_TRUE(HasLine(lines, {9.6f, 1.0f, kEdge, 1.0f})) << Show(lines);
    EXPECT_TRUE(HasLine(lines, {9.6f, 1.1f, kEdge, 1.1f})) << Show(lines);

    const size_t rest = Document.Items.size();
    Main->PrintSplitHeaderRests(1);
    EXPECT_EQ(Document.Items.size(), rest) << "nothing on a page the header does not end on";
    Main->PrintSplitHeaderRests(2);
    // xh = (1100 - 960) / 100 + 0.6 = 2.0 in.
    const std::vector<Line> restLines = Lines(0, rest);
    EXPECT_TRUE(HasLine(restLines, {0.3f, 1.0f, 2.0f, 1.0f})) << Show(restLines);
    EXPECT_TRUE(HasLine(restLines, {0.3f, 1.1f, 2.0f, 1.1f})) << Show(restLines);
    const auto right = Texts("H1", 0, lh);
    ASSERT_EQ(right.size(), 2u);
    EXPECT_NEAR(right[1].first, 0.3f + (2.0f - 0.3f - 0.2f) / 2, kNearInch);
    EXPECT_NEAR(right[1].second, 1.0f, kNearInch);
    const TPrintItem& arc = Document.Items.back();
    ASSERT_EQ(arc.Kind, pkArc);
    EXPECT_NEAR(arc.X1 - kMargin, 1.95f, kNearInch);
    EXPECT_NEAR(arc.X2 - kMargin, 2.05f, kNearInch);
    EXPECT_NEAR(arc.Y3 - kMargin, 1.5f, kNearInch);
    EXPECT_NEAR(arc.Y4 - kMargin, 0.5f, kNearInch);
}

// The whole layout on a hand-made display list: brackets, title block, module pipes, page count.
TEST_F(PipeworkPrintLayoutTest, PagesBracketsAndTitleBlock) {
    const auto unit = [this](int x, const std::string& location) {
        TDrawObject object = Object(otIndoorUnit, x, 300, x, 300, -1, "U");
        object.location = location;
        object.modelno = "QH-25KR";
        Put(object);
    };
    unit(100, "Hall");
    unit(200, "Hall");
    TDrawObject deeper = Object(otIndoorUnit, 150, 340, 150, 340, -1, "U");
    deeper.location = "Hall";
    Put(deeper);
    unit(300, "Roof");
    unit(400, "Hall");
    unit(1500, "Loft");  // page 2
    TDrawObject module = Object(otPipe, 20, 80, 50, 80, -1, "m");
    module.outdoorPipework = true;
    module.pageNo.reset();
    module.pageX1.reset();
    module.pageX2.reset();
    Put(module);
    Main->BuildPipeworkPrint();
    EXPECT_EQ(PrnPageCount(), 3);  // two strips and the key

    const auto bracketLines = [&](int page, int x1, int x2, int y) {
        const std::vector<Line> lines = Lines(page);
        const float a = PxToInch(x1), b = PxToInch(x2), top = PyToInch(y), bottom = PyToInch(y + 6);
        return HasLine(lines, {a, top, a, bottom}) && HasLine(lines, {a, bottom, b, bottom}) &&
               HasLine(lines, {b, top, b, bottom});
    };
    // Hall: units at 100, 150 (lowest, y 340), 200; then Roof; then Hall again.
    EXPECT_TRUE(bracketLines(1, 160 - 18, 260 + 18, 340 + 40));
    EXPECT_TRUE(bracketLines(1, 360 - 18, 360 + 18, 300 + 40));
    EXPECT_TRUE(bracketLines(1, 460 - 18, 460 + 18, 300 + 40));
    EXPECT_TRUE(bracketLines(2, 1500 - 960 + 60 - 18, 1500 - 960 + 60 + 18, 340));
    EXPECT_EQ(Texts("Hall", 1).size(), 2u);
    EXPECT_EQ(Texts("Loft", 2).size(), 1u);

    // The module pipe on page 1 only, at its absolute x + 60 (x2 + 59 on a horizontal run).
    int modules = 0;
    for (const Line& line : Lines())
        modules += Near(line, {0.8f, 0.8f, 1.09f, 0.8f});
    EXPECT_EQ(modules, 1);
    EXPECT_TRUE(HasLine(Lines(1), {0.8f, 0.8f, 1.09f, 0.8f}));

    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const std::vector<Line> lines = Lines(page);
        // Border and title frame.
        EXPECT_TRUE(HasLine(lines, {0, 0, 0, kHeight}));
        EXPECT_TRUE(HasLine(lines, {kWidth, kHeight, kWidth, 0}));
        EXPECT_TRUE(HasLine(lines, {kWidth - 3, 0, kWidth - 3, 0.85f}));
        EXPECT_TRUE(HasLine(lines, {kWidth - 3, 0.85f, kWidth, 0.85f}));
        EXPECT_TRUE(HasLine(lines, {kWidth, 0.85f, kWidth, 0}));
        int numbers = 0;
        for (const TPrintItem& item : Document.Items)
            if (item.Kind == pkPageNumber && item.Page == page) {
                ++numbers;
                EXPECT_NEAR(item.X1 - kMargin, kWidth - 2.9f, kNearInch);
                EXPECT_NEAR(item.Y1 - kMargin, 0.36f, kNearInch);
                EXPECT_EQ(PrnPageNumberText(item, page), "Page " + std::to_string(page) + " of 3");
            }
        EXPECT_EQ(numbers, 1);
        EXPECT_EQ(Texts("Harbour Offices", page).size(), 1u);
        EXPECT_EQ(Texts("/projects/harbour.kes", page).size(), 1u);
        EXPECT_EQ(Texts("Orlumen Design v1.26", page).size(), 1u);
    }
}

// Enough pipes to fill a column of the key: the next row starts a new column at 1.25 in once y
// reaches the printable height less half a line; separators and frame follow the widest text.
TEST_F(PipeworkPrintLayoutTest, KeyColumnsAndFrame) {
    const int liquid = 90;
    AddRow("pipeSizes", {{"ID", db::Variant(int64_t{liquid})}, {"SI", db::Variant(std::string("6.4mm"))}});
    for (int i = 1; i <= 50; ++i) {
        const int pipe = AddPipe(System, std::to_string(i), 5);
        SetRow("pipe", pipe, {{"liquid", db::Variant(int64_t{liquid})}});
    }
    Main->FPipeworkKeyRowsRead = 0;
    Main->BuildPipeworkPrint();
    ASSERT_EQ(PrnPageCount(), 2);
    EXPECT_EQ(Main->FPipeworkKeyRowsRead, 50);
    PrnSetFont("Arial", 7);
    const float lh = PrnLineHeight();
    const float step = 0.8f * lh;
    // The text "Liquid 6.4mm" is 1.2 in wide: the column 1.5 in.
    const float width = 1.2f + 0.3f;
    int lastInFirst = 0;
    for (int k = 1; k <= 50; ++k) {
        const auto label = Texts(std::to_string(k), 2, lh);
        ASSERT_EQ(label.size(), 1u) << k;
        const float y = 1.25f + static_cast<float>(k - 1) * step;
        if (y < kHeight - lh / 2) {
            lastInFirst = k;
            EXPECT_NEAR(label[0].first, 0.15f, kNearInch) << k;
            EXPECT_NEAR(label[0].second, y, 1e-2f) << k;
        } else {
            EXPECT_NEAR(label[0].first, 0.15f + 1.15f * width, kNearInch) << k;
            if (k == lastInFirst + 1) {
                EXPECT_NEAR(label[0].second, 1.25f, kNearInch);
            }
        }
    }
    EXPECT_GT(lastInFirst, 1);
    EXPECT_LT(lastInFirst, 50);
    const std::vector<Line> lines = Lines(2);
    const float top = 1.25f - 1.5f * lh;
    const float bottom = kHeight - 0.15f + lh / 2;
    // The column break's separator, the separator after the pipes, the frame around three columns
    // (the kit column is empty: width 0.75).
    const float x2 = 0.15f + 1.15f * width;
    EXPECT_TRUE(HasLine(lines, {0.15f + 1.1f * width, top, 0.15f + 1.1f * width, bottom})) << Show(lines);
    EXPECT_TRUE(HasLine(lines, {x2 + 1.1f * width, top, x2 + 1.1f * width, bottom})) << Show(lines);
    const float x3 = x2 + 1.15f * width;
    EXPECT_TRUE(HasLine(lines, {0.15f - lh / 2, top, 0.15f - lh / 2, bottom})) << Show(lines);
    EXPECT_TRUE(HasLine(lines, {x3 + 1.15f * 0.75f, bottom, x3 + 1.15f * 0.75f, top})) << Show(lines);
    EXPECT_EQ(Texts("Liquid 6.4mm", 2).size(), 50u);
}

}  // namespace
}  // namespace selector

namespace selector {
namespace {

class PipeworkKeyTest : public PipeworkPrintLayoutTest {
protected:
    // The key's texts on the last page, top to bottom, left to right.
    std::vector<std::string> KeyTexts() const {
        std::vector<const TPrintItem*> items;
        for (const TPrintItem& item : Document.Items)
            if (item.Kind == pkText && item.Page == PrnPageCount() && item.Y1 - kMargin > 1.0f) items.push_back(&item);
        std::stable_sort(items.begin(), items.end(), [](const TPrintItem* a, const TPrintItem* b) {
            return std::abs(a->X1 - b->X1) > 1.0f ? a->X1 < b->X1 : a->Y1 < b->Y1 - 1e-3f;
        });
        std::vector<std::string> texts;
        for (const TPrintItem* item : items) texts.push_back(item->Text);
        return texts;
    }
    // A pipe size of our own with this ID.
    int Sized(int id, const std::string& si) {
        AddRow("pipeSizes", {{"ID", Int(id)}, {"SI", db::Variant(si)}});
        return id;
    }
    static db::Variant Int(int value) { return db::Variant(int64_t{value}); }
};

TEST_F(PipeworkKeyTest, ShortPipeLabelByUnitsAndCountry) {
    struct Case {
        bool Imperial;
        const char* Country;
        const char* Text;
    };
    const Case cases[] = {
        {true, "UK", "Link 1/4\""}, {false, "UK", "Link 6.4mm"}, {false, "GERMANY", "Link 6 mm"},
        {true, "GERMANY", "Link 1/4\""}};
    for (const Case& c : cases) {
        Main->FImperial = c.Imperial;
        Main->FCountry = c.Country;
        Begin();
        Main->PrintShortPipeLabel(Object(otShortPipeLabel, 100, 60, 140, 70));
        EXPECT_EQ(Texts(c.Text).size(), 1u) << c.Text;
    }
}

// The RT system's main-sub pipe follows the numbered pipes, with liquid and gas only; a size
// missing from pipeSizes reads "?".
TEST_F(PipeworkKeyTest, MainSubRowAndMissingSize) {
    const int s = AddSystem("RT1B", "DT-16RT1EDL");
    const int a = Sized(91, "9.5mm"), b = Sized(92, "15.9mm"), c = Sized(93, "19.1mm");
    SetRow("system", s, {{"mainSubLiquid", Int(a)}, {"mainSubGas", Int(b)}});
    SelectSystem(s);
    const int p2 = AddPipe(s, "2", 5);
    SetRow("pipe", p2, {{"liquid", Int(a)}, {"gas", Int(b)}, {"suction", Int(c)}, {"discharge", Int(a)}});
    const int p1 = AddPipe(s, "1", 5);
    SetRow("pipe", p1, {{"liquid", Int(9999)}});
    Main->BuildPipeworkPrint();
    EXPECT_EQ(KeyTexts(), (std::vector<std::string>{
                              "1", "Liquid ?", "2", "Liquid 9.5mm  Gas 15.9mm  Suction 19.1mm  Discharge 9.5mm",
                              "Liquid 9.5mm  Gas 15.9mm"}));
}

// A damaged label: one pass over the rows, and the key as the numbers order it.
TEST_F(PipeworkKeyTest, HugeLabelCostsOnePass) {
    const int size = Sized(91, "6.4mm");
    for (const char* label : {"3", "2000000000", "x", "1"}) {
        const int pipe = AddPipe(System, label, 5);
        SetRow("pipe", pipe, {{"liquid", Int(size)}});
    }
    const int joint = AddJoint(System, "2");
    SetRow("branchPipe", joint, {{"branchKit", db::Variant(std::string("QI-D20FL12Z"))}});
    Main->FPipeworkKeyRowsRead = 0;
    Main->BuildPipeworkPrint();
    EXPECT_EQ(Main->FPipeworkKeyRowsRead, 5);
    EXPECT_EQ(KeyTexts(), (std::vector<std::string>{"1", "Liquid 6.4mm", "3", "Liquid 6.4mm", "2000000000",
                                                    "Liquid 6.4mm", "2", "QI-D20FL12Z"}));
}

}  // namespace
}  // namespace selector
