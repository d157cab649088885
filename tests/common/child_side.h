// The helper programs' side of the line protocol that tests/common/child_process.h drives: a line
// out on stdout, flushed at once, and a wait for the next line on stdin.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kavori::testing {

inline void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Blocks until stdin has a line (true) or is closed (false).
inline bool ReadLine() {
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return true;
    }
    return false;
}

}  // namespace kavori::testing
