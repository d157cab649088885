/*
 * Prepares the kit list tests and reads their results back, either from the main window's query or
 * from an exported workbook. SetUp writes the texts, copies some of them into the main window and
 * replaces the office host's opener with one that only records paths. AddKitSystem then writes a
 * system with its kits and pipe runs and leaves it current. KitListRows shows what the query holds
 * at that moment, while ReadWorkbook runs a Python script on a file and returns its output as
 * lines.
 */
#include "selector/output/support/kit_list_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "engine/components/query.h"
#include "engine/components/table.h"

namespace selector::testing {

const std::vector<TNumberedText> kKitListTexts = {
    {6, "Pipes"},           {7, "Branch Pipe Kits"},   {8, "Header Kits"},        {9, "HR Boxes"},
    {21, "Liquid"},         {22, "Suction"},           {23, "Gas"},               {24, "Discharge"},
    {28, "Main->Sub Pipe"}, {51, "Details"},           {52, "Length (m)"},        {53, "Branch Kits"},
    {54, "Pipe Runs"},      {55, "Header Kits"},       {56, "HR Boxes"},          {57, "Pairs and Triples"},
    {58, "Pipe Diameters"}, {59, "Total"},
};

void KitListTest::SetUp() {
    PipeworkTest::SetUp();
    // The texts have to be in the translate table before GetTranslatedText looks them up below.
    AddNumberedTexts(DataFolder(), kKitListTexts);
    // As the first showing reads them.
    for (int number : {23, 21, 24, 22, 6, 28, 9, 8, 7}) Main->FKitListTexts[number] = Main->GetTranslatedText(number);
    TOfficeHost& host = Main->OfficeHost();
    // OpenAnswer is read at each call, so a test can change it after SetUp; the path is recorded
    // even when the answer is false.
    host.Open = [this](const std::string& path) {
        Opened.push_back(path);
        return OpenAnswer;
    };
    // Passes the bytes through unchanged, so no conversion takes part in these tests.
    host.ToUtf8 = [](std::string_view text) { return std::string(text); };
}

int KitListTest::AddKitSystem() {
    const int system = AddRow("system", {{"systemName", std::string("Kits")},
                                         {"systemType", std::string("RE3")},
                                         {"CUModelNo", std::string("DT-24RE3")}});
    for (const auto& [label, kit] : {std::pair{"1", "QI-D20FL12Z"}, std::pair{"2", "QI-D11FL11D"}})
        AddRow("branchPipe", {{"Label", std::string(label)}, {"branchKit", std::string(kit)}, {"System", system}});
    AddRow("header", {{"System", system}, {"Label", std::string("5")}, {"kit", std::string("QI-D29NL12Z")},
                      {"headerSize", 4}});
    AddRow("HR", {{"system", system}, {"Label", std::string("6")}, {"model", std::string("QI-100NB1NH")}});
    AddRow("pipe", {{"label", std::string("3")}, {"liquid", 3}, {"gas", 5}, {"length", 12.0}, {"system", system}});
    AddRow("pipe", {{"label", std::string("4")}, {"liquid", 1}, {"gas", 3}, {"length", 3.0}, {"system", system}});
    // This run has suction and discharge where the two above have gas, so the list holds both
    // two-pipe and three-pipe runs.
    AddRow("pipe", {{"label", std::string("7")},
                    {"liquid", 2},
                    {"suction", 4},
                    {"discharge", 6},
                    {"length", 7.0},
                    {"system", system}});
    // Selected last, when all of its rows are in the tables.
    SelectSystem(system);
    return system;
}

std::vector<std::string> KitListTest::KitListRows() {
    std::vector<std::string> rows;
    kavori::TKAVORIQuery& query = *Main->qryKitlist;
    // A closed query gives an empty list, just as an open one without rows does.
    if (!query.Active()) return rows;
    const auto text = [&](const char* name) {
        const db::TField* field = query.FieldByName(name);
        // A null is spelled out so that it can be told from an empty text.
        return field->IsNull() ? std::string("null") : field->AsString();
    };
    // Starts from the first row wherever the cursor stood, and leaves it at the end.
    for (query.First(); !query.Eof(); query.Next())
        rows.push_back(text("ItemType") + "|" + text("details") + "|" + text("Label") + "|" + text("desc"));
    return rows;
}

std::vector<std::string> ReadWorkbook(const std::string& path) {
    // The script's output goes through a file beside the workbook, which is removed once it has
    // been read. Error messages land in the same file, so after a failure they follow the "error|"
    // line.
    const std::string out = path + ".txt";
    const std::string command =
        std::string(KO_OPENPYXL_PYTHON) + " " + KO_XLSX_READER + " '" + path + "' > '" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::remove(out.c_str());
    // The number is what std::system returned, which need not be the script's plain exit code.
    if (status != 0) lines.insert(lines.begin(), "error|" + std::to_string(status));
    return lines;
}

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    // rfind from position 0 matches only at the start of a line; an empty prefix keeps every line.
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

}  // namespace selector::testing
