// Numbers shown by display formats: placeholders, thousands, rounding, literals and the
// separators the caller gives, whatever the process locale.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

#include "platform/db/fields.h"
#include "platform/db/mem_data.h"
#include "tests/common/decimal_comma_locale.h"

namespace db {
namespace {

constexpr const char* kMoney = "###,###,###,##0.00";
const TFormatSeparators kEnglish{',', '.'};
const TFormatSeparators kGerman{'.', ','};

struct Case {
    std::string format;
    double value;
    TFormatSeparators separators;
    std::string want;
};

const Case kCases[] = {
    // Money: symbol first with a blank, or last after a blank, by the country.
    {std::string("\xA3 ") + kMoney, 1234.5, kEnglish, "\xA3 1,234.50"},
    {std::string(kMoney) + " \x80", 1234.5, kEnglish, "1,234.50 \x80"},
    {std::string("\xA3 ") + kMoney, 1234.5, kGerman, "\xA3 1.234,50"},
    {std::string(kMoney) + " \x80", 1234.5, kGerman, "1.234,50 \x80"},
    {kMoney, 0, kEnglish, "0.00"},
    {kMoney, 0.004, kEnglish, "0.00"},
    {kMoney, 999.995, kEnglish, "1,000.00"},
    {kMoney, 123456789012.3, kEnglish, "123,456,789,012.30"},
    {kMoney, -1234.5, kEnglish, "-1,234.50"},
    {std::string("\xA3 ") + kMoney, -7, kEnglish, "-\xA3 7.00"},
    {kMoney, -0.001, kEnglish, "0.00"},
    // The nearest single of 1234567.89 is 1234567.875: half away from zero.
    {kMoney, 1234567.875, kEnglish, "1,234,567.88"},
    {kMoney, 99999.9921875, kEnglish, "99,999.99"},
    {kMoney, 0.125, kEnglish, "0.13"},
    {kMoney, 2.675, kEnglish, "2.68"},
    // Plain numbers and the percentage, which is a literal sign.
    {"0.00", 3.14159, kEnglish, "3.14"},
    {"0.00", 3.14159, kGerman, "3,14"},
    {"0.00", 1234567, kEnglish, "1234567.00"},
    {"0.0 %", 87.46, kEnglish, "87.5 %"},
    {"0.0 %", 87.46, kGerman, "87,5 %"},
    {"0.0 %", 130, kEnglish, "130.0 %"},
    {"0.0 %", 0.04, kEnglish, "0.0 %"},
    // Optional digits and quoted text.
    {"#.##", 0.5, kEnglish, ".5"},
    {"#.##", 2, kEnglish, "2"},
    {"0.0#", 2.5, kEnglish, "2.5"},
    {"0.0#", 2.567, kEnglish, "2.57"},
    {"000", 7, kEnglish, "007"},
    {"#,##0", 1e6, kGerman, "1.000.000"},
    {"\"0.0\" 0", 12, kEnglish, "0.0 12"},
    {"0 'kg'", 3.4, kEnglish, "3 kg"},
    {"", 1234.5, kGerman, "1234,5"},
};

TEST(FormatFloatTest, FormatsByTheCase) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format + " of " + std::to_string(c.value));
        EXPECT_EQ(FormatFloat(c.format, c.value, c.separators), c.want);
    }
}

// A decimal-comma process locale changes nothing: the separators are the caller's.
TEST(FormatFloatTest, TheProcessLocaleIsNotRead) {
    kavori::testing::DecimalCommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no decimal-comma locale";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.format + " of " + std::to_string(c.value));
        EXPECT_EQ(FormatFloat(c.format, c.value, c.separators), c.want);
    }
}

// What a user types back in the separators the numbers are shown with: a number shown goes back
// to its value; a '.' that is not the decimal separator makes no number.
TEST(FormatFloatTest, TypedNumbersTakeTheSeparatorsTheyAreShownWith) {
    for (const TFormatSeparators& separators : {kEnglish, kGerman}) {
        for (const double value : {0.0, 12.5, -3.25, 1234567.75, 1e-7}) {
            const std::string shown = FormatFloat("", value, separators);
            SCOPED_TRACE(shown);
            const std::optional<std::string> typed = NumberTextOfUser(shown, separators);
            ASSERT_TRUE(typed.has_value());
            EXPECT_EQ(std::stod(*typed), value);
            EXPECT_EQ(NumberTextForUser(*typed, separators), shown);
        }
    }
    EXPECT_EQ(NumberTextOfUser("12,5", kGerman), "12.5");
    EXPECT_EQ(NumberTextOfUser("12,5", kEnglish), "12,5");  // no number, as before
    for (const char* text : {"12.5", "1.000", "1.000,5"}) EXPECT_EQ(NumberTextOfUser(text, kGerman), std::nullopt);

    // A float field takes the typed number; a text field keeps the text as typed.
    TdxMemData data(nullptr);
    for (const auto& [name, type, size] : {std::tuple{"Price", ftFloat, 0}, std::tuple{"Note", ftString, 20}}) {
        std::unique_ptr<TField> field = CreateField(type, size);
        field->FieldName = name;
        data.AddField(std::move(field));
    }
    data.Open();
    data.Append();
    data.FieldByName("Price")->SetUserText("1234,5", kGerman);
    data.FieldByName("Note")->SetUserText("1.000,5", kGerman);
    data.Post();
    EXPECT_EQ(data.FieldByName("Price")->AsFloat(), 1234.5);
    EXPECT_EQ(data.FieldByName("Note")->AsString(), "1.000,5");
    data.Edit();
    try {
        data.FieldByName("Price")->SetUserText("1.000", kGerman);
        ADD_FAILURE() << "a '.' of a decimal-comma desktop was taken";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "'1.000' is not a valid floating point value");
    }
    data.Cancel();
    EXPECT_EQ(data.FieldByName("Price")->AsFloat(), 1234.5);
}

}  // namespace
}  // namespace db
