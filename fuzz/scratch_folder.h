// The scratch folder of a fuzz target's fixture. The fixture itself is never destroyed (the
// engine's per-thread error state is gone by the time static objects are); only its folder is
// removed when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kavori::fuzzing {

inline std::string& ScratchFolder() {
    static std::string folder;
    return folder;
}

inline void RemoveScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
}

// The process's fixture, made on the first call; its folder (`TFixture::Folder`) goes at exit.
template <typename TFixture>
TFixture& LastingFixture() {
    static TFixture* fixture = [] {
        TFixture* made = new TFixture();
        ScratchFolder() = made->Folder;
        std::atexit(RemoveScratchFolder);
        return made;
    }();
    return *fixture;
}

}  // namespace kavori::fuzzing
