// The selector's global state and small helpers: the version text, the parts password flag, the
// price display mode, the screen cursor, the program folder, path and money helpers, and the one
// quoting of text values put into SQL and filter texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/fields.h"

namespace selector {

// The version shown in titles and printouts, set once at start-up.
extern std::string AppVersion;
// The parts password was given in this run; false until then.
extern bool PartsUnlocked;

enum TPriceMode : int {
    pmAllPrices = 0,    // prices and discounts
    pmNoPrices = 1,
    pmListPrices = 2,   // list prices without discounts
};
extern TPriceMode PriceMode;

// The mouse cursor of the whole program: one value, set and never stacked. The Qt layer
// installs OnChange to show it.
enum class TCursor { crDefault, crHourGlass };
class TScreen {
public:
    TCursor Cursor() const { return CursorValue; }
    void SetCursor(TCursor value);
    std::function<void(TCursor)> OnChange;

private:
    TCursor CursorValue = TCursor::crDefault;
};
extern TScreen Screen;

// The hourglass while the scope runs; the cursor before it comes back at its end, also on an error.
class THourGlass {
public:
    THourGlass() : Previous(Screen.Cursor()) { Screen.SetCursor(TCursor::crHourGlass); }
    ~THourGlass() { Screen.SetCursor(Previous); }
    THourGlass(const THourGlass&) = delete;
    THourGlass& operator=(const THourGlass&) = delete;

private:
    TCursor Previous;
};

// The folder of the running program file (links resolved), ending in '/' (rtl::ProgramFolder).
std::string GetAppPath();
// The path with a '/' appended unless it is empty or already ends in one.
std::string AddBackslash(std::string_view path);
// A number of a settings file or typed by the user, with the separators' decimal separator (the
// settings files': '.'), blanks around allowed; nothing for an empty text, one that is no number
// or one past the doubles.
std::optional<double> NumberOfText(std::string_view text, const db::TFormatSeparators& separators = {});
// A path as a text of the windows (Windows-1252 bytes): the path's bytes are the file system's
// UTF-8, each character the code page lacks shows as '?'; a path that is no UTF-8 keeps its bytes.
std::string PathText(std::string_view path);

// Money rounding to whole cents of a currency value (ten-thousandths): first to three decimals,
// half up, then up by a cent when the third decimal is 5 or more. A negative value rounds as its
// magnitude does.
int64_t RoundTo2(int64_t value);
// A money value as the tables hold it (a float) in whole cents: to ten-thousandths, then RoundTo2.
// Every price field read for a grid, a total or a row goes through here.
int64_t RoundedPrice(double value);

// A product's list price after the project's discounts, as the product grids show it: in price
// mode 2 the list price, else p - p x d1 followed by p - p x d2 in double precision (d = the
// discount / 100; a missing discount is 0); either way through RoundTo2. Currency in, currency out.
int64_t DiscountedProductPrice(int64_t listPrice, std::optional<double> discount1,
                               std::optional<double> discount2, int priceMode);

// The text literal of `value` in SQL or filter text: delimited by `quote` (' or "), every quote
// inside doubled. Every text value built into a statement or filter goes through here.
std::string QuotedValue(std::string_view value, char quote = '\'');

}  // namespace selector
