// The character classes of the engine's names and words, one definition for the expression lexer,
// table definitions and the full-text word sets. Texts are Windows-1252 bytes.
#pragma once

namespace kavori {

// 'A' to 'Z', '_', 'a' to 'z' and bytes 128 to 254 (not 255).
constexpr bool IsIdentStartChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 128 && c <= 254);
}

constexpr bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }

constexpr bool IsIdentChar(unsigned char c) { return IsIdentStartChar(c) || IsDigitChar(c); }

// Allowed inside an identifier after its first character.
constexpr bool IsIdentExtraChar(unsigned char c) { return c == '!' || c == '$' || c == '@'; }

// '*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '\' and '`'.
constexpr bool IsOperatorChar(unsigned char c) {
    switch (c) {
        case '*': case '+': case ',': case '-': case '.': case '/': case ':': case ';':
        case '<': case '=': case '>': case '\\': case '`':
            return true;
        default:
            return false;
    }
}

}  // namespace kavori
