// A second process working on the tables of a scratch folder on command: forked before either
// process opens a table, it runs one command at a time and answers with a number.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

namespace kavori::testing {

// The other process: a TUser (made from the folder's path, with `int32_t Do(char command)`) run on
// commands sent through a pipe. With a user id it runs as that user (and group, without
// supplementary groups).
template <class TUser>
class OtherProcess {
public:
    explicit OtherProcess(const std::string& path, uid_t user = 0) {
        int down[2];
        int up[2];
        if (pipe(down) != 0 || pipe(up) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(down[1]);
            close(up[0]);
            if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                              setresuid(user, user, user) != 0)) {
                _exit(2);
            }
            int status = 0;
            {
                TUser user(path);
                char command = 0;
                while (read(down[0], &command, 1) == 1 && command != 'q') {
                    const int32_t result = user.Do(command);
                    if (write(up[1], &result, sizeof result) != sizeof result) {
                        status = 1;
                        break;
                    }
                }
            }
            _exit(status);
        }
        close(down[0]);
        close(up[1]);
        toChild_ = down[1];
        fromChild_ = up[0];
    }
    ~OtherProcess() {
        const char quit = 'q';
        if (toChild_ >= 0 && write(toChild_, &quit, 1) != 1) kill(pid_, SIGKILL);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (toChild_ >= 0) close(toChild_);
        if (fromChild_ >= 0) close(fromChild_);
    }

    int32_t Do(char command) {
        int32_t result = INT_MIN;
        if (write(toChild_, &command, 1) != 1) return INT_MIN;
        if (read(fromChild_, &result, sizeof result) != sizeof result) return INT_MIN;
        return result;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace kavori::testing
