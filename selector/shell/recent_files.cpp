/*
 * Keeps a short list of paths without repeats and carries it to and from numbered ini keys. Add
 * and LoadFromIni each look for an equal path before inserting, and together they keep the list
 * free of duplicates.
 */
#include "selector/shell/recent_files.h"

#include <algorithm>

#include "selector/shell/ini_file.h"

namespace selector {

namespace {
// Positions count from 0 and keys from 1: position 0 is MRU1.
std::string KeyOf(int position) { return "MRU" + std::to_string(position + 1); }
}  // namespace

void TRecentFiles::Add(const std::string& path) {
    auto existing = std::find(Paths.begin(), Paths.end(), path);
    if (existing != Paths.end()) Paths.erase(existing);
    Paths.insert(Paths.begin(), path);
    if (Paths.size() > kMaxItems) Paths.resize(kMaxItems);
}

void TRecentFiles::LoadFromIni(const TIniFile& ini, const std::string& section) {
    Paths.clear();
    for (int i = 0; i < kMaxItems; ++i) {
        std::string path = ini.ReadString(section, KeyOf(i), "");
        if (!path.empty() && std::find(Paths.begin(), Paths.end(), path) == Paths.end()) Paths.push_back(path);
    }
}

void TRecentFiles::SaveToIni(TIniFile& ini, const std::string& section) const {
    // Visits all four positions, so a key left by a longer list cannot return on the next load.
    for (int i = 0; i < kMaxItems; ++i) {
        if (i < static_cast<int>(Paths.size()))
            ini.WriteString(section, KeyOf(i), Paths[static_cast<size_t>(i)]);
        else
            ini.DeleteKey(section, KeyOf(i));
    }
}

}  // namespace selector
