#include "selector/shell/globals.h"

#include <cmath>
#include <filesystem>

#include "engine/storage/utilities.h"
#include "selector/shell/summary_prices.h"

namespace selector {

std::string AppVersion;
bool PartsUnlocked = false;
TPriceMode PriceMode = pmAllPrices;
TScreen Screen;

void TScreen::SetCursor(TCursor value) {
    CursorValue = value;
    if (OnChange) OnChange(value);
}

std::string GetAppPath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    return ProgramFolderOf(error ? std::string() : program.string());
}

std::string ProgramFolderOf(std::string_view programFile) {
    const size_t slash = programFile.rfind('/');
    if (slash == std::string_view::npos) return "/";
    return std::string(programFile.substr(0, slash + 1));
}

std::string AddBackslash(std::string_view path) {
    std::string result(path);
    if (!result.empty() && result.back() != '/') result += '/';
    return result;
}

int64_t RoundTo2(int64_t value) {
    // On the magnitude: three decimals, half up; then the third decimal decides the cent.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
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
        p = p - p * d2;
    }
    return RoundedPrice(p);
}

std::string QuotedValue(std::string_view value, char quote) {
    const std::string one(1, quote);
    return one + kavori::ReplaceSubStr(one, one + one, value) + one;
}

}  // namespace selector
