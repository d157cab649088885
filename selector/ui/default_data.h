// The default Data folder, built into the program: the tables and blankdata.zip that the build's
// generator made from the sample catalogue.
#pragma once

#include <string>

namespace selector {

// Writes the built-in Data folder as `programFolder` + "Data" when the program folder has none;
// an existing Data folder (even an empty one) is left as it is. The folder appears whole or not
// at all: it is written under another name first. Returns an empty text, or the reason it could
// not be written.
std::string WriteDefaultDataFolder(const std::string& programFolder);

}  // namespace selector
