// The installation limits the Info page shows beside the diagram: per value its edit, its caption
// and unit caption, the text written, whether it is above its limit, the font colour and whether
// the row is shown. The window renders the rows; nothing here knows Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selector {

// Font colours of the Info page (0x00BBGGRR): red past a limit, black for the main-sub height
// within it; no colour: the window's text colour.
constexpr int clLimitRed = 255;
constexpr int clLimitBlack = 0;

struct TLimitRow {
    // The controls' names: the edit, its caption and its unit caption (empty: unnamed).
    std::string Edit;
    std::string Caption;
    std::string UnitCaption;
    // The caption's text: as designed, then translated, then adjusted to the limit in force.
    std::string CaptionText;
    // What the edit shows; empty before the first check.
    std::string Value;
    double Limit = 0;
    bool Over = false;
    bool Visible = true;
    // The font colour of the edit and its caption.
    std::optional<int> Colour;
};

// The rows in their order on the page.
enum TLimitIndex : int {
    liOutdoorRun,
    liIndoorRun,
    liEquivalent,
    liTotalExtension,
    liAbove,
    liBelow,
    liHeightDifference,
    liMainSub,
    liCount
};

// The rows as designed: captions, limits (the run's 100 m), every row shown, no value.
std::vector<TLimitRow> DesignedLimitRows();

// A value in metres as the page writes it: two decimals, '.' whatever the locale.
std::string LimitText(double value);

// The row with the value written, its colour red above the limit, else `within`.
void SetLimitValue(TLimitRow& row, double value, std::optional<int> within = std::nullopt);

// True for the outdoor models whose limits are the RE3 and RV3 ones.
bool HasLongPipeLimits(std::string_view model);

// The run's caption for the limit in force: with the long limits the first "100m" becomes "150m",
// then the first "100 m" "150 m"; without them the reverse.
std::string RunLimitCaption(std::string caption, bool longLimits);

// The three height values of a system: above and below the outdoor unit (0 when no unit lies on
// that side) and the difference between the highest and the lowest unit. With no unit all three
// are 0.
struct THeightValues {
    double Above = 0;
    double Below = 0;
    double Between = 0;
};
THeightValues HeightValues(const std::vector<double>& unitHeights, double outdoorHeight);

// The main-sub height difference as written: |main - sub| rounded half up to two decimals.
std::string MainSubText(double mainHeight, double subHeight);

}  // namespace selector
