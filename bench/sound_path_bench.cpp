// CPU of the sound path between a source and a recording: ten minutes of 10 ms blocks brought
// onto the steady clock by the aligner and held on the timeline, for two formats and three
// sources: on the steady clock with a few ms of jitter in its stamps (a quiet machine), the same
// with one block in ten up to 80 ms late (a busy one), and a card 200 ppm fast. Prints thread
// CPU per hour of sound, as the median and range of several rounds, the sides alternating
// round by round. Never fails on speed.
//
//   sound_path_bench [rounds=5]
#include "capwindow/sound/sound_aligner.h"
#include "capwindow/sound/sound_timeline.h"

#include "thread_cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace capwindow;

namespace {

double threadCpuNow()
{
    return bench::threadCpuSeconds(static_cast<long>(syscall(SYS_gettid)));
}

struct Scenario {
    const char* name;
    double ppm;
    bool busy;
};

// Seconds of CPU for `seconds` of sound pushed block by block.
double runOnce(SoundFormat format, const Scenario& scenario, int seconds)
{
    SoundAligner aligner(format);
    SoundTimeline timeline(format);
    const std::size_t blockFrames = format.sampleRate / 100;
    std::vector<std::int16_t> block(blockFrames * format.channels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::int16_t>(i * 7);
    std::vector<std::int16_t> aligned;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> jitterUs(-3000, 3000);
    std::uniform_int_distribution<int> lateUs(0, 80'000);
    const double trueRate = format.sampleRate * (1 + scenario.ppm * 1e-6);
    const std::int64_t startUs = 1'000'000'000;
    const double begin = threadCpuNow();
    std::uint64_t in = 0;
    for (int b = 0; b < seconds * 100; ++b) {
        const int late = scenario.busy && random() % 10 == 0 ? lateUs(random) : 0;
        const SoundBlock s{block.data(), blockFrames, in,
                           startUs + static_cast<std::int64_t>(static_cast<double>(in) * 1e6 / trueRate) + jitterUs(random) + late};
        aligned.clear();
        aligner.push(s, aligned);
        timeline.append(aligner.originUs(), aligned.data(), aligned.size() / format.channels);
        in += blockFrames;
    }
    return threadCpuNow() - begin;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kSeconds = 600;
    const SoundFormat formats[] = {{48000, 2}, {44100, 1}};
    const Scenario scenarios[] = {{"same clock", 0, false}, {"same clock, busy", 0, true}, {"card +200 ppm", 200, false}};
    struct Row {
        SoundFormat format;
        Scenario scenario;
        std::vector<double> perHour;
    };
    std::vector<Row> rows;
    for (const Scenario& scenario : scenarios)
        for (const SoundFormat& format : formats)
            rows.push_back({format, scenario, {}});
    for (int r = 0; r < rounds; ++r)
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[(i + static_cast<std::size_t>(r)) % rows.size()]; // a different order each round
            row.perHour.push_back(runOnce(row.format, row.scenario, kSeconds) * 3600 / kSeconds);
        }
    std::printf("sound path (aligner + timeline), CPU seconds per hour of sound, %d rounds\n", rounds);
    std::printf("%-18s %-14s %10s %22s\n", "source", "format", "median", "range");
    for (Row& row : rows) {
        std::sort(row.perHour.begin(), row.perHour.end());
        std::printf("%-18s %6u Hz %u ch %10.3f %10.3f .. %8.3f\n", row.scenario.name, row.format.sampleRate,
                    row.format.channels, row.perHour[row.perHour.size() / 2], row.perHour.front(), row.perHour.back());
    }
    return 0;
}
