// Structures written as data for the pipework tests: a tree of units, branches, HR boxes and
// headers that PipeworkTest::BuildSystem turns into a system's rows, random ones of them, and the
// hand-written golden files beside the tests.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace selector::testing {

// An item of a structure to build: a unit ('U', its model is Model or else its name), a branch
// ('B'), an HR box ('H', model Model or QI-100NB1NH) or a header ('P', kit Model or QI-D64NL12Z,
// Size ports) with its items; an item of a header has its port.
struct TItemShape {
    char Kind;
    std::string Name;
    std::vector<TItemShape> Items;
    int Port = 0;
    std::string Model;
    int Size = 8;
    TItemShape At(int port) const {
        TItemShape copy = *this;
        copy.Port = port;
        return copy;
    }
};
TItemShape U(std::string name, std::string model = "");
TItemShape B(std::string name, std::vector<TItemShape> items = {});
TItemShape H(std::string name, std::vector<TItemShape> items = {});
TItemShape P(std::string name, std::vector<TItemShape> items = {}, std::string kit = "", int size = 8);

// True when no unit lies below the item.
bool ShapeIsEmpty(const TItemShape& item);

// The hand-written file `name` of the golden folder beside the tests.
std::string ReadGolden(const std::string& name);

// Random structures of up to 3 levels below the root. By default units are named n1, n2 ... (no
// model of the catalogue), up to 40 of them; the options give them models, forbid HR boxes, and
// give headers kits and sizes (their items then take ports up to the size).
struct TRandomOptions {
    int MaxUnits = 40;
    std::vector<std::string> Models;
    bool HRs = true;
    std::vector<std::string> HeaderKits;
    std::vector<int> HeaderSizes;
};
class TRandomStructure {
public:
    explicit TRandomStructure(unsigned seed, TRandomOptions options = {}) : Rng(seed), Options(std::move(options)) {}

    std::vector<TItemShape> Make();

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(Rng); }
    std::string Name() { return "n" + std::to_string(++Names); }
    TItemShape Unit();
    // `ports`: the items are a header's with this many ports; 0 for a branch's or HR box's.
    std::vector<TItemShape> Items(int depth, int ports);

    std::mt19937 Rng;
    TRandomOptions Options;
    int Units = 0;
    int Limit = 0;
    int Names = 0;
};

}  // namespace selector::testing
