/*
 * Holds the name of one program behind a mutex and starts programs as child processes.
 * runEventCommand takes its program as an argument and does not consult the stored name, so a
 * caller fetches that with eventCommand first. Each started child gets a detached thread that
 * waits for it and logs a bad ending.
 */
#include "activity/event_command.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

Q_LOGGING_CATEGORY(lcEventCommand, "recorder.activity.command")

namespace activity {
namespace {

std::mutex commandMutex;
std::string& commandProgram()
{
    static std::string program;
    return program;
}

} // namespace

void setEventCommand(const std::string& program)
{
    std::lock_guard lock(commandMutex);
    commandProgram() = program;
}

std::string eventCommand()
{
    std::lock_guard lock(commandMutex);
    return commandProgram();
}

bool runEventCommand(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so they are taken only once that vector has
    // stopped growing.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // The error is the return value, not errno.
    const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        qCWarning(lcEventCommand).noquote() << "event command" << QString::fromStdString(program)
                                            << "did not start:" << std::strerror(error);
        return false;
    }
    // Its end is collected on a thread of its own, so it never lingers as a zombie and a slow
    // command holds up nothing.
    std::thread([pid, program] {
        // If waitpid fails for a reason other than an interruption, this stays 0, which reads as a
        // normal exit and logs nothing.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            qCWarning(lcEventCommand).noquote() << "event command" << QString::fromStdString(program)
                                                << "ended with status" << WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            qCWarning(lcEventCommand).noquote() << "event command" << QString::fromStdString(program)
                                                << "ended by signal" << WTERMSIG(status);
    }).detach();
    return true;
}

} // namespace activity
