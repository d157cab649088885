// How a file name is made absolute and normal: names already normal take a short way, the others
// the lexical normalisation; both must give the same path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/storage/file_layer.h"

#include "tests/common/scratch_dir.h"

namespace kavori {
namespace {

namespace fs = std::filesystem;

TEST(FileNames, ResolvedNamesAgreeWithLexicalNormalisation) {
    testing::ScratchDir scratch;
    std::string dir = scratch.Path;
    dir.pop_back();  // the folder without its trailing '/'
    fs::create_directories(dir + "/Data/Sub");
    std::ofstream(dir + "/Data/kesmain.DAT") << "x";
    std::ofstream(dir + "/Data/..two.DAT") << "x";

    const char* const names[] = {
        "Data/kesmain.DAT",          // normal already
        "Data/./kesmain.DAT",        // a "." part
        "Data//kesmain.DAT",         // an empty part
        "Data/Sub/../kesmain.DAT",   // a ".." part
        "Data/Sub/..",               // ".." last
        "Data/.",                    // "." last
        "Data/",                     // a trailing '/'
        "Data/..two.DAT",            // dots inside a part are part of its name
        "Data/.new.DAT",             // a new file whose name starts with a dot
        "Data/Sub/./../Sub//x.DAT",  // every kind at once, for a new file
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string expected = fs::path(dir + "/" + name).lexically_normal().string();
        while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(ResolveDiskFileName(dir + "/" + name), expected);
    }
    EXPECT_EQ(ResolveDiskFileName("/"), "/");
    DoneFileList();
}

}  // namespace
}  // namespace kavori
