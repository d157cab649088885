// The pipework fixture's rows: a small catalogue of our own (apart from the sample one, so that
// capacities and boundaries stay fixed), prices, texts and five systems with structures.
//
// The structures (IDs are the rows' numbers, named below):
//   S1  RE1B QO-8RE1HDD: units A, B, C on the root.
//   S2  RE3 O-16RE3: a unit, an 8-port QI-D29NL12Z header with units on ports 2 and 5, a unit.
//   S3  RV3 DT-34RV3: a sub-branch holding an HR box of 3 units; a QI-D64NL12Z header with an HR
//       box of one unit on port 1 and units on ports 2 and 3; an empty QI-D75NL12Z header.
//   Cyclic  RE3 O-10RE3: branch L1 on the root, L2 in L1; L1 placed again in L2 and L2 in itself.
//   B64 RV3 DT-48RV3: 64 units, 4 sub-branches each with 2 HR boxes of 4 units and a full 8-port
//       header (above the 40 units a system may have: for benchmarks and stress only).
#pragma once

#include <vector>

#include "data/generator/data_folder.h"

namespace selector::testing {

// The fixture's row numbers.
namespace fx {
enum System { S1 = 1, S2, S3, Cyclic, B64 };
// Root branches: S1's has parentBranch null, S2's 0.
enum Branch { S1Root = 1, S2Root, S3Root, S3Sub, CyclicRoot, CyclicL1, CyclicL2, B64Root, B64Sub1 };
enum HR { S3HR = 1, S3PortHR, B64HR1 };
enum Header { S2Header = 1, S3Header64, S3Header75, B64Header1 };
enum Unit { S1A = 1, S1B, S1C, S2First, S2Port2, S2Port5, S2Last, S3HR1, S3HR2, S3HR3, S3PortHRUnit, S3Port2, S3Port3,
            CyclicRootUnit, CyclicL2Unit, B64First };
// Placement rows (branchItems.ID).
enum Item {
    S1ItemA = 1, S1ItemB, S1ItemC,
    S2ItemFirst, S2ItemHeader, S2ItemLast, S2ItemPort2, S2ItemPort5,
    S3ItemSub, S3ItemHeader64, S3ItemHeader75, S3ItemHR, S3ItemHR1, S3ItemHR2, S3ItemHR3, S3ItemPortHR,
    S3ItemPortHRUnit, S3ItemPort2, S3ItemPort3,
    CyclicItemUnit, CyclicItemL1, CyclicItemL2, CyclicItemL2Unit, CyclicItemL1Again, CyclicItemL2InItself,
    B64FirstItem
};
}  // namespace fx

// Every table's rows of the fixture, for the generator.
std::vector<kodata::TDataRows> PipeworkRows();

}  // namespace selector::testing
