// The selector's small helpers: money rounding, paths, model family keys, SQL literals and the
// HR box count of a system.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "engine/components/query.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/globals.h"
#include "selector/support/main_window_fixture.h"

namespace selector::testing {
namespace {

TEST(RoundTo2Test, RoundsToCentsInTwoSteps) {
    struct TCase {
        const char* Value;
        const char* Rounded;
    };
    const TCase cases[] = {
        {"12.344", "12.34"},   {"12.345", "12.35"},         {"1.005", "1.01"},
        {"99.995", "100"},     {"12.3449", "12.35"},         // 12.345 first, then up
        {"2.5", "2.5"},        {"0", "0"},                   {"200000.01", "200000.01"},
        {"-12.345", "-12.35"}, {"131072.07", "131072.07"},   {"12.3444", "12.34"},
        {"0.0049", "0.01"},    {"922337203685477.5807", "922337203685477.58"},
        {"-922337203685477.5808", "-922337203685477.58"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(rtl::CurrToStr(RoundTo2(rtl::StrToCurr(c.Value))), c.Rounded);
    }
}

// A table's float price in cents: the float's nearest ten-thousandths first, so a value stored
// just below a half cent still rounds up; a value no currency holds stands at the range's ends.
TEST(RoundedPriceTest, FloatPricesToCents) {
    struct TCase {
        double Value;
        int64_t Cents;
    };
    const TCase cases[] = {
        {12.345, 123500}, {1.005, 10100},  {0.1 + 0.2, 3000}, {-2.675, -26800}, {12.3449, 123500},
        {12.3444, 123400}, {std::nan(""), 0}, {1e300, RoundTo2(INT64_MAX)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(RoundedPrice(c.Value), c.Cents);
    }
}

TEST(DiscountedProductPriceTest, DiscountsTwiceUnlessAllPricesAreShown) {
    struct TCase {
        const char* List;
        std::optional<double> D1, D2;
        int Mode;
        const char* Shown;
    };
    const TCase cases[] = {
        {"1000", 25, 10, 0, "675"},         {"1000", 25, 10, 2, "1000"},
        {"100", 25, 10, 1, "67.5"},         {"100", std::nullopt, 10, 0, "90"},
        {"99.99", std::nullopt, std::nullopt, 0, "99.99"},
        {"1234567.89", 25, 10, 2, "1234567.89"}, {"10.01", 33, 0, 0, "6.71"},  // 6.7067 -> 6.71
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.List);
        EXPECT_EQ(rtl::CurrToStr(DiscountedProductPrice(rtl::StrToCurr(c.List), c.D1, c.D2, c.Mode)), c.Shown);
    }
}

// Numbers of the settings files and typed in the windows.
TEST(NumberOfTextTest, TypedNumbers) {
    EXPECT_EQ(NumberOfText(" 12.5 "), 12.5);
    EXPECT_EQ(NumberOfText("-1"), -1.0);
    for (const char* text : {"", "abc", "1,5", "5m", "INF", "NAN", "1e400"})
        EXPECT_EQ(NumberOfText(text), std::nullopt) << text;
    // A desktop writing 1.000,5 types its decimals with the comma; its '.' is no decimal point.
    const db::TFormatSeparators comma{'.', ','};
    EXPECT_EQ(NumberOfText(" 12,5 ", comma), 12.5);
    for (const char* text : {"12.5", "1.000", "1.000,5"}) EXPECT_EQ(NumberOfText(text, comma), std::nullopt) << text;
}

TEST(PathTest, AddBackslashAppendsOneSlash) {
    EXPECT_EQ(AddBackslash(""), "");
    EXPECT_EQ(AddBackslash("/a"), "/a/");
    EXPECT_EQ(AddBackslash("/a/"), "/a/");
    EXPECT_EQ(AddBackslash("/"), "/");
}

TEST(PathTest, APathShowsItsUtf8CharactersInTheCodePage) {
    const std::pair<std::string, std::string> cases[] = {
        {"/p/plan.vrf", "/p/plan.vrf"},
        {"/p/caf\xC3\xA9 B\xC3\xBCro.vrf", "/p/caf\xE9 B\xFCro.vrf"},
        {"/p/\xE2\x82\xAC \xC5\x92", "/p/\x80 \x8C"},          // the euro sign and OE of 0x80 to 0x9F
        {"/p/\xE6\x97\xA5\xF0\x9F\x98\x80.vrf", "/p/??.vrf"},  // none in the code page
        {"/p/caf\xE9.vrf", "/p/caf\xE9.vrf"},                  // no UTF-8: the bytes as they are
        {"/p/\xC0\xAF.vrf", "/p/\xC0\xAF.vrf"},                // an overlong '/'
        {"/p/\xC3", "/p/\xC3"},                                // cut short
    };
    for (const auto& [path, text] : cases) EXPECT_EQ(PathText(path), text) << path;
}

TEST(PathTest, ProgramFolderEndsInOneSlash) {
    const std::string here = GetAppPath();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.back(), '/');
    EXPECT_NE(here.substr(0, here.size() - 1).back(), '/');
}

TEST(ModelFamilyKeyTest, KeysOfIndoorModelCodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"QH-25GR1E", "QH-25GR"}, {"QH-125WR1", "QH-125WR"}, {"H-25GR1", "H-25GR"}, {"H-125KR2", "H-125KR"},
        {"qh-25GR1", ""},         {"X-25", ""},              {"QH-2", "QH-2"},      {"", ""},
        {"H-", "H-"},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(TfrmMain::GetModelFamilyKey(code), key) << code;
}

TEST(QuotedValueTest, DoublesTheLiteralsQuote) {
    EXPECT_EQ(QuotedValue("UK"), "'UK'");
    EXPECT_EQ(QuotedValue("O'Neil"), "'O''Neil'");
    EXPECT_EQ(QuotedValue("a\"b'"), "'a\"b'''");
    EXPECT_EQ(QuotedValue("a\"b'", '"'), "\"a\"\"b'\"");
    EXPECT_EQ(QuotedValue(""), "''");
}

using HRCountTest = MainWindowTest;

// System 2 of the Data folder has one HR box, system 1 none (COUNT gives NULL there).
TEST_F(HRCountTest, CountsTheSystemsHRBoxes) {
    EXPECT_EQ(Main->GetHRCount(1), 0);
    EXPECT_EQ(Main->GetHRCount(2), 1);
    EXPECT_EQ(SQL.back(), "SELECT COUNT(ID) AS HRCount FROM HR WHERE System=2");
}

}  // namespace
}  // namespace selector::testing
