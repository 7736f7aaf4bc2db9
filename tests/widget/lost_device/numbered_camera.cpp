/*
 * Supplies pictures that each carry a running number, and a tap that reads the numbers back from a
 * stream. The number is painted as 32 light or dark cells along the top rows, and the tap decodes
 * the same strip. The camera's counter is shared by generated and single frames and is not reset
 * by silence, so numbering carries on afterwards. The tap keeps numbers and losses under one
 * mutex, so a test can read them while frames arrive.
 */
#include "numbered_camera.h"

#include "capwindow/media/sequence_strip.h"
#include "support/fake_v4l2_devices.h"

namespace lostdevice {

namespace {

constexpr std::uint8_t kLumaWhite = 235; // BT.601 limited range
constexpr std::uint8_t kLumaBlack = 16;
// About midway between the other two, (235 + 16) / 2 = 125.5.
constexpr std::uint8_t kLumaGrey = 126;
constexpr std::uint8_t kChromaNeutral = 128;

fakev4l2::FakeNode usbCamera()
{
    fakev4l2::FakeNode node;
    node.card = "USB Camera";
    node.formats = {{V4L2_PIX_FMT_YUYV, {{kWidth, kHeight}}, std::nullopt, {{1, 15}}, std::nullopt}};
    return node;
}

} // namespace

std::vector<std::uint8_t> numberedYuyvFrame(std::uint32_t number)
{
    // YUYV takes two bytes per pixel: luma at even offsets, chroma at odd ones.
    std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 2);
    for (std::size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = kLumaGrey;
        frame[i + 1] = kChromaNeutral;
    }
    const int bandRows = capwindow::sequenceStripRows(kHeight);
    for (int cell = 0; cell < 32; ++cell) {
        // The highest bit comes first: number 5 lights cells 29 and 31 and leaves the rest black.
        const bool one = (number >> (31 - cell)) & 1u;
        const capwindow::StripCell span = capwindow::sequenceStripCell(cell, kWidth);
        for (int y = 0; y < bandRows; ++y)
            for (int x = span.x0; x < span.x1; ++x)
                frame[(std::size_t(y) * kWidth + std::size_t(x)) * 2] = one ? kLumaWhite : kLumaBlack;
    }
    return frame;
}

NumberedCamera::NumberedCamera()
{
    device_->addNode(kDevicePath, usbCamera());
    speak();
}

void NumberedCamera::fallSilent()
{
    // An empty generator stops the frames but leaves the node in place, unlike an unplug.
    device_->setGenerator(kDevicePath, kFramePeriodUs, {});
}

void NumberedCamera::speak()
{
    // Numbers count every frame the camera takes, so frames that found no free buffer
    // show as gaps.
    device_->setGenerator(kDevicePath, kFramePeriodUs, [taken = taken_](std::uint64_t /*index*/) {
        // The lambda holds the counter and not the camera, and fetch_add gives the value before
        // the step.
        const std::uint64_t number = taken->fetch_add(1);
        return fakev4l2::FakeFrame{numberedYuyvFrame(std::uint32_t(number)), 0};
    });
}

void NumberedCamera::sendOneFrame()
{
    device_->pushFrame(kDevicePath, {numberedYuyvFrame(std::uint32_t(taken_->fetch_add(1))), 0});
}

capwindow::DeviceEnumerator NumberedCamera::enumerator() const
{
    return fakev4l2::devicesThenTestPattern(device_);
}

void StreamTap::onFrame(const capwindow::FramePtr& frame)
{
    long number = -1;
    if (frame->format == capwindow::PixelFormat::YUYV && frame->width > 0 && frame->height > 0) {
        // Rows are packed without padding, since the stride of the source may exceed its visible
        // bytes; the decoder is then given the width as stride.
        std::vector<std::uint8_t> luma(std::size_t(frame->width) * std::size_t(frame->height));
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x)
                luma[std::size_t(y) * std::size_t(frame->width) + std::size_t(x)] =
                    frame->bytes()[std::size_t(y) * std::size_t(frame->stride) + std::size_t(x) * 2];
        if (const auto read = capwindow::decodeSequenceStripLuma(luma.data(), frame->width, frame->height, frame->width))
            number = long(*read);
    }
    // Taken only after decoding, so readers wait no longer than one append.
    std::lock_guard lock(mutex_);
    numbers_.push_back(number);
}

void StreamTap::onLost(const std::string& /*reason*/)
{
    std::lock_guard lock(mutex_);
    // Stores how many frames came before the loss: after 40 frames it is 40, which is also the
    // index of the first frame after the return.
    lossAt_.push_back(numbers_.size());
}

std::vector<long> StreamTap::numbers() const
{
    std::lock_guard lock(mutex_);
    return numbers_;
}

std::size_t StreamTap::losses() const
{
    std::lock_guard lock(mutex_);
    return lossAt_.size();
}

std::size_t StreamTap::framesBeforeLoss(std::size_t n) const
{
    std::lock_guard lock(mutex_);
    // If there was no such loss yet, all frames so far count as before it.
    return n < lossAt_.size() ? lossAt_[n] : numbers_.size();
}

} // namespace lostdevice
