// A shell command run for a test, and what it printed: the readers that check the files the code
// wrote (pdftotext, python3's zipfile, ...) and the test program run again in another locale.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kavori::testing {

// The standard output of `command` (run by the shell); the test fails when it does not exit with 0.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
    return out;
}

}  // namespace kavori::testing
