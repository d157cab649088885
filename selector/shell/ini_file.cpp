/*
 * Keeps an ini file as a list of its lines and scans them afresh for each read, so there is no
 * index to keep in step with edits. FindSection finds a header, SectionEnd bounds its block and
 * FindKey searches between the two; the public reads and writes build on these. Writes and
 * deletions change only the lines in memory until UpdateFile stores them. A failed read leaves an
 * empty list, while a failed store throws.
 */
#include "selector/shell/ini_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "engine/storage/collation.h"
#include "platform/rtl/files.h"
#include "platform/rtl/numbers.h"

namespace selector {

namespace {

// The result is a view into the argument's characters, so it is valid only as long as they are.
std::string_view TrimBlanks(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The name of a "[name]" line, or false for any other line.
bool SectionName(std::string_view line, std::string_view& name) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[') return false;
    size_t close = line.find(']');
    // A header without ']' takes the rest of the line as its name, and text after the first ']' is
    // ignored. For "[Units]" the bracket is at 6, so five characters are taken.
    name = TrimBlanks(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// The key and value of a "key=value" line; false for a comment or a line without '='.
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') return false;
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = TrimBlanks(line.substr(0, eq));
    value = TrimBlanks(line.substr(eq + 1));
    return true;
}

std::string Error(const std::string& fileName, int error) { return fileName + ": " + strerror(error); }

}  // namespace

TIniFile::TIniFile(std::string fileName) : Name(std::move(fileName)) {
    std::string bytes;
    int fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal may interrupt the read before any byte arrives; that is no failure, so the read
        // is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) bytes.clear();   // unreadable (a folder of the name): read as empty
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t start = 0;
    // A closing line break adds no empty line: "a=1\r\nb=2\r\n" gives two lines. Otherwise each
    // load and UpdateFile would lengthen the file by one. A last line without a break is kept too.
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Lines.push_back(std::move(line));
        start = end + 1;
    }
}

int TIniFile::FindSection(std::string_view section) const {
    std::string_view name;
    for (size_t i = 0; i < Lines.size(); ++i) {
        if (SectionName(Lines[i], name) && kavori::AnsiSameText(name, TrimBlanks(section))) return static_cast<int>(i);
    }
    return -1;
}

int TIniFile::SectionEnd(int header) const {
    std::string_view name;
    size_t i = static_cast<size_t>(header) + 1;
    while (i < Lines.size() && !SectionName(Lines[i], name)) ++i;
    return static_cast<int>(i);
}

int TIniFile::FindKey(std::string_view section, std::string_view key) const {
    int header = FindSection(section);
    if (header < 0) return -1;
    int end = SectionEnd(header);
    std::string_view name, value;
    for (int i = header + 1; i < end; ++i) {
        if (KeyValue(Lines[static_cast<size_t>(i)], name, value) && kavori::AnsiSameText(name, TrimBlanks(key))) return i;
    }
    return -1;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const { return FindKey(section, key) >= 0; }

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    int line = FindKey(section, key);
    if (line < 0) return std::string(defaultValue);
    std::string_view name, value;
    // The result needs no check, because FindKey returns only lines that KeyValue accepted.
    KeyValue(Lines[static_cast<size_t>(line)], name, value);
    return std::string(value);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    int32_t value;
    if (!rtl::TryStrToInt(ReadString(section, key, ""), value)) return defaultValue;
    return value;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    value = value.substr(0, value.find_first_of("\r\n"));
    std::string line = std::string(key) + "=" + std::string(value);
    int existing = FindKey(section, key);
    if (existing >= 0) {
        // The whole line is replaced, so the key takes the caller's spelling and any blanks around
        // the '=' are gone.
        Lines[static_cast<size_t>(existing)] = std::move(line);
        return;
    }
    int header = FindSection(section);
    if (header < 0) {
        // One blank line sets the new section off, unless the file is empty or already ends in
        // one.
        if (!Lines.empty() && !TrimBlanks(Lines.back()).empty()) Lines.emplace_back();
        Lines.push_back("[" + std::string(section) + "]");
        Lines.push_back(std::move(line));
        return;
    }
    // Stepping back over blank lines keeps the gap before the next section. With the header at 0,
    // keys at 1 and 2, a blank at 3 and the next header at 4, the new key goes in at 3. The walk
    // stops below the header, so a section without keys works too.
    int at = SectionEnd(header);
    while (at > header + 1 && TrimBlanks(Lines[static_cast<size_t>(at - 1)]).empty()) --at;
    Lines.insert(Lines.begin() + at, std::move(line));
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, rtl::IntToStr(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

// Only the first matching line goes; if the section repeats the key, the next one supplies the
// value from then on.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    int line = FindKey(section, key);
    if (line >= 0) Lines.erase(Lines.begin() + line);
}

void TIniFile::UpdateFile() const {
    std::string bytes;
    for (const std::string& line : Lines) bytes += line + "\r\n";
    // Zero means success; any other result is an error number that strerror puts into words. Lines
    // stays unchanged either way, so a caller can try again.
    if (const int error = rtl::WriteFileAtomically(Name, bytes); error != 0) throw EIniFileError(Error(Name, error));
}

}  // namespace selector
