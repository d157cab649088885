/*
 * Writes pipe networks row by row for the diagram tests, runs the refresh on one system and turns
 * the resulting display list into text. The methods that add rows return the new row's ID, which
 * later calls take as a system, pipe or child. Since a pipe may be written before the thing it
 * leads to, its end can be filled in afterwards through SetPipeEnd, as JointOn and UnitOn do.
 * Refresh comes once the rows are written, and Dump turns its objects into lines that a test can
 * compare.
 */
#include "selector/output/support/diagram_fixture.h"

#include "selector/shell/main_window.h"

namespace selector::testing {

namespace {

// Widens to int64_t, so the IDs, sizes and child types written through it reach the Variant as
// 64-bit integers.
db::Variant Int(int value) {
    return db::Variant(int64_t{value});
}

}  // namespace

int DiagramTest::AddSystem(const std::string& type, const std::string& model, const TValues& values) {
    TValues row = {{"systemName", db::Variant(std::string("Drawn"))},
                   {"systemType", db::Variant(type)},
                   {"CUModelNo", db::Variant(model)}};
    // The caller's columns follow the three defaults, in the order given.
    row.insert(row.end(), values.begin(), values.end());
    return AddRow("system", row);
}

int DiagramTest::AddPipe(int system, const std::string& label, double length, int childType, int child) {
    TValues row = {{"system", Int(system)}, {"label", db::Variant(label)}};
    // Only a negative length leaves the column out; 0 is written as a real length.
    if (length >= 0) row.emplace_back("Length", db::Variant(length));
    // With childType 0 neither column is written, so a `child` passed along with it has no effect.
    if (childType != 0) {
        row.emplace_back("ChildType", Int(childType));
        row.emplace_back("Child", Int(child));
    }
    return AddRow("pipe", row);
}

// Both columns are set together, so an earlier end is replaced as a whole.
void DiagramTest::SetPipeEnd(int pipe, int childType, int child) {
    SetRow("pipe", pipe, {{"ChildType", Int(childType)}, {"Child", Int(child)}});
}

int DiagramTest::AddJoint(int system, const std::string& label, int child1, int child2) {
    return AddRow("branchPipe",
                  {{"System", Int(system)}, {"Label", db::Variant(label)}, {"Child1", Int(child1)}, {"Child2", Int(child2)}});
}

void DiagramTest::SetJoint(int joint, int child1, int child2) {
    SetRow("branchPipe", joint, {{"Child1", Int(child1)}, {"Child2", Int(child2)}});
}

int DiagramTest::AddUnit(int system, const std::string& model, const std::string& desc, const std::string& location,
                         double height) {
    return AddRow("unit", {{"system", Int(system)},
                           {"unit", db::Variant(model)},
                           {"desc", db::Variant(desc)},
                           {"location", db::Variant(location)},
                           {"height", db::Variant(height)}});
}

int DiagramTest::AddHR(int system, const std::string& label, int child) {
    return AddRow("HR", {{"system", Int(system)}, {"Label", db::Variant(label)}, {"child", Int(child)}});
}

int DiagramTest::AddHeader(int system, const std::string& label, int size, const std::vector<int>& ports) {
    TValues row = {{"System", Int(system)}, {"Label", db::Variant(label)}, {"headerSize", Int(size)}};
    // Port numbers come from the position, and free ports are skipped without moving the others:
    // {12, 0, 15} writes child1 = 12 and child3 = 15, and no child2.
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i] != 0) row.emplace_back("child" + std::to_string(i + 1), Int(ports[i]));
    return AddRow("header", row);
}

int DiagramTest::JointOn(int pipe, int system, const std::string& label, int child1, int child2) {
    const int joint = AddJoint(system, label, child1, child2);
    // The joint has to exist first, because its ID becomes the pipe's Child. Type 2 stands for a
    // joint here, as type 1 does for a unit in UnitOn.
    SetPipeEnd(pipe, 2, joint);
    return joint;
}

int DiagramTest::UnitOn(int pipe, int system, const std::string& model, const std::string& desc,
                        const std::string& location) {
    const int unit = AddUnit(system, model, desc, location);
    SetPipeEnd(pipe, 1, unit);
    return unit;
}

const std::vector<TDrawObject>& DiagramTest::Refresh(int system) {
    // The refresh takes no system and works on the current one, so the selection has to come
    // first.
    SelectSystem(system);
    Main->RefreshDiagramAndLimits(false);
    return Main->memDrawObjects();
}

// A plain object gives, for example, "T1 10,20-30,40 h5..35x15..45 #7 'A' c0"; the parts after the
// colour appear only when they are set.
std::string DiagramTest::Dump(const TDrawObject& o) {
    const auto pair = [](int a, int b) { return std::to_string(a) + "," + std::to_string(b); };
    std::string text = "T" + std::to_string(o.objectType) + " " + pair(o.x1, o.y1) + "-" + pair(o.x2, o.y2);
    text += " h" + std::to_string(o.hotx1) + ".." + std::to_string(o.hotx2) + "x" + std::to_string(o.hoty1) + ".." +
            std::to_string(o.hoty2);
    text += " #" + std::to_string(o.itemID) + " '" + o.Label + "' c" + std::to_string(o.colour);
    if (!o.alignment.empty()) text += " a=" + o.alignment;
    if (!o.modelno.empty()) text += " m=" + o.modelno;
    if (!o.location.empty()) text += " loc=" + o.location;
    if (o.indoorGraphic != 0) text += " g=" + std::to_string(o.indoorGraphic);
    // The page positions are written only with a page number, and a missing one shows as "-": page
    // 2 with pageX1 15 and no pageX2 gives " p2/15/-".
    if (o.pageNo) {
        text += " p" + std::to_string(*o.pageNo) + "/" + (o.pageX1 ? std::to_string(*o.pageX1) : "-") + "/" +
                (o.pageX2 ? std::to_string(*o.pageX2) : "-");
    }
    if (o.outdoorPipework) text += " out";
    return text;
}

std::vector<std::string> DiagramTest::Dump(const std::vector<TDrawObject>& objects) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The text leaves the ID out, so it is checked here. EXPECT does not stop the loop, so the
        // whole list is still returned after a mismatch.
        EXPECT_EQ(objects[i].ID, static_cast<int>(i + 1)) << "order of creation";
        lines.push_back(Dump(objects[i]));
    }
    return lines;
}

}  // namespace selector::testing
