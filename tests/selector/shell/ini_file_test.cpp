// The ini files: reading without case, the values as stored, and a write that keeps every line it
// does not change.
#include "selector/shell/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/file_bytes.h"
#include "tests/common/scratch_dir.h"

namespace {

using kavori::testing::ScratchDir;
using selector::EIniFileError;
using selector::TIniFile;

// Runs the ini reader and writer against real files in a scratch folder. A test writes exact
// bytes, builds a TIniFile on them and checks what it reads, or changes values, calls UpdateFile
// and compares the bytes on disk. The two helpers carry text as raw bytes, so line ends and bytes
// above 0x7F reach the comparison unchanged.
std::string ReadText(const std::string& name) {
    auto bytes = kavori::testing::ReadFileBytes(name);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& name, const std::string& text) {
    kavori::testing::WriteFileBytes(name, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(IniFile, MissingFileGivesEveryDefault) {
    ScratchDir dir;
    TIniFile ini(dir.File("settings.ini"));
    EXPECT_FALSE(ini.SectionExists("UNITS"));
    EXPECT_EQ(ini.ReadString("PRICES", "DEFDISCOUNT", "25"), "25");
    EXPECT_EQ(ini.ReadInteger("_MODE", "_C", 0), 0);
    EXPECT_TRUE(ini.ReadBool("UNITS", "IMPERIAL", true));
    // Reading alone must not create the file.
    EXPECT_FALSE(dir.Has("settings.ini"));
}

TEST(IniFile, SectionsAndKeysWithoutCaseValuesAsStored) {
    ScratchDir dir;
    // The text mixes LF and CRLF line ends, blanks around a key and its value, a key before the
    // first section and a section that comes twice in different case.
    WriteText(dir.File("a.ini"),
              "; written by hand\n"
              "STRAY=before any section\n"
              "[Units]\n"
              "  imperial = 0 \n"
              "not a key line\n"
              "[COUNTRY]\r\n"
              "SYMBOL=\xA3\r\n"
              "Url=http://x/?a=b;c\r\n"
              "Empty=\r\n"
              "[units]\r\n"
              "IMPERIAL=1\r\n");
    TIniFile ini(dir.File("a.ini"));
    EXPECT_FALSE(ini.ReadBool("UNITS", "IMPERIAL", true));   // the first section of the name counts
    EXPECT_EQ(ini.ReadString("country", "symbol", ""), "\xA3");
    // The first equals sign splits the line and a semicolon inside a value starts no comment, so
    // the address comes back whole.
    EXPECT_EQ(ini.ReadString("COUNTRY", "URL", ""), "http://x/?a=b;c");
    EXPECT_TRUE(ini.ValueExists("COUNTRY", "EMPTY"));
    // A key with nothing after the equals sign exists and reads as empty; the default stands in
    // for a missing key, not for an empty value.
    EXPECT_EQ(ini.ReadString("COUNTRY", "EMPTY", "default"), "");
    // A key above the first heading belongs to no section, and an empty section name does not
    // reach it.
    EXPECT_FALSE(ini.ValueExists("", "STRAY"));
    EXPECT_FALSE(ini.ValueExists("UNITS", "not a key line"));
}

TEST(IniFile, IntegersAndBooleansReadAsIntegersElseTheDefault) {
    struct Case {
        const char* Stored;
        int Integer;      // read with default 7
        bool Boolean;     // read with default true
    } cases[] = {
        {"1", 1, true},      {"0", 0, false},     {"2", 2, true},         {"-1", -1, true},
        {" 12 ", 12, true},  {"yes", 7, true},    {"", 7, true},          {"1.5", 7, true},
        {"12abc", 7, true},  {"99999999999", 7, true}, {"+3", 3, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        WriteText(dir.File("b.ini"), std::string("[SETTINGS]\r\nADDPANEL=") + c.Stored + "\r\n");
        TIniFile ini(dir.File("b.ini"));
        EXPECT_EQ(ini.ReadInteger("SETTINGS", "ADDPANEL", 7), c.Integer) << "'" << c.Stored << "'";
        EXPECT_EQ(ini.ReadBool("SETTINGS", "ADDPANEL", true), c.Boolean) << "'" << c.Stored << "'";
    }
    // A value that is no integer gives the default whichever it is.
    WriteText(dir.File("b.ini"), "[SETTINGS]\r\nADDPANELJR=yes\r\n");
    EXPECT_FALSE(TIniFile(dir.File("b.ini")).ReadBool("SETTINGS", "ADDPANELJR", false));
}

TEST(IniFile, WritingAKeyKeepsEveryOtherLine) {
    ScratchDir dir;
    // The last line has no line end, so the sections added below must not run on from it.
    WriteText(dir.File("settings.ini"),
              "; prices are hidden here\n"
              "[_MODE]\n"
              "_C=2\n"
              "\n"
              "[Prices]\n"
              "defdiscount = 30\n"
              "; keep me\n"
              "\n"
              "[UNITS]\n"
              "IMPERIAL=0");
    TIniFile ini(dir.File("settings.ini"));
    ini.WriteBool("UNITS", "IMPERIAL", true);
    ini.WriteString("PRICES", "DEFDISCOUNT", "25");
    ini.WriteString("PRICES", "DEFMARKUP", "0");
    // The value is cut at its line break: 12.5 is stored, and the text after it must not become a
    // key of its own.
    ini.WriteString("PIPEWORK", "DEFAULTLENGTH", "12.5\r\nINJECTED=1");
    ini.WriteInteger("SETTINGS", "LEVEL", -3);
    ini.UpdateFile();
    // Line ends all become CRLF. A changed key takes the caller's spelling and loses its blanks,
    // while the heading stays [Prices]. DEFMARKUP goes in after the last line of its section that
    // is not blank, and new sections follow at the end in the order written, with a blank line
    // before them.
    EXPECT_EQ(ReadText(dir.File("settings.ini")),
              "; prices are hidden here\r\n"
              "[_MODE]\r\n"
              "_C=2\r\n"
              "\r\n"
              "[Prices]\r\n"
              "DEFDISCOUNT=25\r\n"
              "; keep me\r\n"
              "DEFMARKUP=0\r\n"
              "\r\n"
              "[UNITS]\r\n"
              "IMPERIAL=1\r\n"
              "\r\n"
              "[PIPEWORK]\r\n"
              "DEFAULTLENGTH=12.5\r\n"
              "\r\n"
              "[SETTINGS]\r\n"
              "LEVEL=-3\r\n");
    EXPECT_FALSE(dir.Has("settings.ini.new"));

    // What was written reads back.
    TIniFile again(dir.File("settings.ini"));
    EXPECT_EQ(again.ReadInteger("_MODE", "_C", 0), 2);
    EXPECT_EQ(again.ReadString("PIPEWORK", "DEFAULTLENGTH", ""), "12.5");
    EXPECT_FALSE(again.ValueExists("PIPEWORK", "INJECTED"));
}

TEST(IniFile, NewFileAndDeletedKeys) {
    ScratchDir dir;
    TIniFile ini(dir.File("mru.ini"));
    for (const char* key : {"MRU1", "MRU2", "MRU3"}) ini.WriteString("MRUList", key, std::string("/p/") + key + ".vrf");
    // Deleting finds section and key without case; deleting the absent MRU9 next changes nothing.
    ini.DeleteKey("mrulist", "mru2");
    ini.DeleteKey("MRUList", "MRU9");
    ini.UpdateFile();
    EXPECT_EQ(ReadText(dir.File("mru.ini")), "[MRUList]\r\nMRU1=/p/MRU1.vrf\r\nMRU3=/p/MRU3.vrf\r\n");
}

TEST(IniFile, AFileThatCannotBeWrittenNamesFileAndReasonAndKeepsTheOldOne) {
    ScratchDir dir;
    std::string missingFolder = dir.File("gone/settings.ini");
    TIniFile ini(missingFolder);
    ini.WriteString("PRICES", "DEFDISCOUNT", "5");
    try {
        ini.UpdateFile();
        FAIL() << "written into a missing folder";
    } catch (const EIniFileError& e) {
        // The message is the path followed by the system's own reason, and UpdateFile does not
        // create the missing folder.
        EXPECT_EQ(std::string(e.what()), missingFolder + ": No such file or directory");
    }
    EXPECT_EQ(ini.ReadString("PRICES", "DEFDISCOUNT", ""), "5");   // the values stay in force

    // A folder in the file's place: the old file (here the folder) is untouched.
    std::filesystem::create_directory(dir.File("country.ini"));
    TIniFile blocked(dir.File("country.ini"));
    blocked.WriteString("COUNTRY", "SYMBOL", "$");
    // A file cannot take the place of a folder, so the update throws, and no file with the .new
    // ending may stay behind.
    EXPECT_THROW(blocked.UpdateFile(), EIniFileError);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("country.ini")));
    EXPECT_FALSE(dir.Has("country.ini.new"));
}

}  // namespace
