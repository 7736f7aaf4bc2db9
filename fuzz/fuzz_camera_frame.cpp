// A raw camera frame on its way in: the driver's unpacking of every raw format a camera may
// send (single buffers with any row padding, or one memory plane per colour plane), then the
// preview and encoder conversions of what it made. The first bytes choose the format, the
// size, the row padding, how the image is split into planes and how many bytes each plane
// claims; the rest are the image. Nothing may crash or read outside the planes, and a frame
// the driver accepts must convert on both paths.
//
// A first byte from 0xF0 up makes the rest an H.264 access unit instead: its NAL units are
// split and classified, parameter sets kept and put in front of an IDR that lacks them, and
// the copying encoder judges it. The units must cover the bytes exactly, and a completed
// access unit must hold an IDR and both parameter sets.
#include "capwindow/drivers/v4l2_formats.h"
#include "capwindow/drivers/v4l2_frame_unpack.h"
#include "capwindow/media/frame.h"
#include "capwindow/media/frame_convert.h"
#include "capwindow/media/h264_nal.h"
#include "capwindow/recording/encoder.h"

#include <linux/videodev2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxSide = 48;

constexpr std::uint32_t kFourccs[] = {
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,    V4L2_PIX_FMT_NV12,    V4L2_PIX_FMT_NV21,    V4L2_PIX_FMT_YUV420,
    V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_GREY,    V4L2_PIX_FMT_RGB24,   V4L2_PIX_FMT_BGR24,   V4L2_PIX_FMT_RGB565,
    V4L2_PIX_FMT_SBGGR8, V4L2_PIX_FMT_SGBRG8,  V4L2_PIX_FMT_SGRBG8,  V4L2_PIX_FMT_SRGGB8,  V4L2_PIX_FMT_NV12M,
    V4L2_PIX_FMT_NV21M,  V4L2_PIX_FMT_YUV420M, V4L2_PIX_FMT_YVU420M,
};

void fail(const char* what)
{
    std::fprintf(stderr, "camera frame: %s\n", what);
    std::abort();
}

constexpr std::uint8_t kH264 = 0xF0;

void accessUnit(const std::uint8_t* data, std::size_t size)
{
    using namespace capwindow;
    // In a buffer of its own, so that the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> unit(data, data + size);
    std::vector<NalUnit> units;
    if (splitNalUnits(unit.data(), unit.size(), units)) {
        std::size_t covered = 0;
        for (const NalUnit& nal : units) {
            if (nal.start != covered || nal.size == 0)
                fail("NAL units that do not follow each other");
            covered += nal.size;
        }
        if (covered != unit.size())
            fail("NAL units that do not cover the access unit");
    }
    // The same bytes twice: the second time the sets they carry are known.
    H264ParameterSets sets;
    std::vector<std::uint8_t> completed;
    for (int round = 0; round < 2; ++round) {
        if (sets.complete(unit.data(), unit.size(), completed)) {
            const AccessUnitKind kind = classifyAccessUnit(completed.data(), completed.size());
            if (!kind.valid || !kind.idr || !kind.sps || !kind.pps)
                fail("a completed access unit without an IDR or its parameter sets");
        }
    }
    EncoderSetup setup;
    auto encoder = createEncoder({.codec = Codec::H264Copy}, {PixelFormat::H264, 64, 48, 33333}, 33333, &setup, nullptr);
    Frame frame;
    frame.format = PixelFormat::H264;
    frame.width = 64;
    frame.height = 48;
    frame.data = unit;
    frame.size = unit.size();
    ByteBuffer out;
    EncodedFrame result;
    if (encoder->encode(frame, out, result) && (result.data != frame.bytes() || result.size != frame.size))
        fail("a copied access unit that is not the one given");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace capwindow;
    constexpr std::size_t kHeader = 8;
    if (size >= 1 && data[0] >= kH264) {
        accessUnit(data + 1, size - 1);
        return 0;
    }
    if (size < kHeader)
        return 0;
    const std::uint32_t fourcc = kFourccs[data[0] % std::size(kFourccs)];
    const int width = data[1] % kMaxSide + 1;
    const int height = data[2] % kMaxSide + 1;
    const std::uint32_t bytesPerLine = data[3] % 4 == 0 ? 0u : data[3] % 200u; // 0: tight, or any, also too short
    const bool fullRange = data[4] & 1;
    const int planeCount = data[4] >> 1 & 1 ? 1 : 1 + data[5] % 3;
    const std::uint8_t* image = data + kHeader;
    const std::size_t imageBytes = size - kHeader;

    // Each plane in a buffer of its own (so the sanitizer sees any read past it), cut from
    // the image at points the input chooses.
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<DevicePlane> planes;
    std::size_t at = 0;
    for (int p = 0; p < planeCount; ++p) {
        std::size_t bytes = imageBytes - at;
        if (p + 1 < planeCount)
            bytes = std::min(bytes, imageBytes * (static_cast<std::size_t>(data[6 + p % 2]) + 1) / 256);
        buffers.emplace_back(image + at, image + at + bytes);
        at += bytes;
    }
    for (const auto& buffer : buffers)
        planes.push_back({buffer.data(), buffer.size(), bytesPerLine});

    const auto engine = pixelFormatFromFourcc(fourcc);
    if (!engine)
        fail("a raw camera format without an engine format");
    Frame frame;
    frame.format = *engine;
    frame.width = width;
    frame.height = height;
    frame.stride = tightStride(*engine, width);
    frame.size = frameBytes(*engine, width, height);
    frame.data.assign(frame.size, 0xCD);
    V4l2FrameUnpacker unpacker;
    if (!unpacker.unpack({fourcc, width, height, fullRange}, planes, frame.data.data()))
        return 0;

    // The engine cannot take YUYV of odd width (pixels come in pairs): the driver never
    // offers it, but the unpacker may pass it; the converters then refuse it on both paths.
    FrameConverter converter;
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
    const bool bgrOk = converter.toBgr24(frame, bgr.data(), width * 3);
    std::vector<std::uint8_t> i420;
    const bool i420Ok = converter.toI420(frame, i420);
    const bool oddPairs = frame.format == PixelFormat::YUYV && width % 2;
    if (!oddPairs && (!bgrOk || !i420Ok))
        fail("an unpacked frame was refused by the converters");
    return 0;
}
