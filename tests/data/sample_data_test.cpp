// The sample catalogue of data/rows as the program reads it: the product queries, the outdoor
// filter by refrigerant, the most indoor units per outdoor model, the texts and messages, kit and
// part prices, pipe sizes and the Windows-1252 text of the records.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "components/components_test_support.h"
#include "data/generator/data_folder.h"
#include "engine/components/query.h"
#include "engine/components/table.h"

namespace kavori::testing {
namespace {

namespace fs = std::filesystem;

// Builds one Data folder from the rows files and checks the catalogue in it through the program's
// own table and query components. SetUpTestSuite writes the folder once; Table and Query then give
// each test its own closed component pointed at that path, which the test opens, walks or searches
// and compares with literal expectations. Filters and cursors live in those components, so the
// tests share nothing but the files. Several expectations depend on each other: the 55 outdoor
// rows per country, for instance, are counted by one test, split by refrigerant in another and
// listed model by model in a third.
class SampleDataTest : public ComponentsTest {
protected:
    // One Data folder of the sample rows for all tests of the suite; they only read it.
    static void SetUpTestSuite() {
        // Allocated before the environment check, so when ASSERT_NE returns early Folder is
        // already set and TearDownTestSuite still has a valid object to delete.
        Folder = new ScratchDir();
        const char* source = std::getenv("KO_SOURCE_DIR");
        // getenv gives null for an unset variable, and building an fs::path from null is
        // undefined, so the fatal assertion has to come before the loop.
        ASSERT_NE(source, nullptr) << "KO_SOURCE_DIR is not set";
        std::vector<kodata::TDataRows> rows;
        // Each directory entry is handed to ReadRowsFile with no check of its extension, so
        // anything placed in data/rows is read as table rows. The iteration order is unspecified;
        // nothing here may rely on it.
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(source) / "data" / "rows"))
            rows.push_back(kodata::ReadRowsFile(entry.path().string()));
        kodata::WriteTables(Folder->Path, rows);
    }
    static void TearDownTestSuite() {
        // With --gtest_repeat the set-up runs again and allocates a new folder, so each run has to
        // free its own.
        delete Folder;
        Folder = nullptr;
    }

    // The table comes back closed and without an owner component: the unique_ptr alone owns it,
    // and the caller opens it after any further settings.
    static std::unique_ptr<TKAVORITable> Table(const std::string& name) {
        auto table = std::make_unique<TKAVORITable>(nullptr);
        table->SetDatabaseName(Folder->Path);
        table->SetTableName(name);
        return table;
    }
    // Like Table, returns a closed component with no owner; the caller opens it and may still add
    // a filter afterwards.
    static std::unique_ptr<TKAVORIQuery> Query(const std::string& sql) {
        auto query = std::make_unique<TKAVORIQuery>(nullptr);
        query->SetDatabaseName(Folder->Path);
        query->SetSQL(sql);
        return query;
    }
    // The values of `fields` (';'-separated) of every row from the first, joined with '|'.
    static std::vector<std::string> Rows(db::TDataSet& dataSet, const std::string& fields) {
        std::vector<std::string> names;
        // The <= lets the last name be taken: find then gives npos, min caps it at the length, and
        // from ends one past it. For "ID;SI;Imperial" (14 characters) the pieces start at 0, 3 and
        // 6, and from = 15 stops the loop. An empty list still yields one empty name, which
        // FieldByName would then be asked for.
        for (size_t from = 0; from <= fields.size();) {
            const size_t end = std::min(fields.find(';', from), fields.size());
            names.push_back(fields.substr(from, end - from));
            from = end + 1;
        }
        std::vector<std::string> rows;
        // Moves the caller's cursor: the dataset is left at its end, so a caller that wants a row
        // afterwards has to position it again.
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            std::string row;
            for (size_t i = 0; i < names.size(); ++i)
                row += (i > 0 ? "|" : "") + dataSet.FieldByName(names[i])->AsString();
            rows.push_back(row);
        }
        return rows;
    }

    // Static because googletest makes a new fixture object for each test, while the folder has to
    // outlive them all.
    static ScratchDir* Folder;
};
ScratchDir* SampleDataTest::Folder = nullptr;

// The queries the main window makes country-specific.
std::string ProductQuery(const std::string& country, bool indoor) {
    // ProductQuery("UK", true) gives SELECT * FROM kesmain WHERE Country='UK' AND KesFCModelNo<>""
    // ORDER BY Category, UnitSize. The parentheses round each choice are needed because + binds
    // tighter than ?:. The model condition is what separates indoor from outdoor rows, as both
    // kinds share one table.
    return "SELECT * FROM kesmain WHERE Country='" + country + "' AND " + (indoor ? "KesFCModelNo" : "KesCUModelNo") +
           "<>\"\" ORDER BY " + (indoor ? "Category, UnitSize" : "UnitSize");
}

TEST_F(SampleDataTest, TheProductQueriesGiveTheCountrysIndoorAndOutdoorRowsInOrder) {
    for (const std::string country : {"UK", "GERMANY"}) {
        SCOPED_TRACE(country);
        auto indoor = Query(ProductQuery(country, true));
        indoor->Open();
        // Pairs compare by category first and size second, the same order as the query's ORDER BY,
        // so is_sorted below can check both keys at once. Equal neighbours are allowed.
        std::vector<std::pair<std::string, double>> order;
        std::set<std::string> families;
        for (indoor->First(); !indoor->Eof(); indoor->Next()) {
            EXPECT_EQ(indoor->FieldByName("country")->AsString(), country);
            EXPECT_TRUE(indoor->FieldByName("KesCUModelNo")->IsNull());
            const std::string model = indoor->FieldByName("KesFCModelNo")->AsString();
            const double size = indoor->FieldByName("UnitSize")->AsFloat();
            // "QH-" (R410A) or "H-" (R407C), the size, the family, a suffix; the size is the capacity.
            const bool r410 = model.rfind("QH-", 0) == 0;
            EXPECT_TRUE(r410 || model.rfind("H-", 0) == 0) << model;
            const std::string rest = model.substr(r410 ? 3 : 2);
            // stoi stops at the first letter: "QH-25KR1ND" leaves "25KR1ND" and reads 25.
            EXPECT_EQ(std::stoi(rest), size) << model;
            // Skips as many characters as the size has digits, then takes two letters: "25KR1ND"
            // gives "KR". A three-digit size such as 125 skips three.
            families.insert(rest.substr(std::to_string(static_cast<int>(size)).size(), 2));
            EXPECT_EQ(indoor->FieldByName("systemType")->AsString(), r410 ? "410" : "407") << model;
            order.emplace_back(indoor->FieldByName("Category")->AsString(), size);
        }
        // 90 rows for each country. The 5 agrees with the families checked below and the 2 with
        // the two model prefixes.
        EXPECT_EQ(order.size(), 5u * 9u * 2u);
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
        EXPECT_EQ(families, (std::set<std::string>{"GR", "JR", "KR", "QR", "WR"}));
        // Because the category sorts first, these are the smallest size of the first category and
        // the largest of the last one, not a minimum and maximum over all rows.
        EXPECT_EQ(order.front().second, 20);
        EXPECT_EQ(order.back().second, 125);

        auto outdoor = Query(ProductQuery(country, false));
        outdoor->Open();
        std::vector<double> sizes;
        for (outdoor->First(); !outdoor->Eof(); outdoor->Next()) {
            EXPECT_EQ(outdoor->FieldByName("country")->AsString(), country);
            EXPECT_TRUE(outdoor->FieldByName("KesFCModelNo")->IsNull());
            const std::string model = outdoor->FieldByName("KesCUModelNo")->AsString();
            // 25 for each step of the code's number: O-8RE3 is 200.
            const std::string digits = model.substr(model.find('-') + 1);
            // The digits begin after the first '-', whatever the length of the prefix, and stoi
            // ends at the first letter: DT-24RT1EDL gives 24, so 600.
            EXPECT_EQ(outdoor->FieldByName("UnitSize")->AsFloat(), 25 * std::stoi(digits)) << model;
            sizes.push_back(outdoor->FieldByName("UnitSize")->AsFloat());
        }
        // The same 55 as the model list in EachOutdoorModelHasItsMostIndoorUnits; a model added to
        // the catalogue changes both.
        EXPECT_EQ(sizes.size(), 55u);
        EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
    }
}

// The outdoor candidates' filter: the refrigerant group decides the series shown.
TEST_F(SampleDataTest, TheRefrigerantFilterAdmitsOnlyItsSeries) {
    struct Case {
        std::string filter;
        std::set<std::string> series;
        size_t rows;
    };
    // The first two cases divide the 55 outdoor rows between them: 43 + 12. The third loses just
    // O-5RE3, with its 8 units and size 125. The fourth keeps DT-24, DT-26 and DT-30 with 32 units
    // and DT-28 with 64.
    const Case cases[] = {
        {"maxUnits>=0 AND unitSize>=0.00 AND (systemtype=\"RE3\" OR systemtype=\"RV3\")", {"RE3", "RV3"}, 43},
        {"maxUnits>=0 AND unitSize>=0.00 AND (systemtype=\"RE1B\" OR systemtype=\"RV1B\" OR systemtype=\"RT1B\")",
         {"RE1B", "RT1B", "RV1B"},
         12},
        // 13 units and a minimum of 200: O-8RE3 and up.
        {"maxUnits>=13 AND unitSize>=200.00 AND (systemtype=\"RE3\" OR systemtype=\"RV3\")", {"RE3", "RV3"}, 42},
        // 21 units and at least 24 modules' worth: the RT1B models of 32 and the one without a limit.
        {"maxUnits>=21 AND unitSize>=600.00 AND (systemtype=\"RE1B\" OR systemtype=\"RV1B\" OR systemtype=\"RT1B\")",
         {"RT1B"},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        auto outdoor = Query(ProductQuery("UK", false));
        outdoor->Open();
        // The filter is set on a query that is already open, so it narrows the rows the SQL
        // selected; First() in the loop then starts from the first row it admits.
        outdoor->SetFilterText(c.filter);
        outdoor->SetFiltered(true);
        std::set<std::string> series;
        size_t rows = 0;
        // Rows are counted besides the series, since a set of series would look the same if some
        // rows of a series went missing.
        for (outdoor->First(); !outdoor->Eof(); outdoor->Next(), ++rows)
            series.insert(outdoor->FieldByName("systemType")->AsString());
        EXPECT_EQ(series, c.series);
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(SampleDataTest, EachOutdoorModelHasItsMostIndoorUnits) {
    std::map<std::string, int> want = {{"O-5RE3", 8},       {"QO-5RE1HDD", 8},   {"O-8RE3", 13},      {"O-8RV3", 13},
                                       {"QO-8RE1HDD", 13},  {"QO-8RV1EDL", 13},  {"O-10RE3", 16},     {"O-10RV3", 16},
                                       {"QO-10RE1HDD", 16}, {"QO-10RV1EDL", 16}, {"DT-16RT1EDL", 20}, {"DT-18RT1EDL", 20},
                                       {"DT-20RT1EDL", 20}, {"DT-22RE3", 22},    {"DT-22RV3", 22},    {"DT-24RT1EDL", 32},
                                       {"DT-26RT1EDL", 32}, {"DT-30RT1EDL", 32}, {"DT-34RE3", 34},    {"DT-34RV3", 34},
                                       {"DT-36RE3", 36},    {"DT-36RV3", 36},    {"DT-38RE3", 38},    {"DT-38RV3", 38},
                                       {"DT-28RT1EDL", 64}};
    // Adds the models that come in both series with the same limit: 15 sizes in two series make
    // 30, which with the 25 listed above gives 55.
    for (const std::string series : {"RE3", "RV3"}) {
        for (const std::string model : {"O-12", "O-14", "O-16", "DT-18", "DT-20"}) want[model + series] = 20;
        for (int size = 24; size <= 32; size += 2) want["DT-" + std::to_string(size) + series] = 32;
        for (int size = 40; size <= 48; size += 2) want["DT-" + std::to_string(size) + series] = 40;
    }
    auto kesmain = Query("SELECT KesCUModelNo, maxUnits, systemType, country FROM kesmain WHERE KesCUModelNo<>\"\"");
    kesmain->Open();
    std::map<std::string, std::map<std::string, int>> found;
    for (kesmain->First(); !kesmain->Eof(); kesmain->Next()) {
        const std::string model = kesmain->FieldByName("KesCUModelNo")->AsString();
        // Keyed by country and then model, so the map comparison below shows missing models, extra
        // ones and wrong limits alike. A model repeated within a country would overwrite itself
        // here; the row count in the product query test is what notices that.
        found[kesmain->FieldByName("country")->AsString()][model] = static_cast<int>(kesmain->FieldByName("maxUnits")->AsInteger());
        // The series as the model code names it.
        const std::string series = kesmain->FieldByName("systemType")->AsString();
        // The order of the tests matters: "O-8RE3" contains "RE" too, so RE3 must be tried before
        // RE. QO-8RE1HDD then falls to RE1B, and QO-8RV1EDL, matching none of the four, to RV1B.
        const std::string expected = model.find("RV3") != std::string::npos   ? "RV3"
                                     : model.find("RE3") != std::string::npos ? "RE3"
                                     : model.find("RE") != std::string::npos  ? "RE1B"
                                     : model.find("RT") != std::string::npos  ? "RT1B"
                                                                              : "RV1B";
        EXPECT_EQ(series, expected) << model;
    }
    // Checks the expectation itself: a model typed twice would silently collapse into one map
    // entry.
    EXPECT_EQ(want.size(), 55u);
    EXPECT_EQ(found["UK"], want);
    EXPECT_EQ(found["GERMANY"], want);
}

TEST_F(SampleDataTest, EveryTextAndMessageTheProgramShowsHasAUkRow) {
    auto translate = Table("translate");
    translate->Open();
    // Gives empty text both when no row matches and when the row's text is empty, so comparing
    // with "" catches either. The key values must stay in the order of the field names passed to
    // Locate.
    const auto text = [&](const std::string& form, const std::string& type, const std::string& name,
                          const std::string& country) -> std::string {
        const std::vector<db::Variant> key = {form, type, name, country};
        if (!translate->Locate("FormName;ItemType;ItemName;Country", key, db::loCaseInsensitive)) return {};
        return translate->FieldByName("ReplaceText")->AsString();
    };
    // The numbers have gaps (17, 25 and 32 among them), so they are listed one by one; a new text
    // is covered only once it is added here.
    std::vector<int> texts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23,
                              24, 26, 27, 28, 29, 30, 31, 33, 35, 38, 39, 40, 41, 42, 43, 44, 49, 50, 61,
                              62, 63, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85};
    for (int n = 51; n <= 59; ++n) texts.push_back(n);
    for (int n : texts) EXPECT_NE(text("", "other", std::to_string(n), "UK"), "") << "text " << n;
    EXPECT_EQ(text("", "other", "26", "UK"), "Kestrane Orlumen Selector");

    // The form is part of the key, so messages 37 and 39 are looked up under their own forms and
    // not under frmMain.
    std::vector<std::pair<std::string, int>> messages = {{"frmSettings", 37}, {"frmPartsDB", 39}};
    for (int n : {6, 7, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31, 32, 33, 34,
                  35, 36, 38, 40, 41, 42, 44})
        messages.emplace_back("frmMain", n);
    for (const auto& [form, n] : messages)
        EXPECT_NE(text(form, "MessageDlg", std::to_string(n), "UK"), "") << form << " message " << n;

    // Each message given parameters names them between percent signs.
    const std::map<int, std::vector<std::string>> placeholders = {
        {6, {"%FILEVERSION%"}},
        {7, {"%FILENAME%"}},
        {11, {"%HEADER MODEL%", "%HEADER CAPACITY%"}},
        {12, {"%HRSIZE%"}},
        {15, {"%CUMODEL%", "%MAXUNITS%"}},
        {18, {"%FILENAME%"}},
        {25, {"%SYSTEMNAME%"}},
    };
    for (const auto& [n, keys] : placeholders)
        for (const std::string country : {"UK", "GERMANY"}) {
            const std::string message = text("frmMain", "MessageDlg", std::to_string(n), country);
            // A message without a German row is passed over, but an empty UK one goes on and
            // fails, as no placeholder can be found in it.
            if (country == "GERMANY" && message.empty()) continue;
            for (const std::string& key : keys)
                EXPECT_NE(message.find(key), std::string::npos) << country << " message " << n << ": " << key;
        }
    // The loop above would skip message 15 if its German row vanished, so its presence is checked
    // separately.
    EXPECT_NE(text("frmMain", "MessageDlg", "15", "GERMANY"), "");
}

TEST_F(SampleDataTest, TheProjectTypePickListPerCountry) {
    // The expected lists are in the order of the query's ORDER BY ReplaceText, not in any order of
    // the rows file.
    const auto items = [&](const std::string& country) {
        auto query = Query("SELECT * FROM translate WHERE FormName='frmMain'\nAND ItemType='TdxDBPickedit'\n"
                           "AND ItemName='cmbProjectType'\nAND country='" + country + "'\nORDER BY ReplaceText");
        query->Open();
        return Rows(*query, "ReplaceText");
    };
    EXPECT_EQ(items("UK"), (std::vector<std::string>{"Enquiry", "Internal", "Proposal"}));
    EXPECT_EQ(items("GERMANY"), (std::vector<std::string>{"Anfrage", "Angebot", "Intern"}));
}

TEST_F(SampleDataTest, EveryKitHrBoxPanelAndRemoteHasAPriceInBothCountries) {
    // Kit models grouped by the ItemType their price rows must carry.
    const std::map<std::string, std::vector<std::string>> kits = {
        {"2",
         {"QI-D11FL11D", "QI-D18FL11D", "QI-D18FL31D", "QI-D20FL12Z", "QI-D20FL31D", "QI-D20FL32Z", "QI-D29FL12Z",
          "QI-D29FL32Z", "QI-D37FL11D", "QI-D40FL11D", "QI-D64FL12Z", "QI-D64FL32Z", "QI-D75FL11D", "QI-D75FL12Z",
          "QI-D75FL32Z", "QI-32DX1DZ", "QI-32DX3DZ", "QI-48DX1DZ", "QI-48DX3DZ"}},
        {"3", {"QI-100NB1ND", "QI-160NB1ND", "QI-100NB1NH", "QI-160NB1NH", "QI-250NB1NH"}},
        {"4",
         {"QI-D11NL11D", "QI-D17NL11D", "QI-D18NL11D", "QI-D18NL31D", "QI-D29NL12Z", "QI-D29NL32Z", "QI-D37NL11D",
          "QI-D37NL31D", "QI-D40NL11D", "QI-D64NL12Z", "QI-D64NL32Z", "QI-D75NL12Z", "QI-D75NL32Z"}},
    };
    const std::vector<std::string> panels = {"QI-02LDG11D", "QI-03LDG11D", "QI-01LDW11D", "QI-02LDW11D", "QI-03LDW11D",
                                             "QI-06LDW11D", "QI-02LDK11D", "QI-06LDO11D", "QI-01NDJ11D", "QI-02NDJ11D",
                                             "QI-03NDJ11D", "QI-06NDJ11D", "QI-02BC11D"};
    auto prices = Table("kitPrices");
    prices->Open();
    auto parts = Table("parts");
    parts->Open();
    for (const std::string country : {"UK", "GERMANY"}) {
        for (const auto& [type, models] : kits)
            for (const std::string& model : models) {
                SCOPED_TRACE(country + " " + model);
                // Fatal on a miss: without a match the checks below would read whatever row the
                // table happened to be on.
                ASSERT_TRUE(prices->Locate("Model;Country", {model, country}, 0));
                EXPECT_EQ(prices->FieldByName("ItemType")->AsString(), type);
                EXPECT_GT(prices->FieldByName("Price")->AsFloat(), 0);
            }
        for (const std::string& model : panels) {
            SCOPED_TRACE(country + " " + model);
            // Panels are looked up in parts, not in kitPrices, and must be marked as accessories
            // of the catalogue rather than as the user's own parts.
            ASSERT_TRUE(parts->Locate("Model;Country", {model, country}, 0));
            EXPECT_TRUE(parts->FieldByName("QR_Acc")->AsBoolean());
            EXPECT_FALSE(parts->FieldByName("userPart")->AsBoolean());
            EXPECT_GT(parts->FieldByName("Price")->AsFloat(), 0);
        }
    }
    // A few accessories besides, which the summary's panel search passes over.
    parts->SetFilterText("QR_Acc=False");
    parts->SetFiltered(true);
    // A lower bound, so further accessories can join the rows without a change here.
    EXPECT_GE(parts->GetRecordCount(), 2);
}

TEST_F(SampleDataTest, PipeSizesServeEveryCountryAndGermany) {
    auto sizes = Table("pipeSizes");
    sizes->Open();
    const std::vector<std::string> rows = Rows(*sizes, "ID;SI;Imperial");
    // Fatal because rows[9] and rows[10] are indexed below. They sit on the border between IDs 1
    // to 10 and 51 to 60, where the same inch name can stand for another metric size: 1/4" is 6.35
    // mm under ID 1 and 6 mm under ID 51.
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front(), "1|6.35 mm|1/4\"");
    EXPECT_EQ(rows[9], "10|41.28 mm|1-5/8\"");
    EXPECT_EQ(rows[10], "51|6 mm|1/4\"");
    EXPECT_EQ(rows.back(), "60|42 mm|1-5/8\"");
}

// Text reaches the records as Windows-1252 bytes.
TEST_F(SampleDataTest, TextIsStoredAsWindows1252) {
    auto parts = Table("parts");
    parts->Open();
    ASSERT_TRUE(parts->Locate("Model;Country", {std::string("QI-02LDG11D"), std::string("GERMANY")}, 0));
    // \xFC is the single Windows-1252 byte for u-umlaut; UTF-8 text would hold two bytes there and
    // differ.
    EXPECT_EQ(parts->FieldByName("Desc")->AsString(), "Blende f\xFCr Kassette GR 25-40");
    auto translate = Table("translate");
    translate->Open();
    ASSERT_TRUE(translate->Locate("FormName;ItemType;ItemName;Country",
                                  {std::string(), std::string("other"), std::string("27"), std::string("GERMANY")}, 0));
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the
    // 'e' of "en" would become part of the escape.
    EXPECT_EQ(translate->FieldByName("ReplaceText")->AsString(), "Au\xDF" "en");
}

}  // namespace
}  // namespace kavori::testing
