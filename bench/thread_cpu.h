#pragma once
// CPU time of this process's threads, read from /proc/self/task: schedstat gives nanoseconds
// on the CPU (stat's clock ticks are 10 ms, too coarse for a few seconds of a light thread).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>

namespace bench {

using ThreadIds = std::set<long>;

inline ThreadIds threadIds()
{
    ThreadIds ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(entry.path().filename().string()));
    return ids;
}

// Seconds on the CPU of one thread of this process; 0 when it has ended.
inline double threadCpuSeconds(long tid)
{
    const std::string base = "/proc/self/task/" + std::to_string(tid);
    if (std::FILE* f = std::fopen((base + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        const int n = std::fscanf(f, "%llu", &ns);
        std::fclose(f);
        if (n == 1)
            return static_cast<double>(ns) / 1e9;
    }
    if (std::FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
        // Fields 14 and 15 (utime, stime) follow the command name in parentheses.
        char line[1024];
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!read)
            return 0;
        const char* p = std::strrchr(line, ')');
        unsigned long utime = 0, stime = 0;
        if (p && std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0;
}

inline ThreadIds newThreads(const ThreadIds& before, const ThreadIds& after)
{
    ThreadIds added;
    for (long id : after)
        if (!before.count(id))
            added.insert(id);
    return added;
}

// CPU seconds of a group of threads, sampled now.
inline double groupCpuSeconds(const ThreadIds& ids)
{
    double sum = 0;
    for (long id : ids)
        sum += threadCpuSeconds(id);
    return sum;
}

} // namespace bench
