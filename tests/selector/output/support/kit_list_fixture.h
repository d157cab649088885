// The kit list's fixture: the pipework fixture with the kit list's texts, a system of every kind of
// kit and pipe run, an opener that records what it was asked to open, and the workbooks read back
// with openpyxl.
#pragma once

#include <string>
#include <vector>

#include "selector/output/office_tools.h"
#include "selector/output/support/printout_texts.h"
#include "selector/pipework/support/pipework_fixture.h"

namespace selector::testing {

// The texts of the kit list (UK and GERMANY alike), by number.
extern const std::vector<TNumberedText> kKitListTexts;

class KitListTest : public PipeworkTest {
protected:
    void SetUp() override;

    // The system of the advanced kit list: RE3 of two modules (joint kit QI-32DX1DZ), branch kits
    // labelled 1 and 2, header 5, HR box 6; pipe runs 3 (liquid 3, gas 5, 12 m), 4 (liquid 1, gas 3,
    // 3 m) and 7 (liquid 2, suction 4, discharge 6, 7 m). Returns its ID; it is the current system.
    int AddKitSystem();
    // The current system's rows of the kit list query, each "ItemType|details|Label|desc".
    std::vector<std::string> KitListRows();

    // The opener: every path asked for, and the answer it gives.
    std::vector<std::string> Opened;
    bool OpenAnswer = true;
};

// The lines of read_xlsx.py for the workbook (see there); a line "error|..." when it cannot be read.
std::vector<std::string> ReadWorkbook(const std::string& path);
// The lines of ReadWorkbook that begin with `prefix`.
std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace selector::testing
