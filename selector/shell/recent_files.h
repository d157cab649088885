// The list of recently used project files of the menu File: full paths, the most recent first,
// at most four. It lives in mru.ini, section MRUList, keys MRU1 to MRU4.
#pragma once

#include <string>
#include <vector>

namespace selector {

class TIniFile;

class TRecentFiles {
public:
    static constexpr int kMaxItems = 4;

    const std::vector<std::string>& Items() const { return Paths; }

    // Puts `path` first. A path already listed (compared exactly) moves up instead of appearing
    // twice; beyond four entries the oldest goes.
    void Add(const std::string& path);

    // The entries MRU1 .. MRU4 of the section, in that order; a missing or empty key is skipped
    // and a repeated path counts once.
    void LoadFromIni(const TIniFile& ini, const std::string& section);
    // Writes MRU1 .. MRUn and removes the keys of the positions left empty.
    void SaveToIni(TIniFile& ini, const std::string& section) const;

private:
    std::vector<std::string> Paths;
};

}  // namespace selector
