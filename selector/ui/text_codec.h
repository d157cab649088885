// Record texts are Windows-1252 bytes; the windows show QStrings. Only this layer converts, with
// the program's own code-page table (0x80 is the euro sign, 0xA3 the pound, 0xAC the not sign).
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace selector {

// Each byte as its Windows-1252 character (the five unassigned bytes as the C1 control of the
// same number); a CR LF pair becomes one line break.
QString FromWin1252(std::string_view bytes);
// The reverse; a lone line break becomes CR LF, and a character the code page lacks one '?'.
std::string ToWin1252(const QString& text);

}  // namespace selector
