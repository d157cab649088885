/*
 * Derives a model's family key from its code text alone, and counts a system's HR rows with a
 * query.
 */
#include <algorithm>
#include <cctype>

#include "engine/components/query.h"
#include "selector/shell/main_window.h"

namespace selector {

std::string TfrmMain::GetModelFamilyKey(std::string_view code) {
    // "QH-" + two or three characters of the model: three when the sixth character is a digit.
    const auto key = [code](size_t prefix, size_t digitAt) {
        const bool digit = code.size() > digitAt && std::isdigit(static_cast<unsigned char>(code[digitAt]));
        // The start is clamped because substr throws when it lies past the end; a short code just
        // yields a shorter key. "QH-AB123X" gives "QH-AB123", and "QH-ABCDE" gives "QH-ABCD".
        return std::string(code.substr(0, prefix)) + std::string(code.substr(std::min(prefix, code.size()), digit ? 3 : 2));
    };
    if (code.substr(0, 3) == "QH-") return key(5, 5);
    if (code.substr(0, 2) == "H-") return key(4, 4);
    return {};
}

int TfrmMain::GetHRCount(int systemID) {
    auto query = NewQuery({"SELECT COUNT(ID) AS HRCount FROM HR WHERE System=" + std::to_string(systemID)});
    query->Open();
    const db::TField* count = query->FieldByName("HRCount");
    return count->IsNull() ? 0 : static_cast<int>(count->AsInteger());
}

}  // namespace selector
