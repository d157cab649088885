// A print job of round figures and a canvas that writes down what it is asked to draw, for the
// print-layout engine and the printouts laid out on it.
#pragma once

#include <string>
#include <vector>

#include "selector/output/print_layout.h"

namespace selector::testing {

// 600 pixels per inch both ways; every character 0.1 in wide, every line ("X") 0.15 in high; the
// page 8.5 x 11 in. The font last set is remembered.
class FakePrintMeasure : public PrintMeasure {
public:
    // At 600 pixels per inch the sizes below are whole numbers of pixels: 0.1 in is 60 and 0.15 in
    // is 90.
    int PixelsPerInchX() const override { return 600; }
    int PixelsPerInchY() const override { return 600; }
    // Only the styles that are on are added, so bold and underlined Arial 10 gives "Arial 10 B U".
    // The font has no effect on the measurements below, so expected positions can be worked out
    // from text lengths alone.
    void SetFont(const std::string& name, int pointSize, bool bold, bool underline, bool italic) override {
        Font = name + " " + std::to_string(pointSize) + (bold ? " B" : "") + (underline ? " U" : "") +
               (italic ? " I" : "");
    }
    // "abc" is 180 pixels wide and an empty text 0. size() counts bytes, so a character stored in
    // two bytes counts as 120.
    double TextWidth(const std::string& text) override { return 60.0 * static_cast<double>(text.size()); }
    double TextHeight(const std::string&) override { return 90.0; }
    // 8.5 in x 600 = 5100 and 11 in x 600 = 6600; landscape swaps the two. The orientation is
    // looked up at each call, so SetPortrait changes the page size at once.
    double PageWidth() const override { return IsPortrait ? 5100.0 : 6600.0; }
    double PageHeight() const override { return IsPortrait ? 6600.0 : 5100.0; }
    bool Portrait() const override { return IsPortrait; }
    void SetPortrait(bool portrait) override { IsPortrait = portrait; }

    std::string Font;
    bool IsPortrait = true;
};

// Every call as one line of text: "font Arial 10", "style B-U-", "text 300 450 abc", "pen 0 7",
// "line 1 2 3 4", ...
class RecordingCanvas : public PrintCanvas {
public:
    void SetFont(const std::string& name, int pointSize) override {
        Add("font " + name + " " + std::to_string(pointSize));
    }
    void SetFontStyle(bool bold, bool underline, bool italic) override {
        // Each style keeps its place, with "-" when it is off: bold and underlined gives "style
        // BU-".
        Add(std::string("style ") + (bold ? "B" : "-") + (underline ? "U" : "-") + (italic ? "I" : "-"));
    }
    void SetFontEscapement(int escapement) override { Add("escapement " + std::to_string(escapement)); }
    // The text comes last, after the numbers, so spaces inside it do not blur the line.
    void TextOut(int x, int y, const std::string& text) override { Add(Numbers("text", {x, y}) + " " + text); }
    // Only the rectangle is recorded, here and in PatternRect, so a test cannot tell from the line
    // which picture was drawn.
    void DrawImage(const PrintPicture&, int left, int top, int right, int bottom) override {
        Add(Numbers("image", {left, top, right, bottom}));
    }
    // The style is widened to int on its way into the list, so it is written as a number and not
    // as a character.
    void SetPen(uint8_t style, int width) override { Add(Numbers("pen", {style, width})); }
    void LineTo(int x1, int y1, int x2, int y2) override { Add(Numbers("line", {x1, y1, x2, y2})); }
    void PatternRect(const PrintPicture&, int left, int top, int right, int bottom) override {
        Add(Numbers("pattern", {left, top, right, bottom}));
    }
    // The list holds int, and braces do not allow the unsigned value without a cast. A colour with
    // its top bit set is therefore written as a negative number.
    void SetColour(uint32_t colour) override { Add(Numbers("colour", {static_cast<int>(colour)})); }
    void SetBrushColour(uint32_t colour) override { Add(Numbers("brush", {static_cast<int>(colour)})); }
    void SetBrushHatch(int32_t hatch) override { Add(Numbers("hatch", {hatch})); }
    void FillRect(uint32_t colour, int32_t hatch, int left, int top, int right, int bottom) override {
        Add(Numbers("fill", {static_cast<int>(colour), hatch, left, top, right, bottom}));
    }
    void RoundRect(uint32_t colour, int left, int top, int right, int bottom, int cornerSize) override {
        Add(Numbers("roundrect", {static_cast<int>(colour), left, top, right, bottom, cornerSize}));
    }
    void Ellipse(uint32_t colour, int left, int top, int right, int bottom) override {
        Add(Numbers("ellipse", {static_cast<int>(colour), left, top, right, bottom}));
    }
    void Arc(int left, int top, int right, int bottom, int x3, int y3, int x4, int y4) override {
        Add(Numbers("arc", {left, top, right, bottom, x3, y3, x4, y4}));
    }

    // The calls in the order they were made; a test may clear the list to look at one step alone.
    std::vector<std::string> Calls;

private:
    void Add(std::string call) { Calls.push_back(std::move(call)); }
    // The name followed by each value after a space: "pen" with {0, 7} gives "pen 0 7".
    static std::string Numbers(const char* name, std::initializer_list<int> values) {
        std::string text = name;
        for (int value : values) text += " " + std::to_string(value);
        return text;
    }
};

}  // namespace selector::testing
