// Reading a camera's H.264 access units: their NAL units, which are IDRs, parameter sets put
// back in front of an IDR that lacks them, the copying encoder that begins a file only at an
// IDR, and the decoder that shows the pictures.
#include "capwindow/media/h264_decoder.h"
#include "capwindow/media/h264_nal.h"
#include "capwindow/recording/encoder.h"
#include "support/h264_clip.h"
#include "support/media_probe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace capwindow;
using Bytes = std::vector<std::uint8_t>;
using testsupport::clipFrame;
using testsupport::numberedClip;
using testsupport::numberShown;

// The picture size and the distance between IDRs come from the clip, so the expectations below
// follow it when it changes. Some tests use fixed frame numbers such as 5 and 15, which have to
// fit that distance.
constexpr int kWidth = testsupport::kClipWidth, kHeight = testsupport::kClipHeight, kGop = testsupport::kClipGop;

TEST(H264Nal, SplitsAnAccessUnitIntoItsUnitsAndRefusesWhatIsNotOne)
{
    // The expected type is the low five bits of the byte after each start code: 0x67 gives 7
    // (SPS), 0x68 gives 8 (PPS), 0x65 gives 5 (IDR slice), 0x41 gives 1 (other slice) and 0x09
    // gives 9 (delimiter).
    const struct {
        const char* what;
        Bytes bytes;
        std::vector<std::uint8_t> types; // empty: refused
    } cases[] = {
        {"three-byte start codes", {0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0x88, 0x80}, {7, 8, 5}},
        {"four-byte start codes and an AUD", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x41, 0x9A, 0x00}, {9, 1}},
        {"zeros before the first start code", {0, 0, 0, 0, 0, 1, 0x65, 0x88}, {5}},
        {"emulation-prevented bytes stay inside", {0, 0, 1, 0x41, 0, 0, 3, 1, 0x22}, {1}},
        {"no start code", {0x65, 0x88, 0x84, 0x00}, {}},
        {"one zero is no start code", {0, 1, 0x65, 0x88}, {}},
        {"forbidden bit", {0, 0, 1, 0xE5, 0x88}, {}},
        {"empty unit between start codes", {0, 0, 1, 0, 0, 1, 0x65, 0x88}, {}},
        {"start code at the very end", {0, 0, 1, 0x65, 0x88, 0, 0, 1}, {}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<NalUnit> units;
        const bool ok = splitNalUnits(c.bytes.data(), c.bytes.size(), units);
        // An empty list of types stands for a refusal, so this one comparison covers both kinds of
        // case.
        ASSERT_EQ(ok, !c.types.empty());
        if (!ok)
            continue;
        std::vector<std::uint8_t> types;
        std::size_t covered = 0;
        for (const NalUnit& u : units) {
            types.push_back(u.type);
            // A unit's start and size include its start code and any zeros before it, so the units
            // cover the input completely. The first case splits into 5 + 5 + 6 = 16 bytes.
            EXPECT_EQ(u.start, covered) << "units follow each other without a gap";
            covered += u.size;
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(covered, c.bytes.size());
    }
}

TEST(H264Nal, FindsTheIdrsOfARealStream)
{
    ASSERT_FALSE(numberedClip().units.empty()) << "no H.264 encoder in libavcodec";
    for (std::size_t i = 0; i < numberedClip().units.size(); ++i) {
        const Bytes& unit = numberedClip().units[i];
        const AccessUnitKind kind = classifyAccessUnit(unit.data(), unit.size());
        EXPECT_TRUE(kind.valid && kind.picture) << i;
        // The clip has an IDR at 0, kGop, 2 * kGop and so on, and the parameter sets come with
        // exactly those units. The tests below build on this.
        EXPECT_EQ(kind.idr, i % kGop == 0) << i;
        EXPECT_EQ(kind.sps && kind.pps, kind.idr) << i;
    }
}

TEST(H264ParameterSets, PutsTheLastSetsBeforeAnIdrThatLacksThem)
{
    ASSERT_FALSE(numberedClip().units.empty());
    H264ParameterSets sets;
    Bytes completed;
    const Bytes& idr = numberedClip().units[0];
    const Bytes& nonIdr = numberedClip().units[1];
    // The result is false because nothing has to be added, but the call is still needed: it is
    // here that the object learns the sets it later puts before the bare IDR. The fresh object at
    // the end has seen none and cannot complete the same unit.
    EXPECT_FALSE(sets.complete(idr.data(), idr.size(), completed)) << "complete already";
    const Bytes bare = testsupport::withoutParameterSets(numberedClip().units[kGop]);
    // Makes sure that the sets are really gone, as otherwise the refusals and completions below
    // would prove nothing.
    ASSERT_FALSE(classifyAccessUnit(bare.data(), bare.size()).sps);
    EXPECT_FALSE(sets.complete(nonIdr.data(), nonIdr.size(), completed)) << "not an IDR";
    ASSERT_TRUE(sets.complete(bare.data(), bare.size(), completed));
    const AccessUnitKind kind = classifyAccessUnit(completed.data(), completed.size());
    EXPECT_TRUE(kind.idr && kind.sps && kind.pps);

    // A decoder that starts there shows the picture: the sets are the right ones.
    H264Decoder decoder;
    FramePool pool;
    MutableFramePtr picture;
    ASSERT_TRUE(decoder.decode(*clipFrame(completed, 0), PixelFormat::BGR24, pool, &picture));
    // The bare unit was taken from position kGop, so this is the number drawn in its picture.
    EXPECT_EQ(numberShown(*picture), std::uint32_t(kGop));

    // An access unit delimiter stays first.
    const Bytes delimited = [&] {
        // A delimiter, type 9, in front of the bare IDR. H.264 wants it first in an access unit,
        // so the sets belong between it and the slice.
        Bytes b{0, 0, 0, 1, 0x09, 0x10};
        b.insert(b.end(), bare.begin(), bare.end());
        return b;
    }();
    ASSERT_TRUE(sets.complete(delimited.data(), delimited.size(), completed));
    std::vector<NalUnit> units;
    ASSERT_TRUE(splitNalUnits(completed.data(), completed.size(), units));
    // The delimiter, then SPS and PPS, all ahead of the IDR slice that needs them.
    EXPECT_EQ(units[0].type, 9);
    EXPECT_EQ(units[1].type, 7);
    EXPECT_EQ(units[2].type, 8);

    H264ParameterSets fresh; // nothing known yet: nothing to put in front
    EXPECT_FALSE(fresh.complete(bare.data(), bare.size(), completed));
}

TEST(H264Copy, BeginsAtTheFirstIdrAndMarksOnlyIdrsAsKeyFrames)
{
    ASSERT_FALSE(numberedClip().units.empty());
    EncoderSetup setup;
    Error error;
    auto encoder = createEncoder({.codec = Codec::H264Copy}, {PixelFormat::H264, kWidth, kHeight, 33333}, 33333,
                                 &setup, &error);
    ASSERT_TRUE(encoder) << error.text;
    EXPECT_EQ(setup.stream.compression, fourcc("H264"));
    EXPECT_EQ(setup.stream.handler, fourcc("H264"));
    // Whether a frame may be stored depends on those before it, so the frames have to reach this
    // encoder one after another and in order.
    EXPECT_FALSE(setup.frameParallel);

    ByteBuffer out;
    // A recording that starts mid-way through a group of pictures, with a damaged unit later.
    for (std::size_t i = 3; i < numberedClip().units.size(); ++i) {
        SCOPED_TRACE(i);
        const FramePtr frame = clipFrame(numberedClip().units[i], i);
        EncodedFrame result;
        const bool stored = encoder->encode(*frame, out, result);
        // Units from 3 up to kGop - 1 refer to pictures that the file would not contain, so they
        // are refused; from the IDR at kGop on, every unit is stored.
        EXPECT_EQ(stored, i >= std::size_t(kGop)) << "nothing before the first IDR";
        if (stored) {
            // The pointers are compared, not the contents: the result refers to the frame's own
            // bytes, so the frame has to live as long as the result is used.
            EXPECT_EQ(result.data, frame->bytes()) << "stored as sent";
            EXPECT_EQ(result.size, frame->size);
            EXPECT_EQ(result.keyFrame, i % kGop == 0);
        }
    }
    EncodedFrame result;
    EXPECT_FALSE(encoder->encode(*clipFrame({0x12, 0x34, 0x56}, 99), out, result)) << "not H.264";

    // An IDR without its parameter sets cannot begin a file.
    auto fresh = createEncoder({.codec = Codec::H264Copy}, {PixelFormat::H264, kWidth, kHeight, 33333}, 33333,
                               &setup, &error);
    // This encoder has seen no earlier sets that it could put in front, so the bare IDR is
    // refused. The next line shows that the refusal does no harm: a complete IDR still begins the
    // file.
    EXPECT_FALSE(fresh->encode(*clipFrame(testsupport::withoutParameterSets(numberedClip().units[0]), 0), out, result));
    EXPECT_TRUE(fresh->encode(*clipFrame(numberedClip().units[kGop], 1), out, result));

    // Copying needs input that is already H.264, so raw YUYV is refused when the encoder is
    // created and not at the first frame.
    EXPECT_FALSE(createEncoder({.codec = Codec::H264Copy}, {PixelFormat::YUYV, kWidth, kHeight, 33333}, 33333,
                               &setup, &error));
}

TEST(H264Copy, AfterALostFrameWaitsForTheNextIdr)
{
    ASSERT_FALSE(numberedClip().units.empty());
    // Frame 5 lost: by the device (its number skips), or on our side (the driver's skips).
    for (const bool lostByDevice : {true, false}) {
        SCOPED_TRACE(lostByDevice ? "lost by the device" : "lost in the queue");
        EncoderSetup setup;
        auto encoder = createEncoder({.codec = Codec::H264Copy}, {PixelFormat::H264, kWidth, kHeight, 33333}, 33333,
                                     &setup, nullptr);
        ByteBuffer out;
        std::vector<std::size_t> stored;
        for (std::size_t i = 0; i < 2 * std::size_t(kGop); ++i) {
            if (i == 5)
                continue;
            // For a loss by the device the driver's numbers close up, so frame 6 gets number 5 and
            // only the device's numbers show the gap, from 1004 to 1006. In the other case the
            // driver's own numbers jump from 4 to 6 and no device number is set.
            auto frame = clipFrame(numberedClip().units[i], lostByDevice ? i - (i > 5) : i);
            if (lostByDevice)
                frame->deviceSequence = 1000 + i;
            EncodedFrame result;
            if (encoder->encode(*frame, out, result))
                stored.push_back(i);
        }
        // Frames 0 to 4 come before the gap. Those from 6 to kGop - 1 may build on the lost one
        // and are left out, and the IDR at kGop starts the stream again.
        std::vector<std::size_t> expected{0, 1, 2, 3, 4};
        for (std::size_t i = kGop; i < 2 * std::size_t(kGop); ++i)
            expected.push_back(i);
        EXPECT_EQ(stored, expected);
    }
}

TEST(H264Decoder, ShowsEveryPictureInOrderFromTheFirstIdrOnAndSurvivesDamage)
{
    ASSERT_FALSE(numberedClip().units.empty());
    PreviewPictures preview;
    std::vector<std::uint32_t> shown;
    // Joins the stream at frame 4 (sequence 0 is a new stream), a unit damaged at 15.
    for (std::size_t i = 4; i < numberedClip().units.size(); ++i) {
        // A copy, because the clip is shared by the tests and the unit at 15 is cut to a third
        // below.
        Bytes unit = numberedClip().units[i];
        if (i == 15)
            unit.resize(unit.size() / 3);
        // No picture is a normal answer, as for the units before the first IDR. Subtracting 4
        // gives the first unit sequence 0, which marks a new stream.
        if (FramePtr picture = preview.pictureOf(clipFrame(unit, i - 4))) {
            ASSERT_EQ(picture->format, PixelFormat::YU12);
            ASSERT_EQ(picture->width, kWidth);
            shown.push_back(numberShown(*picture));
        }
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), std::uint32_t(kGop)) << "the first picture is the first IDR's";
    EXPECT_EQ(shown.back(), std::uint32_t(numberedClip().units.size() - 1)) << "the last comes out at once";
    // Pictures from the first IDR up to the damage must all appear. Unit 15 has to lie between the
    // first and the second IDR of this run for the ranges here to hold.
    for (std::uint32_t n = kGop; n < 15; ++n) // after the damage, concealment may show anything
        EXPECT_NE(std::find(shown.begin(), shown.end(), n), shown.end()) << n;
    for (std::uint32_t n = 2 * kGop; n < numberedClip().units.size(); ++n)
        EXPECT_NE(std::find(shown.begin(), shown.end(), n), shown.end()) << "after the next IDR, all again: " << n;

    // A new stream (sequence 0) starts over; other formats pass through as they are.
    EXPECT_TRUE(preview.pictureOf(clipFrame(numberedClip().units[0], 0)));
    const FramePtr raw = mediaprobe::makePatternFrame(PixelFormat::YUYV, kWidth, kHeight, 5, 0);
    // The same pointer comes back, so a raw frame is neither converted nor copied.
    EXPECT_EQ(preview.pictureOf(raw), raw);
}

TEST(H264Decoder, APreviewOverItsBudgetShowsOnlyIdrs)
{
    ASSERT_FALSE(numberedClip().units.empty());
    // With a budget of 0 any decoding time is too much, and 1e9 is never reached, so the outcome
    // does not depend on the speed of the machine.
    for (const double budget : {0.0, 1e9}) {
        SCOPED_TRACE(budget);
        PreviewPictures preview(budget);
        std::vector<std::uint32_t> shown;
        for (std::size_t i = 0; i < numberedClip().units.size(); ++i) {
            auto frame = clipFrame(numberedClip().units[i], i);
            // The time that counts for the budget is taken from these stamps. Frame 10 is stamped
            // one second after frame 0, and it is the last one shown before the preview changes to
            // IDRs only.
            frame->timestampUs = std::int64_t(i) * 100'000; // ten a second: a second after frame 10
            if (FramePtr picture = preview.pictureOf(frame))
                shown.push_back(numberShown(*picture));
        }
        EXPECT_EQ(preview.keyFramesOnly(), budget == 0.0);
        // Under the zero budget, frames 0 to 10 are expected and after them only multiples of
        // kGop; under the large one, every frame.
        std::vector<std::uint32_t> expected;
        for (std::uint32_t n = 0; n < numberedClip().units.size(); ++n)
            if (budget != 0.0 || n <= 10 || n % kGop == 0)
                expected.push_back(n);
        EXPECT_EQ(shown, expected);
    }
}

} // namespace
