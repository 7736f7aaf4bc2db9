/*
 * Keeps the last answer per path in a map under one mutex; a call returns what is there and may
 * start a detached thread to refresh it. That thread asks the disk without holding the lock, so a
 * disk that hangs holds up neither callers nor other paths.
 */
#include "capture/free_space_watch.h"

#include "capture/free_space.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace capture {
namespace {

struct Answer {
    std::optional<std::uint64_t> bytes;
    std::chrono::steady_clock::time_point at;
    bool asking = false;
};

struct Answers {
    std::mutex mutex;
    std::map<std::string, Answer> byPath;
};

// Never destroyed: a question stuck on a disk that stopped answering may return after main.
Answers& answers()
{
    static Answers* all = new Answers;
    return *all;
}

} // namespace

std::optional<std::uint64_t> freeBytesWithoutWaiting(const std::string& path)
{
    Answers& all = answers();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(all.mutex);
    Answer& answer = all.byPath[path];
    // A time of zero marks a path that has had no answer yet; a failed answer also sets the time,
    // so it too is retried only after a second.
    const bool known = answer.at.time_since_epoch().count() != 0;
    if (!answer.asking && (!known || now - answer.at >= std::chrono::seconds(1))) {
        // Stays set while a question hangs, which keeps threads from piling up on that path.
        answer.asking = true;
        std::thread([path, &all] {
            const std::optional<std::uint64_t> bytes = freeBytesAt(path);
            std::lock_guard lock(all.mutex);
            Answer& done = all.byPath[path];
            done.bytes = bytes;
            done.at = std::chrono::steady_clock::now();
            done.asking = false;
        }).detach();
    }
    return answer.bytes;
}

} // namespace capture
