// A helper program of a test, started by exec: it shares no open file, lock or cache with the
// test. Its stdin and stdout are pipes of the test, which sends it lines and reads what it prints.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace kavori::testing {

// One run of a program with its arguments; a program still running at the end is killed.
class ChildProcess {
public:
    // Longest wait for a line: far beyond what any command takes, so only a hung program reaches it.
    static constexpr auto kLineTimeout = std::chrono::seconds(60);

    ChildProcess(const std::string& program, std::vector<std::string> args,
                 std::chrono::seconds lineTimeout = kLineTimeout)
        : LineTimeout(lineTimeout) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& w : args) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&Pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        Input = in[1];
        Output = out[0];
    }
    ~ChildProcess() {
        if (Pid > 0) Kill();
        if (Input >= 0) close(Input);
        if (Output >= 0) close(Output);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line the program prints; "" when it closed its output or took too long.
    std::string Line() {
        const auto deadline = std::chrono::steady_clock::now() + LineTimeout;
        for (;;) {
            const size_t end = Buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = Buffer.substr(0, end);
                Buffer.erase(0, end + 1);
                return line;
            }
            if (Output < 0 || std::chrono::steady_clock::now() > deadline) return "";
            pollfd fd{Output, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(Output, chunk, sizeof chunk);
            if (n <= 0) {
                close(Output);
                Output = -1;
            } else {
                Buffer.append(chunk, static_cast<size_t>(n));
            }
        }
    }
    void Send(const std::string& line) {
        if (Input >= 0 && write(Input, (line + "\n").data(), line.size() + 1) != static_cast<ssize_t>(line.size() + 1))
            ADD_FAILURE() << "the helper program does not read its input";
    }
    // Closes the program's input: a holding program lets go and ends.
    void CloseInput() {
        if (Input >= 0) close(Input);
        Input = -1;
    }
    // Waits for the program to end: its exit status, or 128 + the signal that ended it.
    int Wait() {
        if (Pid <= 0) return -1;
        int status = 0;
        const pid_t pid = Pid;
        Pid = -1;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Kills the program without warning and waits until it is gone.
    int Kill() {
        if (Pid > 0) kill(Pid, SIGKILL);
        return Wait();
    }
    // The last line of a command that runs to its end, which it must reach without a fault.
    std::string Result() {
        std::string last;
        for (std::string line = Line(); !line.empty(); line = Line()) last = line;
        EXPECT_EQ(Wait(), 0) << "the helper program failed";
        return last;
    }

private:
    std::chrono::seconds LineTimeout;
    pid_t Pid = -1;
    int Input = -1;
    int Output = -1;
    std::string Buffer;
};

}  // namespace kavori::testing
