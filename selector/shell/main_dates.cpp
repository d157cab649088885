// Dates as the user reads them.
#include <string>

#include "platform/rtl/dates.h"
#include "selector/shell/main_window.h"

namespace selector {

// Reads the format as runs of one repeated character, and the run's length picks the form: for 5
// March 2024 "dd/mm/yyyy" gives 05/03/2024 and "d.m.yy" gives 5.3.24. Other characters are copied
// as they stand. A day number out of range gives an empty text.
std::string TfrmMain::FormatDayNumber(std::string_view format, int64_t dayNumber, const TMonthNames& months) {
    int year = 0, month = 0, day = 0;
    // The range is tested before the cast, which could otherwise turn a large number into a wrong
    // but valid day.
    if (dayNumber < 1 || dayNumber > rtl::kMaxDayNumber ||
        !rtl::TryDayNumberToDate(static_cast<int32_t>(dayNumber), year, month, day))
        return {};
    const auto padded = [](int value, size_t width) {
        std::string text = std::to_string(value);
        return text.size() < width ? std::string(width - text.size(), '0') + text : text;
    };
    std::string text;
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        size_t run = 1;
        while (i + run < format.size() && format[i + run] == c) ++run;
        if (c == 'd' || c == 'D') {
            text += padded(day, run > 1 ? 2 : 1);
        } else if (c == 'm' || c == 'M') {
            const auto name = static_cast<size_t>(month - 1);
            text += run > 3 ? months.Long[name] : run == 3 ? months.Short[name] : padded(month, run > 1 ? 2 : 1);
        } else if (c == 'y' || c == 'Y') {
            // One or two letters give two digits, three or more give four.
            text += run > 2 ? padded(year, 4) : padded(year % 100, 2);
        } else {
            text.append(run, c);
        }
        i += run;
    }
    return text;
}

std::string TfrmMain::DateText(const db::TField& field) const {
    if (field.IsNull()) return {};
    return FormatDayNumber(FShortDateFormat, field.AsInteger(), FMonthNames);
}

}  // namespace selector
