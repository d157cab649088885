// The pipework printout's fixture: the diagram fixture's main window with the printout's texts, a
// project header and file name, and display lists written object by object.
#pragma once

#include <string>

#include "platform/db/mem_data.h"
#include "platform/rtl/dates.h"
#include "selector/output/diagram.h"
#include "selector/output/diagram_state.h"
#include "selector/output/support/diagram_fixture.h"
#include "selector/output/support/printout_texts.h"
#include "selector/shell/globals.h"
#include "selector/shell/main_window.h"
#include "selector/shell/startup.h"

namespace selector::testing {

// Tests write the display list by hand: Object makes an entry, Put appends it to the main window's
// diagram state and ClearObjects empties that list. This lets a printout be tested without pipe
// rows or a refresh.
class PipeworkPrintTest : public DiagramTest {
protected:
    void SetUp() override {
        DiagramTest::SetUp();
        AddNumberedTexts(DataFolder(), {{6, "Pipes"}, {7, "Branch Kits"}, {8, "Header Kits"}, {9, "HR Boxes"},
                                        {21, "Liquid"}, {22, "Suction"}, {23, "Gas"}, {24, "Discharge"},
                                        {26, "Orlumen Design"}, {28, "Main-Sub Pipe"}, {79, "Link"}, {80, "Page"},
                                        {81, "of"}, {82, "Combined unit"}, {83, "modules joined"}, {84, "on site"}});
        db::TdxMemData& header = *Main->tbProjectHeader;
        header.Open();
        header.Append();
        header.FieldByName("Title")->SetAsString("Harbour Offices");
        // 46000 is a day number as TDateTime counts them; kDateDelta shifts it to the count stored
        // in the field.
        header.FieldByName("ProjectDate")->SetAsInteger(46000 + rtl::kDateDelta);  // 2025-12-09
        header.Post();
        Main->FProjectFileName = "/projects/harbour.kes";
        Main->FImperial = false;
        // What the start-up sets.
        AppVersion = std::string(kAppVersion);
    }

    // An object of the display list, its page fields as the layout fills them.
    TDrawObject Object(int type, int x1, int y1, int x2, int y2, int item = -1, const std::string& label = "") {
        // Only the six types tested below get page fields; on the others they stay as TDrawObject
        // leaves them.
        TDrawObject object;
        object.objectType = type;
        object.x1 = x1;
        object.y1 = y1;
        object.x2 = x2;
        object.y2 = y2;
        object.itemID = item;
        object.Label = label;
        if (type == otPipe || type == otIndoorUnit || type == otBranchJoint || type == otLinkMark ||
            type == otHRBox || type == otHeader) {
            // A pipe belongs to the page of its end, the others to that of their start. A pipe
            // that begins 20 before the second strip and ends 30 into it is on page 2, with pageX1
            // = -20 and pageX2 = 30.
            const int page = PageOf(type == otPipe ? x2 : x1);
            object.pageNo = page;
            object.pageX1 = x1 - (page - 1) * kPageStripWidth;
            // Of the six, only pipes, HR boxes and headers get a second page position.
            if (type != otIndoorUnit && type != otBranchJoint && type != otLinkMark)
                object.pageX2 = x2 - (page - 1) * kPageStripWidth;
        }
        return object;
    }
    void Put(const TDrawObject& object) { Main->DiagramState().Diagram.Append(object); }
    void ClearObjects() { Main->DiagramState().Diagram.Clear(); }
};

}  // namespace selector::testing
