// Systems and unit selection on the pipework fixture: the series and the maximum of an outdoor
// model, units added up to it, the outdoor unit chosen, systems made, renamed and deleted, units
// deleted, the location edit and the refrigerant.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include "engine/components/query.h"
#include "engine/components/table.h"
#include "selector/pipework/support/pipework_fixture.h"
#include "selector/shell/globals.h"
#include "selector/shell/new_system_form.h"
#include "selector/support/program_steps.h"

namespace selector::testing {
namespace {

using TCellColour = TfrmMain::TCellColour;

// ---- Pure functions of the model code ------------------------------------------------------------

TEST(SystemSeries, BothOrdersOnTheCodesThatMatter) {
    struct TCase {
        const char* Model;
        const char* Stored;  // with the current type "RE3"
        const char* Chosen;
    };
    // "XYZ" and the empty code match no series. The first function then gives back the type passed
    // in, "RE3", while the second gives an empty string.
    const TCase cases[] = {
        {"O-8RV3", "RV3", "RV3"},          {"DT-20RE3", "RE3", "RE3"},        {"QO-8RE1HDD", "RE1B", "RE1B"},
        {"DT-20RT1EDL", "RT1B", "RT1B"},   {"QO-10RV1EDL", "RV1B", "RV1B"},   {"XYZ", "RE3", ""},
        {"", "RE3", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TfrmMain::SystemTypeOfModel(c.Model, "RE3"), c.Stored) << c.Model;
        EXPECT_EQ(TfrmMain::SeriesOfChosenModel(c.Model), c.Chosen) << c.Model;
    }
    // With an empty current type an unknown code stays without a type, which shows that the "RE3"
    // above came from the argument and is not a built-in default.
    EXPECT_EQ(TfrmMain::SystemTypeOfModel("XYZ", ""), "");
}

// The two orders of tests differ, yet give every outdoor model of the catalogue its own series.
TEST(SystemSeries, BothOrdersAgreeOnEveryOutdoorModel) {
    int models = 0;
    for (const kodata::TDataRows& table : PipeworkRows()) {
        if (table.Table != "kesmain") continue;
        // Columns are found by name, so the test does not depend on their order. The name must
        // exist in the table, or the index would lie one past the last column.
        const auto column = [&](const char* name) {
            return std::find(table.Columns.begin(), table.Columns.end(), name) - table.Columns.begin();
        };
        for (const auto& row : table.Rows) {
            const db::Variant& model = row[column("KesCUModelNo")];
            // The table also holds indoor products; a row with no outdoor model has nothing to
            // check.
            if (db::VarIsNull(model)) continue;
            const std::string code = db::VarToStr(model);
            const std::string series = db::VarToStr(row[column("systemType")]);
            // "none" is not a series of the catalogue, so a model that fell through the tests
            // would show up here as a mismatch and could not pass by way of its fallback.
            EXPECT_EQ(TfrmMain::SystemTypeOfModel(code, "none"), series) << code;
            EXPECT_EQ(TfrmMain::SeriesOfChosenModel(code), series) << code;
            ++models;
        }
    }
    // Without this count the test would pass even if the loops found no outdoor model at all.
    EXPECT_GT(models, 40);
}

TEST(SystemMaximum, ModelsAsWholeCodesWithCase) {
    struct TCase {
        const char* Model;
        std::optional<int> Max;
        bool WithoutSeries;
    };
    // Three outcomes are covered. A known size of a known series has its number; a known series
    // with an unlisted size, such as DT-50RE3, has no maximum; a code without a series has 40 and
    // the flag set. "o-8rv3" falls in the last group because case counts, although O-8RV3 gives
    // 13.
    const TCase cases[] = {
        {"O-5RE3", 8, false},       {"QO-5RE1HDD", 8, false},   {"O-8RV3", 13, false},      {"QO-8RE1HDD", 13, false},
        {"O-10RV3", 16, false},     {"QO-10RV1EDL", 16, false}, {"O-16RE3", 20, false},     {"DT-20RV3", 20, false},
        {"DT-16RT1EDL", 20, false}, {"DT-22RE3", 22, false},    {"DT-32RV3", 32, false},    {"DT-26RT1EDL", 32, false},
        {"DT-34RE3", 34, false},    {"DT-36RV3", 36, false},    {"DT-38RE3", 38, false},    {"DT-40RE3", 40, false},
        {"DT-48RV3", 40, false},    {"DT-28RT1EDL", std::nullopt, false}, {"QO-12RE1HDD", std::nullopt, false},
        {"DT-50RE3", std::nullopt, false}, {"XYZ-10", 40, true}, {"o-8rv3", 40, true}, {"", 40, true},
    };
    for (const TCase& c : cases) {
        const TfrmMain::TUnitLimit limit = TfrmMain::MaxUnitsOfModel(c.Model);
        EXPECT_EQ(limit.Max, c.Max) << c.Model;
        EXPECT_EQ(limit.WithoutSeries, c.WithoutSeries) << c.Model;
    }
}

// Every outdoor model of the catalogue: the catalogue's maxUnits column holds the same maximum.
TEST(SystemMaximum, AgreesWithTheCatalogue) {
    for (const kodata::TDataRows& table : PipeworkRows()) {
        if (table.Table != "kesmain") continue;
        const auto column = [&](const char* name) {
            return std::find(table.Columns.begin(), table.Columns.end(), name) - table.Columns.begin();
        };
        for (const auto& row : table.Rows) {
            const db::Variant& model = row[column("KesCUModelNo")];
            if (db::VarIsNull(model)) continue;
            const db::Variant& max = row[column("maxUnits")];
            // An empty maxUnits cell must match a model without a maximum. A filled one has to
            // hold an int64_t, because std::get throws for another type.
            const std::optional<int> expected =
                db::VarIsNull(max) ? std::nullopt : std::optional<int>(static_cast<int>(std::get<int64_t>(max)));
            EXPECT_EQ(TfrmMain::MaxUnitsOfModel(db::VarToStr(model)).Max, expected) << db::VarToStr(model);
        }
    }
}

TEST(OutdoorGridColours, ByTheSeriesInTheText) {
    struct TCase {
        const char* Text;
        bool Selected;
        TCellColour Colour;
    };
    // Selection wins over the series: O-8RV3 is red, but highlighted once selected. RE1 gives
    // black, RE3 and RT1 blue, both RV series red, and a text without a series, such as "12.5",
    // keeps the colour it has.
    const TCase cases[] = {
        {"O-8RE3", false, TCellColour::Blue},      {"QO-8RE1HDD", false, TCellColour::Black},
        {"DT-20RT1EDL", false, TCellColour::Blue}, {"O-8RV3", false, TCellColour::Red},
        {"QO-8RV1EDL", false, TCellColour::Red},   {"O-8RV3", true, TCellColour::Highlight},
        {"12.5", false, TCellColour::Keep},
    };
    for (const TCase& c : cases) EXPECT_EQ(TfrmMain::OutdoorCellColour(c.Text, c.Selected), c.Colour) << c.Text;
    // The values have blue in the high byte and red in the low one, as Windows colour values do,
    // so blue is 0xFF0000 and not 0x0000FF.
    EXPECT_EQ(TfrmMain::ColourValue(TCellColour::Blue), 0xFF0000u);
    EXPECT_EQ(TfrmMain::ColourValue(TCellColour::Red), 0x0000FFu);
    EXPECT_EQ(TfrmMain::ColourValue(TCellColour::Black), 0u);
}

// ---- The main window on the fixture --------------------------------------------------------------

class SystemsTest : public PipeworkTest {
protected:
    // The hooks are set after FormCreate, so its own statements are not recorded. The closing
    // Reset drops what selecting S1 recorded, and each test starts on S1 with empty logs and an
    // unmodified project.
    void SetUp() override {
        PipeworkTest::SetUp();
        AddTexts();
        // Creation makes the program folder current; the scratch folder goes after the test.
        WorkingFolder = std::filesystem::current_path();
        Main->FormCreate();
        Main->FLoading = false;
        // Pending steps go into the same list as the steps recognised from SQL, so a test can
        // check one order across both.
        Main->OnPendingStep = [this](const std::string& step) { Steps.push_back(step); };
        // The pipe rows' generation, the recalculation, the charge, the outdoor candidates, the
        // summary's rebuild, the kit list's query and the diagram's refresh are told by their first
        // statements, the main-sub height difference by its read of the system row (which the
        // outdoor unit's objects make too).
        Main->OnSQL = [this](const std::string& sql) {
            // The full statement is kept for tests that compare SQL itself; the calls below reduce
            // it to step names. Both lists grow in the order of execution.
            SQL.push_back(sql);
            RecordStep(Steps, sql, *Main,
                       {"GeneratePipeRows", "RecalculateSystemPipework", "BuildProjectSummary", "RefreshDiagramAndLimits",
                        "BuildKitListQuery", "ReopenRefrigerantQuery", "FilterOutdoorCandidates"});
            // The system's ID is whatever follows this text: "SELECT * FROM system WHERE ID=2" is
            // recorded as "ShowMainSubHeightDifference 2". The rfind from position 0 accepts the
            // text only at the start of the statement.
            const std::string systemRow = "SELECT * FROM system WHERE ID=";
            if (sql.rfind(systemRow, 0) == 0)
                Steps.push_back("ShowMainSubHeightDifference " + sql.substr(systemRow.size()));
        };
        Main->OnExpandUnitGrid = [this] { ++Expansions; };
        // The name dialog gets a view of its own, so its caption, texts and focus do not mix with
        // those of the main window. Main receives a plain pointer, and the fixture keeps the
        // ownership.
        NameForm = std::make_unique<TfrmNewSystem>(*Main, NameView);
        Main->frmNewSystem = NameForm.get();
        SelectSystem(fx::S1);
        Reset();
    }
    void TearDown() override {
        // The dialog was built on *Main, so it goes before the base class tears down its part.
        NameForm.reset();
        std::filesystem::current_path(WorkingFolder);
        PipeworkTest::TearDown();
    }

    // The messages and texts of the systems' commands; a message shows its parameters as given.
    void AddTexts() {
        // The texts are written through a separate table object, not through the main window's
        // datasets.
        kavori::TKAVORITable translate(nullptr);
        translate.SetDatabaseName(DataFolder());
        translate.SetTableName("translate");
        translate.Open();
        const auto add = [&](const char* form, const char* type, int number, const std::string& text) {
            translate.Append();
            // The "other" texts belong to no form; their FormName is left unset.
            if (form) translate.FieldByName("FormName")->SetAsString(form);
            translate.FieldByName("ItemType")->SetAsString(type);
            translate.FieldByName("ItemName")->SetAsString(std::to_string(number));
            translate.FieldByName("Country")->SetAsString("UK");
            translate.FieldByName("ReplaceText")->SetAsString(text);
            translate.Post();
        };
        // A plain message has its own number as its text, so "M24" in an expectation means message
        // 24, whatever its wording in the product.
        for (int number : {14, 16, 17, 22, 23, 24, 26}) add("frmMain", "MessageDlg", number, "M" + std::to_string(number));
        // The placeholders are replaced while the byte 0xAC passes through unchanged. For 13 units
        // of O-8RV3 the test expects CUMODEL=O-8RV3, that byte, then MAXUNITS=13.
        add("frmMain", "MessageDlg", 15, "CUMODEL=%CUMODEL%\xAC" "MAXUNITS=%MAXUNITS%");
        add("frmMain", "MessageDlg", 25, "Delete %SYSTEMNAME%?");
        add(nullptr, "other", 1, "New System");
        add(nullptr, "other", 2, "Rename System");
        add(nullptr, "other", 3, "Unknown");
        add(nullptr, "other", 30, "System");
    }
    // Type, number and country together pick one of the "other" rows that AddTexts made, so
    // AddTexts must have run first.
    void SetText(int number, const std::string& text) {
        SetRow("translate", "ItemType;ItemName;Country", {std::string("other"), std::to_string(number), std::string("UK")},
               {{"ReplaceText", text}});
    }

    // Clears what the checks read, so that they see only what comes after. The selected row, the
    // queued message answers, the dialog's OnShowModal and FTreeChanged are left as they are; a
    // test that depends on one of them has to set it itself.
    void Reset() {
        View.Messages.clear();
        View.Calls.clear();
        Steps.clear();
        SQL.clear();
        Expansions = 0;
        Main->FModified = false;
    }
    void SelectSystem(int id) {
        // The refresh lets the dataset find rows written by other table objects, such as those of
        // MakeSystem. A failed ASSERT leaves only this helper, and the calling test goes on with
        // the row that was current.
        Main->dbiSystem->Refresh();
        ASSERT_TRUE(Main->dbiSystem->Locate("ID", {db::Variant(int64_t{id})}, 0)) << id;
    }
    void SelectIndoor(const std::string& model) {
        ASSERT_TRUE(Main->qryIndoorProducts->Locate("KesFCModelNo", {db::Variant(model)}, 0)) << model;
    }
    // The model chosen among every outdoor product, whatever the candidates' filter offers.
    void SelectOutdoor(const std::string& model) {
        // The filter is not switched on again here, so the chosen row stays reachable for the
        // command that follows.
        Main->qryOutdoorProducts->SetFiltered(false);
        ASSERT_TRUE(Main->qryOutdoorProducts->Locate("KesCUModelNo", {db::Variant(model)}, 0)) << model;
    }
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& message : View.Messages) texts.push_back(message.Text);
        return texts;
    }

    // A system of `model` with `units` units of QH-25KR on its root branch; its ID.
    int MakeSystem(const std::string& name, const std::string& model, const std::string& type, int units) {
        kavori::TKAVORITable system(nullptr), unit(nullptr), branch(nullptr), items(nullptr);
        // Inside this loop `name` is the table's name and hides the parameter, which is the
        // system's name again below it.
        for (auto [table, name] : {std::pair{&system, "system"}, {&unit, "unit"}, {&branch, "branch"},
                                   {&items, "branchItems"}}) {
            table->SetDatabaseName(DataFolder());
            table->SetTableName(name);
            table->Open();
        }
        system.Append();
        system.FieldByName("systemName")->SetAsString(name);
        system.FieldByName("CUModelNo")->SetAsString(model);
        // An empty type leaves the field unset, which the refrigerant and no-series tests use for
        // a system whose type is not known.
        if (!type.empty()) system.FieldByName("systemType")->SetAsString(type);
        system.Post();
        const int64_t id = system.FieldByName("ID")->AsInteger();
        // With 0 units not even a root branch is made. That is the starting point for testing that
        // the first added unit creates the root.
        if (units > 0) {
            branch.Append();
            branch.FieldByName("System")->SetAsInteger(id);
            branch.FieldByName("Name")->SetAsString("Main");
            branch.Post();
            // The branch is posted before its ID is read, because every placement row below refers
            // to it. Its parentBranch stays unset, as for S1's root.
            const int64_t root = branch.FieldByName("ID")->AsInteger();
            for (int i = 1; i <= units; ++i) {
                unit.Append();
                unit.FieldByName("unit")->SetAsString("QH-25KR");
                unit.FieldByName("system")->SetAsInteger(id);
                unit.FieldByName("location")->SetAsString("Room");
                unit.Post();
                items.Append();
                items.FieldByName("Branch")->SetAsInteger(root);
                // ItemType 1 makes ItemID the ID of a unit, which is also how Placements finds
                // these rows. Ord counts from 1 along the branch.
                items.FieldByName("ItemType")->SetAsInteger(1);
                items.FieldByName("ItemID")->SetAsInteger(unit.FieldByName("ID")->AsInteger());
                items.FieldByName("Ord")->SetAsInteger(i);
                items.Post();
            }
        }
        return static_cast<int>(id);
    }
    // Rows of `table` whose `column` is `value`.
    int CountWhere(const std::string& table, const std::string& column, int value) {
        // COUNT(*) yields one row even when nothing matches, so the field can be read without
        // testing for the end of the query.
        auto query = Main->NewQuery({"SELECT COUNT(*) AS n FROM " + table + " WHERE " + column + "=" + std::to_string(value)});
        query->Open();
        return static_cast<int>(query->FieldByName("n")->AsInteger());
    }
    // The placement rows of a unit: "Branch|Ord" each.
    std::vector<std::string> Placements(int unitID) {
        // The rows come in no stated order. That is enough for the callers, which expect a unit to
        // have one placement or none.
        auto query = Main->NewQuery({"SELECT Branch, Ord FROM branchItems WHERE ItemType=1 AND ItemID=" + std::to_string(unitID)});
        query->Open();
        std::vector<std::string> rows;
        for (query->First(); !query->Eof(); query->Next())
            rows.push_back(query->FieldByName("Branch")->AsString() + "|" + query->FieldByName("Ord")->AsString());
        return rows;
    }
    std::vector<int> UnitIDs(int systemID) {
        // The order by ID matters to callers that index the result: after a second unit is added,
        // element 0 is the older one and element 1 the new one.
        auto query = Main->NewQuery({"SELECT ID FROM unit WHERE system=" + std::to_string(systemID) + " ORDER BY ID"});
        query->Open();
        std::vector<int> ids;
        for (query->First(); !query->Eof(); query->Next()) ids.push_back(static_cast<int>(query->FieldByName("ID")->AsInteger()));
        return ids;
    }
    // The whole text must match: "RecalculateSystemPipework" alone does not find the step
    // "RecalculateSystemPipework recalculating".
    bool HasStep(const std::string& step) const { return std::count(Steps.begin(), Steps.end(), step) > 0; }

    std::filesystem::path WorkingFolder;
    // Declared before NameForm, which is built on it, so that the view outlives the form.
    TScriptedView NameView;
    std::unique_ptr<TfrmNewSystem> NameForm;
    std::vector<std::string> Steps;
    int Expansions = 0;
};

// ---- Adding units ----------------------------------------------------------------------------------

TEST_F(SystemsTest, AddUnitStopsAtTheModelsMaximum) {
    // O-8RV3 may have 13 units. Starting from 12, the first add is accepted and reaches the
    // maximum, and only the second one is refused.
    const int id = MakeSystem("Full", "O-8RV3", "RV3", 12);
    SelectSystem(id);
    SelectIndoor("QH-25KR");
    Main->AddUnitToSystem();
    EXPECT_TRUE(View.Messages.empty());
    EXPECT_EQ(Main->SystemUnitCount(id), 13);

    // Counted after the accepted add, so the comparison below concerns the refused one alone.
    // Reset also clears the modified flag that the accepted add has set.
    const size_t items = TableRows("branchItems").size();
    Reset();
    Main->AddUnitToSystem();
    ASSERT_EQ(View.Messages.size(), 1u);
    EXPECT_EQ(View.Messages[0].Text, "CUMODEL=O-8RV3\xAC" "MAXUNITS=13");
    EXPECT_EQ(View.Messages[0].Type, mtWarning);
    EXPECT_EQ(Main->SystemUnitCount(id), 13);
    EXPECT_EQ(TableRows("branchItems").size(), items);
    EXPECT_FALSE(Main->FModified);
    // The refused path has to put the cursor back as well.
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

TEST_F(SystemsTest, AddUnitToAModelWithoutSeriesStopsAt40WithItsOwnMessage) {
    // XYZ-10 has no series, so its maximum is the general 40 and the refusal is message 14, not
    // message 15 with the model and its number.
    const int id = MakeSystem("Odd", "XYZ-10", "", 40);
    SelectSystem(id);
    SelectIndoor("QH-25KR");
    Main->AddUnitToSystem();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"M14"});
    EXPECT_EQ(Main->SystemUnitCount(id), 40);
}

TEST_F(SystemsTest, AddUnitWithoutSystemShowsMessage16) {
    // The rows are deleted behind the dataset's back, so it must be refreshed to see that no
    // system is current. The unit rows stay, and their number then shows whether an add got
    // through.
    Main->NewQuery({"DELETE FROM system"})->ExecSQL();
    Main->dbiSystem->Refresh();
    const size_t units = TableRows("unit").size();
    SelectIndoor("QH-25KR");
    Main->AddUnitToSystem();
    ASSERT_EQ(MessageTexts(), std::vector<std::string>{"M16"});
    EXPECT_EQ(View.Messages[0].Type, mtError);
    EXPECT_EQ(TableRows("unit").size(), units);
}

TEST_F(SystemsTest, FirstUnitMakesTheRootAndTheNextGoesBeforeIt) {
    SetRow("kesmain", "KesFCModelNo;country", {std::string("QH-25KR"), std::string("UK")}, {{"TradeFCPrice", 1234.5649}});
    // The query is reopened so that it reads the price just written.
    Main->qryIndoorProducts->Close();
    Main->qryIndoorProducts->Open();
    const int id = MakeSystem("Empty", "O-8RE3", "RE3", 0);
    SelectSystem(id);
    SelectIndoor("QH-25KR");
    Main->AddUnitToSystem();
    const std::vector<int> first = UnitIDs(id);
    ASSERT_EQ(first.size(), 1u);
    const int unit = first[0];
    EXPECT_EQ(RowValue("unit", unit, "unit"), "QH-25KR");
    // With no unit to take a location from, the new one gets text 3, "Unknown".
    EXPECT_EQ(RowValue("unit", unit, "location"), "Unknown");
    EXPECT_EQ(RowValue("unit", unit, "height"), "0");
    // The expected price is counted in ten-thousandths: 1234.5649 is 12345649, which RoundTo2
    // rounds before the division by 10000. Using the same function keeps the test in step with its
    // rounding.
    EXPECT_DOUBLE_EQ(std::stod(RowValue("unit", unit, "price")), static_cast<double>(RoundTo2(12345649)) / 10000.0);
    auto root = Main->NewQuery({"SELECT * FROM branch WHERE System=" + std::to_string(id)});
    root->Open();
    ASSERT_EQ(root->GetRecordCount(), 1);
    const std::string rootID = root->FieldByName("ID")->AsString();
    EXPECT_EQ(root->FieldByName("Name")->AsString(), "Main");
    EXPECT_TRUE(root->FieldByName("parentBranch")->IsNull());
    EXPECT_EQ(Placements(unit), std::vector<std::string>{rootID + "|1"});
    EXPECT_EQ(RowValue("system", id, "buildPipework"), "True");
    EXPECT_TRUE(Main->FModified);
    EXPECT_TRUE(Main->FTreeChanged);
    EXPECT_EQ(Expansions, 1);

    // The current unit's location goes to the next unit, which comes first on the root.
    Main->dbiUnits->Edit();
    Main->dbiUnits->FieldByName("location")->SetAsString("Loft");
    Main->dbiUnits->Post();
    Main->AddUnitToSystem();
    const std::vector<int> both = UnitIDs(id);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(RowValue("unit", both[1], "location"), "Loft");
    // The new unit takes place 1 and the older one moves from 1 to 2, so adding a unit renumbers
    // the placements already on the root.
    EXPECT_EQ(Placements(both[1]), std::vector<std::string>{rootID + "|1"});
    EXPECT_EQ(Placements(both[0]), std::vector<std::string>{rootID + "|2"});
}

// ---- The outdoor unit --------------------------------------------------------------------------------

TEST_F(SystemsTest, AnotherSeriesIsAskedAndNoChangesNothing) {
    SelectSystem(fx::S2);
    const auto items = TableRows("branchItems");
    // S2 has an RE3 model and this one is RV3; the change of series is what brings up the
    // question.
    SelectOutdoor("O-8RV3");
    View.MessageAnswers = {mrNo};
    Main->SelectOutdoorUnit();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"M17"});
    EXPECT_EQ(View.Messages[0].Buttons, mbYes | mbNo);
    EXPECT_EQ(RowValue("system", fx::S2, "CUModelNo"), "O-16RE3");
    EXPECT_EQ(RowValue("system", fx::S2, "systemType"), "RE3");
    EXPECT_EQ(TableRows("branchItems"), items);
    // After No, neither a generation nor a recalculation may have started, even if it would leave
    // the rows as they were.
    EXPECT_TRUE(Steps.empty());
    EXPECT_FALSE(Main->FModified);
}

TEST_F(SystemsTest, YesRebuildsTheStructureWithEveryUnitUnderANewRoot) {
    SetRow("kesmain", "KesCUModelNo;country", {std::string("O-8RV3"), std::string("UK")}, {{"TradeCUPrice", 2000.126}});
    Main->qryOutdoorProducts->Close();
    Main->qryOutdoorProducts->Open();
    // A pipe and a branch joint of the system go with its structure.
    for (const char* table : {"pipe", "branchPipe"}) {
        kavori::TKAVORITable component(nullptr);
        component.SetDatabaseName(DataFolder());
        component.SetTableName(table);
        component.Open();
        component.Append();
        component.FieldByName("system")->SetAsInteger(fx::S2);
        component.Post();
    }
    SelectSystem(fx::S2);
    SelectOutdoor("O-8RV3");
    View.MessageAnswers = {mrYes};
    Main->SelectOutdoorUnit();
    EXPECT_EQ(RowValue("system", fx::S2, "CUModelNo"), "O-8RV3");
    EXPECT_EQ(RowValue("system", fx::S2, "systemType"), "RV3");
    // 2000.126 is 20001260 in ten-thousandths, rounded by the same function as the price of a
    // unit.
    EXPECT_DOUBLE_EQ(std::stod(RowValue("system", fx::S2, "CUPrice")), static_cast<double>(RoundTo2(20001260)) / 10000.0);
    // No HR box or header is left; the pipe and joint rows are the ones generated for the new root.
    for (const char* table : {"HR", "header"}) EXPECT_EQ(CountWhere(table, "system", fx::S2), 0) << table;
    auto root = Main->NewQuery({"SELECT ID, parentBranch FROM branch WHERE system=" + std::to_string(fx::S2)});
    root->Open();
    ASSERT_EQ(root->GetRecordCount(), 1);
    const std::string rootID = root->FieldByName("ID")->AsString();
    // The four units are numbered 1 to 4 in this order, which is also the order of their IDs.
    // Those from header ports 2 and 5 become places 2 and 3, between the units that stood before
    // and after the header.
    int ord = 0;
    for (int unit : {fx::S2First, fx::S2Port2, fx::S2Port5, fx::S2Last})
        EXPECT_EQ(Placements(unit), std::vector<std::string>{rootID + "|" + std::to_string(++ord)}) << unit;
    // Together with the four placements above, a total of 4 means that the new root holds nothing
    // else.
    EXPECT_EQ(CountWhere("branchItems", "Branch", std::stoi(rootID)), 4);
    // No placement row of the old structure is left.
    EXPECT_EQ(CountWhere("branchItems", "Header", fx::S2Header), 0);

    const std::vector<std::string> order = {"GeneratePipeRows", "RecalculateSystemPipework recalculating",
                                            "ReopenRefrigerantQuery", "BuildKitListQuery",
                                            "RefreshDiagramAndLimits",
                                            "ShowMainSubHeightDifference " + std::to_string(fx::S2)};
    auto at = Steps.begin();
    for (const std::string& step : order) {
        // Each search starts at the step found before it, so the listed steps must come in this
        // order while others may stand between them. The ASSERT stops the test before a search
        // could go on from the end.
        at = std::find(at, Steps.end(), step);
        ASSERT_NE(at, Steps.end()) << step;
    }
    EXPECT_FALSE(Main->FTreeChanged) << "the tree was rebuilt";
    EXPECT_FALSE(View.Visible.at("panelPipeProp")) << "the property panels are hidden";
    EXPECT_TRUE(Main->FModified);
    EXPECT_EQ(Screen.Cursor(), TCursor::crDefault);
}

// A unit under an HR box and one on a header port had their old placement rows kept beside the
// new ones.
TEST_F(SystemsTest, ChangeOfSeriesLeavesEachUnitOnePlacement) {
    SelectSystem(fx::S3);
    // S3 is an RV3 system, so an RE3 model forces the rebuild. Its units lie in a sub-branch's HR
    // box, in an HR box on a port and directly on ports, so each kind of old placement has to
    // disappear.
    SelectOutdoor("O-8RE3");
    View.MessageAnswers = {mrYes};
    Main->SelectOutdoorUnit();
    auto root = Main->NewQuery({"SELECT ID FROM branch WHERE system=" + std::to_string(fx::S3)});
    root->Open();
    ASSERT_EQ(root->GetRecordCount(), 1);
    const std::string rootID = root->FieldByName("ID")->AsString();
    for (int unit : UnitIDs(fx::S3)) {
        const std::vector<std::string> rows = Placements(unit);
        ASSERT_EQ(rows.size(), 1u) << unit;
        // The part before the bar is the branch: "9|2" is place 2 on branch 9. The place itself is
        // not checked here.
        EXPECT_EQ(rows[0].substr(0, rows[0].find('|')), rootID) << unit;
    }
    EXPECT_EQ(CountWhere("branchItems", "HR", fx::S3HR), 0);
    EXPECT_EQ(CountWhere("branchItems", "HR", fx::S3PortHR), 0);
}

TEST_F(SystemsTest, SameSeriesAsksNothingAndRegeneratesByType) {
    struct TCase {
        int System;
        const char* Model;
        bool Generates;
    };
    // Both changes stay within a series, RE3 for S2 and RE1B for S1, so no question is expected.
    // They differ in the pipe rows, which are generated for RE3 but not for RE1B.
    const TCase cases[] = {{fx::S2, "O-10RE3", true}, {fx::S1, "QO-10RE1HDD", false}};
    for (const TCase& c : cases) {
        SelectSystem(c.System);
        // The placements stay as they were; the generation only marks which items are empty.
        const auto placements = [this] {
            std::vector<TRecord> rows = TableRecords("branchItems");
            for (TRecord& row : rows) row.erase("isEmpty");
            return rows;
        };
        const auto items = placements();
        Reset();
        SelectOutdoor(c.Model);
        Main->SelectOutdoorUnit();
        EXPECT_TRUE(View.Messages.empty()) << c.Model;
        EXPECT_EQ(RowValue("system", c.System, "CUModelNo"), c.Model);
        EXPECT_EQ(HasStep("GeneratePipeRows"), c.Generates) << c.Model;
        // The recalculation and the refresh run for both types, even where no pipe rows are
        // generated.
        EXPECT_TRUE(HasStep("RecalculateSystemPipework recalculating")) << c.Model;
        EXPECT_TRUE(HasStep("RefreshDiagramAndLimits")) << c.Model;
        EXPECT_EQ(placements(), items) << c.Model;
    }
}

TEST_F(SystemsTest, ModelChangeSetsTheTypeAndPostsOnlyItsOwnEdit) {
    SelectSystem(fx::S1);
    Main->dbiSystem->Edit();
    Main->dbiSystem->FieldByName("CUModelNo")->SetAsString("DT-20RT1EDL");
    // The edit was opened by the caller, so the handler may fill in systemType but must leave the
    // dataset in dsEdit for the caller to post.
    Main->dbiSystemCUModelNoChange();
    EXPECT_EQ(Main->dbiSystem->State(), db::dsEdit);
    EXPECT_EQ(Main->dbiSystem->FieldByName("systemType")->AsString(), "RT1B");
    Main->dbiSystem->Post();
    // This time no edit is open. The handler has to end an edit it opens itself, so the dataset
    // must be back in dsBrowse.
    Main->dbiSystemCUModelNoChange();
    EXPECT_EQ(Main->dbiSystem->State(), db::dsBrowse);
    EXPECT_EQ(RowValue("system", fx::S1, "systemType"), "RT1B");
}

// ---- Systems ----------------------------------------------------------------------------------------

TEST_F(SystemsTest, NewSystemNamesFromText30) {
    struct TCase {
        std::string Stem;
        std::vector<std::string> Present;
        std::string Expected;
    };
    // The number is the lowest free one: with 1 and 3 taken it is 2. The last stem has a byte
    // above 127 and an apostrophe, so the name must survive both the text lookup and the quoting
    // in SQL.
    const std::vector<TCase> cases = {
        {"System", {}, "System 1"},
        {"System", {"System 1", "System 3"}, "System 2"},
        {"Syst\xE8me d'air", {"Syst\xE8me d'air 1"}, "Syst\xE8me d'air 2"},
    };
    for (const TCase& c : cases) {
        SetText(30, c.Stem);
        Main->tbTranslate->Close();
        // Systems left by an earlier case with the same stem would shift the numbers, so they are
        // removed and only the names in Present count.
        Main->NewQuery({"DELETE FROM system WHERE systemName LIKE " + QuotedValue(c.Stem + "%")})->ExecSQL();
        for (const std::string& name : c.Present) MakeSystem(name, "O-8RE3", "RE3", 0);
        Main->dbiSystem->Refresh();
        Reset();
        // The callback plays the user while the dialog is shown. Pressing OK without typing
        // accepts the proposed name, which is checked in the dialog and then in the row.
        NameView.OnShowModal = [this] { NameForm->btnOKClick(); };
        Main->NewSystem();
        EXPECT_EQ(NameView.Caption, "New System");
        EXPECT_EQ(NameView.Texts["dbedSystemName"], c.Expected);
        EXPECT_EQ(Main->dbiSystem->FieldByName("systemName")->AsString(), c.Expected);
        EXPECT_EQ(Main->dbiSystem->State(), db::dsBrowse);
        EXPECT_FALSE(Main->IsSystemNameFree(c.Expected)) << "posted";
        EXPECT_TRUE(Main->FModified);
    }
}

TEST_F(SystemsTest, NewSystemCancelAppendsNothing) {
    const size_t systems = TableRows("system").size();
    NameView.OnShowModal = [this] { NameForm->btnCancelClick(); };
    Main->NewSystem();
    EXPECT_EQ(TableRows("system").size(), systems);
    // Equal row counts would not reveal an append that is still open; the browse state does.
    EXPECT_EQ(Main->dbiSystem->State(), db::dsBrowse);
    EXPECT_FALSE(Main->FModified);
}

TEST_F(SystemsTest, RenameOkPostsAndCancelRestores) {
    SelectSystem(fx::S2);
    NameView.OnShowModal = [this] {
        NameView.Type("dbedSystemName", "Plant room");
        NameForm->btnCancelClick();
    };
    Main->RenameSystem();
    EXPECT_EQ(NameView.Caption, "Rename System");
    EXPECT_EQ(RowValue("system", fx::S2, "systemName"), "S2");
    // The name is checked twice, in the stored row and in the window's own dataset, so a typed
    // name that was merely left unposted would be noticed.
    EXPECT_EQ(Main->dbiSystem->FieldByName("systemName")->AsString(), "S2");
    EXPECT_FALSE(Main->FModified);

    NameView.OnShowModal = [this] {
        NameView.Type("dbedSystemName", "Plant room");
        NameForm->btnOKClick();
    };
    Main->RenameSystem();
    EXPECT_EQ(RowValue("system", fx::S2, "systemName"), "Plant room");
    EXPECT_TRUE(Main->FModified);
}

TEST_F(SystemsTest, NameTestsTakeAQuote) {
    MakeSystem("Bob's", "O-8RE3", "RE3", 0);
    EXPECT_FALSE(Main->IsSystemNameFree("Bob's"));
    EXPECT_TRUE(Main->IsSystemNameFree("Ann's"));
    EXPECT_TRUE(Main->IsWiringSystemNameFree("Ann's"));
    // The apostrophe is doubled inside the SQL literal: Ann's becomes 'Ann''s'. The wiring name
    // test must come last, because only the latest statement is compared.
    EXPECT_EQ(SQL.back(), "SELECT * FROM wiringSystem WHERE wiringSystemName='Ann''s'");
}

TEST_F(SystemsTest, TheOnlySystemIsKept) {
    Main->NewQuery({"DELETE FROM system WHERE ID<>" + std::to_string(fx::S1)})->ExecSQL();
    SelectSystem(fx::S1);
    Main->DeleteSystem();
    // No answer is queued, because the command is expected to stop at message 24 without asking
    // whether to delete.
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"M24"});
    EXPECT_EQ(View.Messages[0].Type, mtInformation);
    EXPECT_EQ(RowValue("system", fx::S1, "systemName"), "S1");
    // The summary is rebuilt although nothing was deleted; the refused and the failing delete
    // below expect the same.
    EXPECT_TRUE(HasStep("BuildProjectSummary"));
}

TEST_F(SystemsTest, DeleteSystemNoKeepsEverything) {
    SelectSystem(fx::S3);
    std::map<std::string, std::vector<std::string>> before;
    // Whole tables are compared, not just the rows of S3, so a change to another system would show
    // up too.
    for (const char* table : {"system", "unit", "branch", "branchItems", "HR", "header"}) before[table] = TableRows(table);
    View.MessageAnswers = {mrNo};
    Main->DeleteSystem();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete S3?"});
    for (const auto& [table, rows] : before) EXPECT_EQ(TableRows(table), rows) << table;
    EXPECT_FALSE(Main->FModified);
    EXPECT_TRUE(HasStep("BuildProjectSummary"));
}

// Nothing of a deleted system is left in the project's tables; another system keeps all its rows.
TEST_F(SystemsTest, DeleteSystemTakesItsDependants) {
    // S1 is the control: its units and the placement of its first unit are noted before the delete
    // and must be the same afterwards.
    const auto s1Items = Placements(fx::S1A);
    const auto s1Units = UnitIDs(fx::S1);
    SelectSystem(fx::S3);
    View.MessageAnswers = {mrYes};
    Main->DeleteSystem();
    EXPECT_EQ(RowValue("system", fx::S3, "ID"), "<no row>");
    for (const auto& [table, column] : std::vector<std::pair<const char*, const char*>>{
             {"unit", "system"}, {"branch", "System"}, {"HR", "system"}, {"header", "System"}, {"pipe", "system"},
             {"branchPipe", "system"}})
        EXPECT_EQ(CountWhere(table, column, fx::S3), 0) << table;
    // A placement row names its container in the Branch, HR or Header column, so each of the three
    // is checked. Looking at one column only would miss rows left behind by the other kinds.
    for (int branch : {fx::S3Root, fx::S3Sub}) EXPECT_EQ(CountWhere("branchItems", "Branch", branch), 0);
    for (int hr : {fx::S3HR, fx::S3PortHR}) EXPECT_EQ(CountWhere("branchItems", "HR", hr), 0);
    for (int header : {fx::S3Header64, fx::S3Header75}) EXPECT_EQ(CountWhere("branchItems", "Header", header), 0);
    // The loop relies on the enum listing the units of S3 without a gap, 8 to 13. A unit inserted
    // between them would be taken for one of S3's.
    for (int unit = fx::S3HR1; unit <= fx::S3Port3; ++unit) EXPECT_TRUE(Placements(unit).empty()) << unit;
    EXPECT_EQ(UnitIDs(fx::S1), s1Units);
    EXPECT_EQ(Placements(fx::S1A), s1Items);
    EXPECT_TRUE(Main->FModified);
    EXPECT_TRUE(HasStep("BuildProjectSummary"));
    // The deleted system must not remain the current one, or the next command would work on a row
    // that is gone.
    EXPECT_NE(Main->CurrentSystemID(), fx::S3);
}

// A delete that fails keeps the system row with message 26, and Delete again finishes the job.
TEST_F(SystemsTest, AFailingDeleteKeepsTheSystem) {
    SelectSystem(fx::S2);
    // This replaces the hook of SetUp, so of the steps only the summary's rebuild is still
    // recorded in this test.
    Main->OnSQL = [this](const std::string& sql) {
        SQL.push_back(sql);
        // The exception stands in for a database error in the middle of the delete, when other
        // dependent rows may already be gone.
        if (sql.rfind("DELETE FROM header", 0) == 0) throw std::runtime_error("disk full");
        RecordStep(Steps, sql, *Main, {"BuildProjectSummary"});
    };
    View.MessageAnswers = {mrYes};
    Main->DeleteSystem();
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Delete S2?", "M26"}));
    EXPECT_EQ(View.Messages[1].Type, mtError);
    // The system row has to outlast its dependants: only while it exists can the user select the
    // system and delete it again, as is done below.
    EXPECT_EQ(RowValue("system", fx::S2, "systemName"), "S2");
    EXPECT_FALSE(Main->FModified);
    EXPECT_TRUE(HasStep("BuildProjectSummary"));

    // The new hook no longer throws, so the second delete runs through to the end. The header and
    // its placements are then checked, because the first attempt failed at that table.
    Main->OnSQL = [this](const std::string& sql) { SQL.push_back(sql); };
    SelectSystem(fx::S2);
    View.MessageAnswers = {mrYes};
    Main->DeleteSystem();
    EXPECT_EQ(RowValue("system", fx::S2, "ID"), "<no row>");
    EXPECT_EQ(CountWhere("header", "System", fx::S2), 0);
    EXPECT_EQ(CountWhere("branchItems", "Header", fx::S2Header), 0);
}

// ---- Units of the grid -------------------------------------------------------------------------------

TEST_F(SystemsTest, DeleteUnitAsksThenRefreshesWhateverTheAnswer) {
    // The order matters: No leaves unit B in place, so that the same unit can be deleted in the
    // second round.
    for (int answer : {mrNo, mrYes}) {
        SelectSystem(fx::S1);
        ASSERT_TRUE(Main->dbiUnits->Locate("ID", {db::Variant(int64_t{fx::S1B})}, 0));
        Reset();
        View.MessageAnswers = {answer};
        Main->Delete1Click();
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{"M22"});
        EXPECT_EQ(View.Messages[0].Type, mtConfirmation);
        const bool gone = answer == mrYes;
        EXPECT_EQ(RowValue("unit", fx::S1B, "ID") == "<no row>", gone);
        EXPECT_EQ(Placements(fx::S1B).empty(), gone);
        // The neighbour on the same branch keeps its placement, whichever answer is given.
        EXPECT_EQ(Placements(fx::S1A).size(), 1u);
        for (const char* step : {"GeneratePipeRows", "RecalculateSystemPipework recalculating", "BuildKitListQuery",
                                 "RefreshDiagramAndLimits"})
            EXPECT_TRUE(HasStep(step)) << step << " " << answer;
        EXPECT_FALSE(Main->FDiagramChanged) << "the refresh drew the change";
        // The project counts as modified after No as well.
        EXPECT_TRUE(Main->FModified);
        // This binds only after Yes, when the tree must be marked as changed. After No both sides
        // are the flag itself, so either value is accepted.
        EXPECT_EQ(Main->FTreeChanged, gone || Main->FTreeChanged);
    }
}

TEST_F(SystemsTest, LocationEdit) {
    SelectSystem(fx::S1);
    // A change in the edit only marks the project as modified; posting and refreshing wait until
    // the edit is left.
    Main->dxDBEdLocationChange();
    EXPECT_TRUE(Main->FModified);
    Reset();
    Main->dbiUnits->Edit();
    Main->dbiUnits->FieldByName("location")->SetAsString("Hall");
    const int unit = static_cast<int>(Main->dbiUnits->FieldByName("ID")->AsInteger());
    // The edit on the dataset is still open here, so finding "Hall" in the stored row shows that
    // leaving the field has posted it.
    Main->dxDBEdLocationExit();
    EXPECT_EQ(RowValue("unit", unit, "location"), "Hall");
    EXPECT_EQ(Expansions, 1);
    EXPECT_TRUE(HasStep("RefreshDiagramAndLimits"));
    EXPECT_FALSE(Main->FDiagramChanged) << "the refresh drew the change";
    EXPECT_TRUE(Main->FModified);

    // The unit count and the edit follow the system.
    EXPECT_EQ(View.Texts["edIndoorUnitCount"], "3");
    EXPECT_TRUE(View.Enabled["dxDBEdLocation"]);
    // A system without units has no location to edit: the count goes to 0 and the edit is disabled
    // as soon as the system is selected.
    const int empty = MakeSystem("Empty", "O-8RE3", "RE3", 0);
    SelectSystem(empty);
    EXPECT_EQ(View.Texts["edIndoorUnitCount"], "0");
    EXPECT_FALSE(View.Enabled["dxDBEdLocation"]);
    Main->EditLocation1Click();
    // The command still asks for the focus here, although the current system has no unit.
    EXPECT_EQ(View.Focused, "dxDBEdLocation");
}

// ---- Refrigerant ------------------------------------------------------------------------------------

TEST_F(SystemsTest, RefrigerantFollowsTheTypeOrTheUnits) {
    struct TCase {
        const char* Type;
        const char* UnitModel;  // nullptr: no unit
        bool R410A;
        bool PageShows;
    };
    // A set type decides alone: RV3 means R410A and RE1B means R407C. Without a type the unit's
    // model decides, TST-39 for R407C and QH-25KR for R410A. With neither, R410A is preselected,
    // and only then is the page for choosing shown.
    const TCase cases[] = {
        {"RV3", nullptr, true, false}, {"RE1B", nullptr, false, false}, {"", "TST-39", false, false},
        {"", "QH-25KR", true, false},  {"", nullptr, true, true},
    };
    for (const TCase& c : cases) {
        const int id = MakeSystem(std::string("R ") + c.Type + (c.UnitModel ? c.UnitModel : ""), "", c.Type, c.UnitModel ? 1 : 0);
        // MakeSystem creates its units as QH-25KR, so the case's own model is written over that
        // before the system is selected.
        if (c.UnitModel) SetRow("unit", UnitIDs(id)[0], {{"unit", std::string(c.UnitModel)}});
        SelectSystem(id);
        Main->UpdateRefrigerantSelection();
        EXPECT_EQ(View.Checked("rbR410A"), c.R410A) << c.Type << c.UnitModel;
        EXPECT_EQ(View.Checked("rbR407C"), !c.R410A) << c.Type;
        EXPECT_EQ(View.Visible["tabSheetSystemType"], c.PageShows) << c.Type;
        // The indoor products keep the rows of the refrigerant only.
        const std::string refrigerant = c.R410A ? "410" : "407";
        // In these rows systemType holds the refrigerant's number, "410" or "407", not a series
        // such as RE3. The rows are counted so that an empty grid cannot pass for a correctly
        // filtered one.
        int rows = 0;
        for (Main->qryIndoorProducts->First(); !Main->qryIndoorProducts->Eof(); Main->qryIndoorProducts->Next(), ++rows)
            EXPECT_EQ(Main->qryIndoorProducts->FieldByName("systemType")->AsString(), refrigerant);
        EXPECT_GT(rows, 0);
        EXPECT_TRUE(HasStep("FilterOutdoorCandidates"));
    }
}

TEST_F(SystemsTest, LookupTableHasTheCountrysRows) {
    // The filter text and its switch are checked first, then the rows that come through, since a
    // filter that is set but not active would let other countries in.
    EXPECT_EQ(Main->tbLkUpKes->Filter, "country='UK'");
    EXPECT_TRUE(Main->tbLkUpKes->Filtered);
    for (Main->tbLkUpKes->First(); !Main->tbLkUpKes->Eof(); Main->tbLkUpKes->Next())
        EXPECT_EQ(Main->tbLkUpKes->FieldByName("country")->AsString(), "UK");
}

// ---- Commands and the name dialog --------------------------------------------------------------------

TEST_F(SystemsTest, CommandsRunTheirOperations) {
    using THandler = void (TfrmMain::*)();
    struct TCase {
        THandler Handler;
        const char* Name;
        std::function<void()> Prepare;
        std::function<void()> Check;
    };
    // Taken once before the first command. The checks of the two New commands count from it, so
    // each expects one system more than the last.
    const int start = static_cast<int>(TableRows("system").size());
    // The cases share one window and build on each other, so their order is fixed. S1 goes from 3
    // units to 4 and then 5; New1Click reuses the OK callback set for TBItem4Click; the renames
    // act on the system made last, which is why both deletes ask about "R1".
    const std::vector<TCase> cases = {
        {&TfrmMain::TBItem2Click, "TBItem2Click", [this] { SelectSystem(fx::S1); SelectIndoor("TST-39"); },
         [this] { EXPECT_EQ(UnitIDs(fx::S1).size(), 4u); }},
        {&TfrmMain::dxDBGrid3DblClick, "dxDBGrid3DblClick", [this] { SelectIndoor("TST-60"); },
         [this] { EXPECT_EQ(UnitIDs(fx::S1).size(), 5u); }},
        {&TfrmMain::TBItem3Click, "TBItem3Click", [this] { SelectOutdoor("QO-10RE1HDD"); },
         [this] { EXPECT_EQ(RowValue("system", fx::S1, "CUModelNo"), "QO-10RE1HDD"); }},
        {&TfrmMain::dxDBGrid5DblClick, "dxDBGrid5DblClick", [this] { SelectOutdoor("QO-5RE1HDD"); },
         [this] { EXPECT_EQ(RowValue("system", fx::S1, "CUModelNo"), "QO-5RE1HDD"); }},
        {&TfrmMain::TBItem4Click, "TBItem4Click", [this] { NameView.OnShowModal = [this] { NameForm->btnOKClick(); }; },
         [&] { EXPECT_EQ(static_cast<int>(TableRows("system").size()), start + 1); }},
        {&TfrmMain::New1Click, "New1Click", [] {}, [&] { EXPECT_EQ(static_cast<int>(TableRows("system").size()), start + 2); }},
        {&TfrmMain::TBItem5Click, "TBItem5Click", [this] { NameView.OnShowModal = [this] { NameView.Type("dbedSystemName", "T5"); NameForm->btnOKClick(); }; },
         [this] { EXPECT_EQ(Main->dbiSystem->FieldByName("systemName")->AsString(), "T5"); }},
        {&TfrmMain::Rename1Click, "Rename1Click", [this] { NameView.OnShowModal = [this] { NameView.Type("dbedSystemName", "R1"); NameForm->btnOKClick(); }; },
         [this] { EXPECT_EQ(Main->dbiSystem->FieldByName("systemName")->AsString(), "R1"); }},
        {&TfrmMain::TBItem10Click, "TBItem10Click", [this] { View.MessageAnswers = {mrNo}; },
         [this] { EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete R1?"}); }},
        {&TfrmMain::Delete2Click, "Delete2Click", [this] { View.MessageAnswers = {mrNo}; },
         [this] { EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Delete R1?"}); }},
    };
    for (const TCase& c : cases) {
        // Names the handler in a failure message, since the checks themselves are the same lines
        // for several commands.
        SCOPED_TRACE(c.Name);
        c.Prepare();
        // Reset follows Prepare so that selecting rows leaves no trace in the logs. It does not
        // touch the queued answers or the dialog's callback, which Prepare has just set.
        Reset();
        ((*Main).*c.Handler)();
        c.Check();
    }
}

TEST_F(SystemsTest, NameDialogFocusesItsEdit) {
    // The form's events are called by hand, in the order of creating and showing, so the focus is
    // tested without running a modal dialog.
    NameForm->FormCreate();
    NameForm->FormShow();
    EXPECT_EQ(NameView.Focused, "dbedSystemName");
}

}  // namespace
}  // namespace selector::testing
