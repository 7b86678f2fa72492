#pragma once

// A program run as a child process, its standard output and error in a log
// file: waited for with a far deadline (only a hang reaches it, and the child
// is killed then), or ended on purpose while it runs. The child is made by
// the calling thread, so it starts in that thread's network namespace.
// Header-only, for the tests of this folder.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace QtlToolsTest {

struct Outcome {
    bool ended = false;  // on its own, before the deadline
    int status = 0;      // wait status
    std::string output;  // standard output and error
};

class ChildProcess {
public:
    ChildProcess(std::vector<std::string> args, std::filesystem::path log) : log_(std::move(log))
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ < 0)
            start_ = "cannot start " + args[0];
    }

    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }

    // Waits for the end; a child still running after patience is killed.
    Outcome Wait(std::chrono::milliseconds patience)
    {
        Outcome outcome;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (pid_ > 0 && !outcome.ended && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &outcome.status, WNOHANG) == pid_) {
                outcome.ended = true;
                pid_ = -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (pid_ > 0)
            Reap(outcome.status);
        outcome.output = Output();
        return outcome;
    }

    // Ends a child that is still running (SIGKILL) and collects it.
    Outcome Kill()
    {
        Outcome outcome;
        if (pid_ > 0)
            Reap(outcome.status);
        outcome.output = Output();
        return outcome;
    }

private:
    void Reap(int& status)
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string Output() const
    {
        if (!start_.empty())
            return start_;
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path log_;
    pid_t pid_ = -1;
    std::string start_;  // why it did not start
};

// Runs args[0] to its end; kills it when it hangs beyond patience.
inline Outcome RunProcess(std::vector<std::string> args, const std::filesystem::path& log,
                          std::chrono::milliseconds patience)
{
    ChildProcess child(std::move(args), log);
    return child.Wait(patience);
}

}  // namespace QtlToolsTest
