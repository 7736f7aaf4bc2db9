#pragma once
// This test program started again as a child, to run one test of its own under a given
// environment (for example, to be killed part-way), with its standard output read line by line.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildTest {
public:
    // Runs the test named by `filter` (a --gtest_filter pattern) with `env` ("NAME=value" each,
    // replacing the parent's value of the same name) on Qt's offscreen platform.
    ChildTest(const std::string& filter, std::vector<std::string> env)
    {
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
        std::vector<std::string> all = env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            bool replaced = false;
            for (const auto& own : env)
                replaced = replaced || entry.compare(0, own.find('=') + 1, own, 0, own.find('=') + 1) == 0;
            if (!replaced)
                all.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : all)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string exe = "/proc/self/exe", filterArg = "--gtest_filter=" + filter;
        char* argv[] = {exe.data(), filterArg.data(), nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        fd_ = out[0];
    }
    ~ChildTest()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (fd_ >= 0)
            close(fd_);
    }
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;

    bool started() const { return pid_ > 0 && fd_ >= 0; }
    bool outputEnded() const { return ended_ && pending_.find('\n') == std::string::npos; }

    // The next whole line of output, without its newline; empty once `deadline` has passed
    // or the output has ended.
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            if (const auto eol = pending_.find('\n'); eol != std::string::npos) {
                std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 1);
                return line;
            }
            if (ended_)
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR)
                ended_ = true;
            if (ready <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                ended_ = true;
            else
                pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Kills the child at once (SIGKILL) and reaps it.
    void kill()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    // Waits for the child to end; its wait status.
    int wait()
    {
        if (!status_ && pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            status_ = status;
        }
        return status_.value_or(0);
    }

    bool killedBySignal(int signal) { return WIFSIGNALED(wait()) && WTERMSIG(wait()) == signal; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
    bool ended_ = false;
    std::optional<int> status_;
};

} // namespace testsupport
