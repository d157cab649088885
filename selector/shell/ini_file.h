// The program's ini files (settings.ini, country.ini, mru.ini): "[section]" lines and "key=value"
// lines in Windows-1252 bytes, read and written as stored, without escapes or quoting.
//
// Section and key names compare without case ([Units] is [UNITS]); blanks around names and values
// are not part of them. The first section of a name and the first key of a name in it count.
// Lines that are neither (comments, lines before the first section, lines without '=') are kept
// and ignored. Writing a key rewrites that key's line only: every other line, a hand-written
// section included, is written back as it was read. A new key goes after the last non-blank line
// of its section, a new section at the end of the file, in the order they are written. Lines end
// in CR LF when written; a file read with LF alone is accepted.
//
// Numbers are decimal, '.' for a fraction, whatever the locale. Booleans are written 1 and 0 and
// read as integers (any non-zero value is true); a value that is no integer reads as the default.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace selector {

// The file could not be written; what() names the file and the reason.
class EIniFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TIniFile {
public:
    // Reads the file. A file that is missing or cannot be read reads as empty: every value is
    // its default.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return Name; }

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    // Change the file's lines in memory; UpdateFile writes them. A value is cut at a line break,
    // which would end its line in the file.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);
    // Removes the key's line; nothing when there is none.
    void DeleteKey(std::string_view section, std::string_view key);

    // Writes every line to the file, through a new file in the same folder put in its place, so a
    // failed write leaves the old file whole. Raises EIniFileError "<file>: <reason>".
    void UpdateFile() const;

private:
    // The line of the section's header, or -1.
    int FindSection(std::string_view section) const;
    // The line after the section's last line (the next header or the end).
    int SectionEnd(int header) const;
    // The line of the key in the section, or -1.
    int FindKey(std::string_view section, std::string_view key) const;

    std::string Name;
    std::vector<std::string> Lines;
};

}  // namespace selector
