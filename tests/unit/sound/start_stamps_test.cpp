// When a starting stream's stamps are trusted, and where the blocks read before are placed.
#include "capwindow/sound/sample_time.h"
#include "capwindow/sound/start_stamps.h"

#include <gtest/gtest.h>

using namespace capwindow;

namespace {

constexpr std::uint32_t kStampsRate = 48000;
constexpr std::uint64_t kStampsBlock = 960; // 20 ms
constexpr std::int64_t kTrueStartUs = 5'000'000'000;

std::int64_t trueStamp(std::uint64_t frame)
{
    return kTrueStartUs + sampleStartUs(frame, kStampsRate);
}

} // namespace

// As measured on a null output's monitor through a remapped input on a busy machine: the
// stamps are 270 ms early for a second, until the server's first timing with samples in it;
// then they slide to the truth by 20 ms a block, and hold there with blocks 10 ms late every
// other time. They are trusted only once they hold, and the first blocks are placed by the
// earliest of them.
TEST(StartStamps, TheFirstBlocksArePlacedFromTheStampsOnceTheyHoldAfterTheServersUpdate)
{
    StartStamps stamps(kStampsRate);
    std::uint64_t frame = 0;
    std::int64_t early = 270'000;
    int block = 0;
    for (; !stamps.trusted(); ++block, frame += kStampsBlock) {
        ASSERT_LT(block, 150) << "never trusted";
        const bool updated = block >= 50;
        if (updated)
            early = std::max<std::int64_t>(0, early - 20'000);
        EXPECT_TRUE(!updated || early == 0 || !stamps.trusted()) << "trusted while sliding, block " << block;
        stamps.add(frame, trueStamp(frame) - early + (block % 2) * 10'000, updated);
    }
    EXPECT_GT(block, 50 + 14) << "trusted before the stamps held";
    EXPECT_EQ(stamps.stampOf(0), kTrueStartUs);
}

// Stamps that hold before the server has sent timing with samples in it are not trusted, nor
// are stamps that never hold; either is taken after kGiveUpUs of sound all the same.
TEST(StartStamps, NoTrustBeforeTheUpdateOrWhileTheStampsWanderButNoLongWait)
{
    for (const bool updated : {false, true}) {
        SCOPED_TRACE(updated ? "wandering stamps" : "no update");
        StartStamps stamps(kStampsRate);
        std::uint64_t frame = 0;
        for (int k = 0; !stamps.trusted(); ++k, frame += kStampsBlock)
            stamps.add(frame, trueStamp(frame) - (updated ? k * 3'000 : 0), updated);
        EXPECT_EQ(sampleStartUs(frame - kStampsBlock, kStampsRate), StartStamps::kGiveUpUs);
    }
}
