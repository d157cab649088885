// The texts the printouts and exports read by number, written into the Data folder's translate
// table by the fixtures that need them.
#pragma once

#include <string>
#include <vector>

#include "engine/components/table.h"

namespace selector::testing {

// A text of the main window (item type "other") by its number.
struct TNumberedText {
    int Number;
    const char* Text;
};

// Adds `texts` for the UK and GERMANY alike to the translate table of `dataFolder`.
inline void AddNumberedTexts(const std::string& dataFolder, const std::vector<TNumberedText>& texts) {
    kavori::TKAVORITable translate(nullptr);
    translate.SetDatabaseName(dataFolder);
    translate.SetTableName("translate");
    translate.Open();
    for (const char* country : {"UK", "GERMANY"})
        for (const TNumberedText& text : texts) {
            translate.Append();
            translate.FieldByName("ItemType")->SetAsString("other");
            translate.FieldByName("ItemName")->SetAsString(std::to_string(text.Number));
            translate.FieldByName("Country")->SetAsString(country);
            translate.FieldByName("ReplaceText")->SetAsString(text.Text);
            translate.Post();
        }
}

}  // namespace selector::testing
