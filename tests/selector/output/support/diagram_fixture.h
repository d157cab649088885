// The diagram's fixture: the pipework fixture's Data folder with systems whose pipe network is
// written row by row (pipes, joints, units, HR boxes, headers), the refresh run on one of them, and
// the display list as text.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "selector/output/diagram.h"
#include "selector/pipework/support/pipework_fixture.h"

namespace selector::testing {

class DiagramTest : public PipeworkTest {
protected:
    // A system row of this type and outdoor model; its ID. More columns in `values`.
    int AddSystem(const std::string& type, const std::string& model, const TValues& values = {});
    // A pipe of the system ending at `child` of `childType` (0: none yet); `length` < 0: null.
    int AddPipe(int system, const std::string& label, double length, int childType = 0, int child = 0);
    // The pipe now ends at `child`.
    void SetPipeEnd(int pipe, int childType, int child);
    // A joint with its continuing and branch pipes.
    int AddJoint(int system, const std::string& label, int child1 = 0, int child2 = 0);
    void SetJoint(int joint, int child1, int child2);
    int AddUnit(int system, const std::string& model, const std::string& desc, const std::string& location,
                double height = 0);
    int AddHR(int system, const std::string& label, int child = 0);
    // A header of `size` ports; `ports[i]` the pipe on port i + 1 (0: free).
    int AddHeader(int system, const std::string& label, int size, const std::vector<int>& ports = {});
    // Pipes of the system (label and length each, ends not yet set), made in this order; their IDs.
    template <size_t N>
    std::array<int, N> AddPipes(int system, const std::pair<const char*, double> (&pipes)[N]) {
        std::array<int, N> ids{};
        for (size_t i = 0; i < N; ++i) ids[i] = AddPipe(system, pipes[i].first, pipes[i].second);
        return ids;
    }
    // A joint at the end of `pipe`, continuing into `child1` and branching into `child2`; its ID.
    int JointOn(int pipe, int system, const std::string& label, int child1, int child2);
    // A unit at the end of `pipe`; its ID.
    int UnitOn(int pipe, int system, const std::string& model, const std::string& desc,
               const std::string& location = "");

    // Makes the system current and refreshes its diagram and limits; the display list.
    const std::vector<TDrawObject>& Refresh(int system);

    // One object as text: type, geometry, hit rectangle, item, label and colour, then what it has
    // of alignment, model, location, picture, page fields and the outdoor pipework mark.
    static std::string Dump(const TDrawObject& object);
    // The list as text, checking that the IDs count from 1 in order.
    static std::vector<std::string> Dump(const std::vector<TDrawObject>& objects);
};

}  // namespace selector::testing
