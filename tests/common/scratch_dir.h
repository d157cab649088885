// A folder of one test's own: made with mkdtemp and removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/storage/file_layer.h"

namespace kavori::testing {

class ScratchDir {
public:
    // Made in the engine's temporary folder, or in `parent` (with its trailing '/'), e.g. a folder
    // that other users may enter.
    explicit ScratchDir(const std::string& parent = GetTempDir()) {
        std::string pattern = parent + "kotestXXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
        Path = std::filesystem::canonical(pattern).string() + "/";
    }
    // Folders a test took the rights from (a read-only folder, a folder closed to its owner) are
    // opened up again first, so everything below them goes too.
    ~ScratchDir() {
        OpenUp(Path);
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool Has(const std::string& name) const { return std::filesystem::exists(Path + name); }
    // The path of `name` in the folder.
    std::string File(const std::string& name) const { return Path + name; }

    // The folder's resolved path with its trailing '/'.
    std::string Path;

private:
    static void OpenUp(const std::filesystem::path& folder) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) OpenUp(it->path());
        }
    }
};

}  // namespace kavori::testing
