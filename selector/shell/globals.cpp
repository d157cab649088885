/*
 * Holds the program-wide state and converts text, paths and money for the rest of the program.
 * DiscountedProductPrice computes in double and leaves through RoundedPrice, which passes the
 * currency value on to RoundTo2, so both price paths share one rounding rule. The text helpers
 * keep no state and show unusable input in their result: no number from NumberOfText, the
 * unchanged bytes from PathText.
 */
#include "selector/shell/globals.h"

#include <cassert>
#include <cmath>
#include <filesystem>

#include "engine/storage/codepages.h"
#include "engine/storage/utilities.h"
#include "platform/rtl/files.h"
#include "platform/rtl/numbers.h"
#include "selector/shell/summary_prices.h"

namespace selector {

std::string AppVersion;
bool PartsUnlocked = false;
TPriceMode PriceMode = pmAllPrices;
TScreen Screen;

// The value is stored before OnChange runs, so a handler that asks Cursor() sees the new one.
// Setting the same value again still calls the handler.
void TScreen::SetCursor(TCursor value) {
    CursorValue = value;
    if (OnChange) OnChange(value);
}

std::string GetAppPath() {
    return rtl::ProgramFolder();
}

std::string AddBackslash(std::string_view path) {
    std::string result(path);
    if (!result.empty() && result.back() != '/') result += '/';
    return result;
}

std::optional<double> NumberOfText(std::string_view text, const db::TFormatSeparators& separators) {
    const std::optional<std::string> number = db::NumberTextOfUser(text, separators);
    long double value = 0;
    // Finiteness is tested after narrowing: 1e400 can fit a long double and still become infinity
    // as a double.
    if (!number || !rtl::TryStrToFloat(*number, value) || !std::isfinite(static_cast<double>(value)))
        return std::nullopt;
    return static_cast<double>(value);
}

std::string PathText(std::string_view path) {
    const char16_t* const codePage = kavori::CodePageToUnicodeTable(1252);
    assert(codePage != nullptr);
    std::string text;
    text.reserve(path.size());
    for (size_t i = 0; i < path.size();) {
        const auto lead = static_cast<unsigned char>(path[i]);
        const size_t length = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        // A stray continuation byte or a sequence cut off by the end gives back the whole path, so
        // the result never mixes converted and raw bytes.
        if (length == 0 || i + length > path.size()) return std::string(path);
        // The shift leaves the lead byte's payload bits: for C3 A9 the mask is 0x1F, giving 3, and
        // the next byte makes it 0xE9.
        uint32_t character = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(path[i + k]);
            if ((next & 0xC0) != 0x80) return std::string(path);
            character = character << 6 | (next & 0x3F);
        }
        // Overlong forms and surrogates are no UTF-8 either.
        constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF, for example, decodes to 0x2F, below the 0x80 that two bytes must reach.
        if (character < kLeast[length] || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
            return std::string(path);
        i += length;
        char byte = '?';
        for (int b = 0; b < 256; ++b) {
            if (codePage[b] == character) {
                byte = static_cast<char>(b);
                break;
            }
        }
        text += byte;
    }
    return text;
}

int64_t RoundTo2(int64_t value) {
    // On the magnitude: three decimals, half up; then the third decimal decides the cent.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Two steps can differ from one: 12345 (1.2345) becomes 1235 thousandths and then 12400
    // (1.24), where rounding straight to cents would give 1.23.
    const uint64_t thousandths = magnitude / 10 + (magnitude % 10 >= 5 ? 1 : 0);
    // At the ends of the range the cent rounds down (...775807 and ...775808 end in 0.58), so the
    // result fits.
    const uint64_t rounded = (thousandths / 10 + (thousandths % 10 >= 5 ? 1 : 0)) * 100;
    return value < 0 ? -static_cast<int64_t>(rounded) : static_cast<int64_t>(rounded);
}

int64_t RoundedPrice(double value) {
    return RoundTo2(CurrencyOf(value));
}

int64_t DiscountedProductPrice(int64_t listPrice, std::optional<double> discount1,
                               std::optional<double> discount2, int priceMode) {
    double p = static_cast<double>(listPrice) / 10000.0;
    if (priceMode != 2) {
        const double d1 = discount1.value_or(0.0) / 100.0;
        const double d2 = discount2.value_or(0.0) / 100.0;
        p = p - p * d1;
        // The second discount applies to what the first left: 100.00 with 10 and 5 goes to 90.00
        // and then 85.50, not 85.00.
        p = p - p * d2;
    }
    return RoundedPrice(p);
}

std::string QuotedValue(std::string_view value, char quote) {
    const std::string one(1, quote);
    return one + kavori::ReplaceSubStr(one, one + one, value) + one;
}

}  // namespace selector
