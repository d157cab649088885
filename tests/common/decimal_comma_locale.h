// Switches the process to a locale whose decimal separator is a comma, to show that numbers read
// from and written to text do not follow the process locale.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

namespace kavori::testing {

// Switches the process to a locale whose decimal separator is a comma. When the system has none
// installed, one is compiled into a temporary folder (LOCPATH) with the system's locale tools.
inline bool UseDecimalCommaLocale() {
    auto commaActive = [] { return std::localeconv()->decimal_point[0] == ','; };
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name) && commaActive()) return true;
    const std::string dir = ::testing::TempDir() + "decimal_comma_locales";
    const std::string command = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                                "/de_DE.UTF-8' >/dev/null 2>&1";
    if (!std::ifstream(dir + "/de_DE.UTF-8/LC_NUMERIC") && std::system(command.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") && commaActive();
    unsetenv("LOCPATH");
    return ok;
}

// The decimal-comma locale for the life of the object (Active() tells whether one could be made),
// the "C" locale again after.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() : active_(UseDecimalCommaLocale()) {}
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, "C"); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    bool Active() const { return active_; }

private:
    bool active_;
};

}  // namespace kavori::testing
