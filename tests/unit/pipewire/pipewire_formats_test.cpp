// Our formats in PipeWire's terms and back.
#include "capwindow/drivers/pipewire_formats.h"

#include <gtest/gtest.h>

#include <spa/pod/builder.h>
#include <spa/utils/defs.h>

using namespace capwindow;

TEST(PipeWireFormats, IntervalsBecomeTheFractionsCamerasState)
{
    // A rate near a common one snaps to its exact fraction: 1000000 / 33333 is 30.0003 and becomes
    // 30/1, while 33367 becomes 30000/1001. 12345 is near none, so it stays 1000000/12345, not
    // even reduced by the common factor 5.
    const struct {
        std::uint32_t intervalUs;
        std::uint32_t num, denom;
    } cases[] = {{33333, 30, 1}, {66667, 15, 1}, {40000, 25, 1}, {133333, 15, 2}, {33367, 30000, 1001},
                 {16683, 60000, 1001}, {1000000, 1, 1}, {12345, 1000000, 12345}};
    for (const auto& c : cases) {
        const spa_fraction rate = pipeWireRate(c.intervalUs);
        EXPECT_EQ(rate.num, c.num) << c.intervalUs;
        EXPECT_EQ(rate.denom, c.denom) << c.intervalUs;
    }
}

TEST(PipeWireFormats, AskedFormatsReadBackAndAreOfferedAsOptions)
{
    // The way back must round to nearest: 30000/1001 gives 33366.67 µs and 15/1 gives 66666.67, so
    // truncating would lose a microsecond and fail the equality.
    for (const VideoFormat& format : {VideoFormat{PixelFormat::YUYV, 640, 480, 33333},
                                      VideoFormat{PixelFormat::NV12, 1920, 1080, 33367},
                                      VideoFormat{PixelFormat::MJPEG, 1280, 720, 66667}}) {
        // The builder writes the pod into this buffer, so the buffer has to outlive each read of
        // the pod below.
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* pod = buildPipeWireFormat(builder, format);
        EXPECT_EQ(parsePipeWireFormat(pod), std::optional<VideoFormat>(format));
        std::vector<FormatOption> options;
        addPipeWireFormatOptions(pod, options);
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(options[0].format, format.format);
        EXPECT_EQ(options[0].width, format.width);
        EXPECT_EQ(options[0].frameIntervalsUs, (std::vector<std::uint32_t>{format.frameIntervalUs}));
    }
}

TEST(PipeWireFormats, OptionsOfOneSizeJoinTheirRatesAndAnyRateWins)
{
    // Format and size together make the key. The YUYV rates arrive slowest first and must come out
    // sorted by interval.
    const std::vector<FormatOption> merged = mergeFormatOptions({
        {PixelFormat::YUYV, 640, 480, {66667}, {}},
        {PixelFormat::YUYV, 640, 480, {33333}, {}},
        {PixelFormat::MJPEG, 640, 480, {33333}, {}},
        {PixelFormat::MJPEG, 640, 480, {}, {}},
    });
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].frameIntervalsUs, (std::vector<std::uint32_t>{33333, 66667}));
    // An empty list means any rate, so it absorbs the 33333 given for the same size.
    EXPECT_TRUE(merged[1].frameIntervalsUs.empty());
}
