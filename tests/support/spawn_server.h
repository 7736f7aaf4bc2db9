#pragma once
// Starting a test's own server process: the program found on PATH, with exactly the given
// environment, its standard output discarded (and its standard error too when `quiet`).
//
// The server is killed when the thread that started it ends, also when a test dies without its
// destructors (a sanitizer's abort, a timeout's kill): a server left behind would keep ctest's
// output pipe open and hold the whole run until ctest's timeout.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Called in a freshly forked child: it dies with the parent's thread.
inline void dieWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent went before the line above
        ::_exit(127);
}

// The process id, or -1 when it could not be started.
inline pid_t spawnServer(std::vector<std::string> args, std::vector<std::string> env, bool quiet = false)
{
    // The program is looked up before the fork: the child only sets itself up and execs.
    std::string program = args[0];
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        program.clear();
        for (std::size_t begin = 0; begin <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', begin), dirs.size());
            const std::string candidate = dirs.substr(begin, end - begin) + "/" + args[0];
            if (end > begin && ::access(candidate.c_str(), X_OK) == 0) {
                program = candidate;
                break;
            }
            begin = end + 1;
        }
        if (program.empty())
            return -1;
    }
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        dieWithParent(parent);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        if (quiet)
            ::dup2(devNull, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace testsupport
