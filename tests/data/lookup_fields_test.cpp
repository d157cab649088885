// Lookup fields over the Data folder's tables as the main window sets them up: the capacity of a
// system's outdoor model, the size of an indoor unit in any country, pipe-size names metric or
// imperial; and prices shown in the country's money format with the desktop's separators.
#include "components/table_test_support.h"
#include "data/generator/data_folder.h"

namespace kavori::testing {
namespace {

db::Variant Str(const char* value) {
    return std::string(value);
}
const db::Variant Null;

class LookupFieldsTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        // The catalogue: O-8RE3 in both countries, O-5RE3 only in GERMANY, QH-25KR1ND in both,
        // QH-32KR1ND only in GERMANY; indoor rows have no outdoor model, outdoor rows no indoor one.
        kodata::WriteTables(
            Dir.Path,
            {{"kesmain",
              {"KesFCModelNo", "KesCUModelNo", "UnitSize", "country"},
              {{Str("QH-25KR1ND"), Null, 25.0, Str("UK")},
               {Null, Str("O-8RE3"), 200.0, Str("UK")},
               {Str("QH-25KR1ND"), Null, 25.0, Str("GERMANY")},
               {Str("QH-32KR1ND"), Null, 32.0, Str("GERMANY")},
               {Null, Str("O-8RE3"), 200.0, Str("GERMANY")},
               {Null, Str("O-5RE3"), 125.0, Str("GERMANY")}}},
             {"system",
              {"systemName", "CUModelNo"},
              {{Str("System 1"), Str("O-8RE3")},
               {Str("System 2"), Null},
               {Str("System 3"), Str("O-5RE3")},
               {Str("System 4"), Str("O-99XX")}}},
             {"unit",
              {"unit", "system"},
              {{Str("QH-25KR1ND"), 1}, {Str("QH-32KR1ND"), 1}, {Null, 1}, {Str("O-8RE3"), 1}}},
             {"pipeSizes", {"ID", "SI", "Imperial"}, {{1, Str("6.35 mm"), Str("1/4\"")}, {2, Str("9.52 mm"), Str("3/8\"")}}},
             {"pipe", {"liquid", "gas"}, {{2, 1}, {Null, 7}}}});
    }

    // A table with persistent fields: every column of its schema, then `extra`.
    std::unique_ptr<TKAVORITable> WithFields(const std::string& name, std::vector<std::unique_ptr<db::TField>> extra) {
        auto table = TableOn(name);
        for (const kodata::TSchemaColumn& column : kodata::SchemaTable(name).Columns) {
            std::unique_ptr<db::TField> field = db::CreateField(column.Type, column.Size);
            field->FieldName = column.Name;
            table->AddField(std::move(field));
        }
        for (auto& field : extra) table->AddField(std::move(field));
        return table;
    }
    static std::unique_ptr<db::TField> Lookup(const std::string& name, std::unique_ptr<db::TField> field,
                                              db::TDataSet* from, const std::string& lookupKeys,
                                              const std::string& result, const std::string& keys) {
        field->FieldName = name;
        field->FieldKind = db::fkLookup;
        field->SetLookupDataSet(from);
        field->SetLookupKeyFields(lookupKeys);
        field->SetLookupResultField(result);
        field->SetKeyFields(keys);
        return field;
    }
    static std::vector<std::unique_ptr<db::TField>> One(std::unique_ptr<db::TField> field) {
        std::vector<std::unique_ptr<db::TField>> fields;
        fields.push_back(std::move(field));
        return fields;
    }
};

// system.CUSize: kesmain restricted to the country, by CUModelNo. No model, or a model the country
// lacks, gives no size; a missing model never matches the indoor rows, whose outdoor model is
// also empty.
TEST_F(LookupFieldsTest, TheCapacityOfASystemsOutdoorModelInTheCountry) {
    for (const std::string country : {"UK", "GERMANY"}) {
        SCOPED_TRACE(country);
        auto kesmain = TableOn("kesmain");
        kesmain->SetFilterText("country='" + country + "'");
        kesmain->SetFiltered(true);
        kesmain->Open();
        auto system = WithFields("system", One(Lookup("CUSize", std::make_unique<db::TFloatField>(), kesmain.get(),
                                                      "KesCUModelNo", "UnitSize", "CUModelNo")));
        system->Open();
        std::vector<std::string> sizes = Column(*system, "CUSize");
        EXPECT_EQ(sizes, (std::vector<std::string>{"200", "", country == "UK" ? "" : "125", ""}));
        // Lookup fields are not stored: the file still has its own columns only.
        EXPECT_EQ(system->FieldDefs.Count(), 22);
    }
}

// unit.unitSize: a read-only kesmain filtered to indoor rows, any country.
TEST_F(LookupFieldsTest, AnIndoorUnitsSizeFromEitherCountry) {
    auto indoor = TableOn("kesmain");
    indoor->SetReadOnly(true);
    indoor->SetFilterText("KesFCModelNo<>''");
    indoor->SetFiltered(true);
    indoor->Open();
    auto unit = WithFields("unit", One(Lookup("unitSize", std::make_unique<db::TFloatField>(), indoor.get(),
                                              "KesFCModelNo", "UnitSize", "unit")));
    unit->Open();
    // UK and GERMANY, GERMANY only, no model, an outdoor model.
    EXPECT_EQ(Column(*unit, "unitSize"), (std::vector<std::string>{"25", "32", "", ""}));
}

// The pipe-size names follow the units setting: the result column changes while the table is closed.
TEST_F(LookupFieldsTest, PipeSizeNamesSwitchBetweenMetricAndImperialWhileClosed) {
    auto sizes = TableOn("pipeSizes");
    sizes->Open();
    std::vector<std::unique_ptr<db::TField>> names;
    names.push_back(Lookup("liquidName", std::make_unique<db::TStringField>(8), sizes.get(), "ID", "SI", "liquid"));
    names.push_back(Lookup("gasName", std::make_unique<db::TStringField>(8), sizes.get(), "ID", "SI", "gas"));
    auto pipe = WithFields("pipe", std::move(names));
    pipe->Open();
    EXPECT_EQ(Column(*pipe, "liquidName"), (std::vector<std::string>{"9.52 mm", ""}));
    EXPECT_EQ(Column(*pipe, "gasName"), (std::vector<std::string>{"6.35 mm", ""}));

    db::TField* liquid = pipe->FieldByName("liquidName");
    EXPECT_EQ(DatabaseErrorOf([&] { liquid->SetLookupResultField("Imperial"); }),
              "Cannot perform this operation on an open dataset");
    EXPECT_EQ(DatabaseErrorOf([&] { liquid->SetKeyFields("gas"); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(liquid->LookupResultField(), "SI");

    pipe->Close();
    liquid->SetLookupResultField("Imperial");
    pipe->FieldByName("gasName")->SetLookupResultField("Imperial");
    pipe->Open();
    EXPECT_EQ(Column(*pipe, "liquidName"), (std::vector<std::string>{"3/8\"", ""}));
    EXPECT_EQ(Column(*pipe, "gasName"), (std::vector<std::string>{"1/4\"", ""}));

    // A closed lookup table gives no names; a destroyed one is forgotten.
    sizes->Close();
    pipe->Refresh();
    EXPECT_EQ(Column(*pipe, "liquidName"), (std::vector<std::string>{"", ""}));
    sizes.reset();
    EXPECT_EQ(liquid->LookupDataSet(), nullptr);
    EXPECT_EQ(Column(*pipe, "liquidName"), (std::vector<std::string>{"", ""}));
    pipe->Close();
    EXPECT_EQ(DatabaseErrorOf([&] { pipe->Open(); }), "Lookup information for field 'liquidName' is incomplete");
}

TEST_F(LookupFieldsTest, ALookupFieldNeedsItsWholeDefinitionAndAnotherDataset) {
    auto sizes = TableOn("pipeSizes");
    struct Case {
        std::string lookupKeys, result, keys;
    };
    const Case cases[] = {{"", "SI", "liquid"}, {"ID", "", "liquid"}, {"ID", "SI", ""}};
    for (const Case& c : cases) {
        auto pipe = WithFields("pipe", One(Lookup("liquidName", std::make_unique<db::TStringField>(8), sizes.get(),
                                                  c.lookupKeys, c.result, c.keys)));
        EXPECT_EQ(DatabaseErrorOf([&] { pipe->Open(); }), "Lookup information for field 'liquidName' is incomplete");
        EXPECT_FALSE(pipe->Active());
    }
    auto pipe = WithFields("pipe", {});
    auto self = Lookup("liquidName", std::make_unique<db::TStringField>(8), nullptr, "ID", "SI", "liquid");
    db::TField* field = pipe->AddField(std::move(self));
    EXPECT_EQ(DatabaseErrorOf([&] { field->SetLookupDataSet(pipe.get()); }), "Circular data links are not allowed.");
}

// Money as the country shows it, with the separators the desktop gives; the stored value and its
// plain text keep '.'.
TEST_F(LookupFieldsTest, PricesShowInTheCountrysMoneyFormat) {
    auto prices = TableOn("kitPrices");
    prices->Open();
    AppendRow(*prices, {{"Model", std::string("QI-D29FL12Z")}, {"Price", 1234.5}});
    auto* price = dynamic_cast<db::TFloatField*>(prices->FieldByName("Price"));
    ASSERT_NE(price, nullptr);
    struct Case {
        std::string format;
        db::TFormatSeparators separators;
        std::string want;
    };
    const Case cases[] = {
        {"\xA3 ###,###,###,##0.00", {',', '.'}, "\xA3 1,234.50"},
        {"###,###,###,##0.00 \x80", {',', '.'}, "1,234.50 \x80"},
        {"\xA3 ###,###,###,##0.00", {'.', ','}, "\xA3 1.234,50"},
        {"###,###,###,##0.00 \x80", {'.', ','}, "1.234,50 \x80"},
        {"", {'.', ','}, "1234,5"},
    };
    for (const Case& c : cases) {
        price->DisplayFormat = c.format;
        EXPECT_EQ(price->DisplayText(c.separators), c.want) << c.format;
    }
    EXPECT_EQ(price->AsString(), "1234.5");
    EXPECT_EQ(price->AsFloat(), 1234.5);
    prices->Append();
    EXPECT_EQ(price->DisplayText({',', '.'}), "");
    prices->Cancel();
}

}  // namespace
}  // namespace kavori::testing
