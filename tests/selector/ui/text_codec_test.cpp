// Windows-1252 record texts to the windows' strings and back.
#include <gtest/gtest.h>

#include "selector/ui/text_codec.h"

namespace selector {
namespace {

// Two tables check one direction each, and a loop over single bytes runs both in turn. CR LF
// becomes a lone LF on the way to the window and LF becomes CR LF on the way back, while a CR
// without LF stays.
TEST(TextCodecTest, BytesToCharacters) {
    const std::pair<std::string, QString> cases[] = {
        {"\x80", QString::fromUtf8("€")},
        {"\xa3", QString::fromUtf8("£")},
        {"\xac", QString::fromUtf8("¬")},
        {"A=1\xac" "B=2", QString::fromUtf8("A=1¬B=2")},
        {"\x8a\x9f\x99", QString::fromUtf8("ŠŸ™")},
        {"\xe9\xff", QString::fromUtf8("éÿ")},
        {"\x81", QString(QChar(0x81))},
        {"a\r\nb", "a\nb"},
        {"a\r\n\r\nb", "a\n\nb"},
        {"a\rb\n", "a\rb\n"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FromWin1252(bytes), text) << bytes;
}

TEST(TextCodecTest, CharactersToBytes) {
    // A character outside the code page becomes one "?", even 😀, which takes two units in a
    // QString.
    const std::pair<QString, std::string> cases[] = {
        {QString::fromUtf8("€ £ ¬"), "\x80 \xa3 \xac"},
        {QString::fromUtf8("Ω"), "?"},
        {QString::fromUtf8("😀x"), "?x"},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(ToWin1252(text), bytes) << text.toStdString();
}

// Every byte comes back as itself.
TEST(TextCodecTest, EveryByteRoundTrips) {
    for (int b = 1; b < 256; ++b) {
        // A lone LF cannot round-trip, as it comes back as the two bytes CR LF.
        if (b == '\n') continue;
        const std::string bytes(1, static_cast<char>(b));
        EXPECT_EQ(ToWin1252(FromWin1252(bytes)), bytes) << b;
    }
}

}  // namespace
}  // namespace selector
