#include "capwindow/drivers/v4l2_driver.h"

#include "capwindow/drivers/v4l2_device_list.h"
#include "capwindow/drivers/v4l2_enumerate.h"
#include "capwindow/drivers/v4l2_formats.h"
#include "capwindow/drivers/v4l2_frame_unpack.h"
#include "capwindow/drivers/v4l2_stream.h"
#include "capwindow/media/frame_convert.h"
#include "capwindow/media/h264_nal.h"
#include "capwindow/media/log.h"

#include <linux/videodev2.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace capwindow {
namespace {

// Looking for a lost device again: every half second, but while its node is gone and udev
// says when video devices come, at each announcement (and every half minute in case one was
// missed).
constexpr int kReconnectPollMs = 500;
constexpr int kReconnectFallbackMs = 30000;
constexpr std::uint32_t kMaxBuffers = 32;
// Damaged frames are logged as a count, at most this often while they keep coming.
constexpr std::int64_t kDamagedSummaryUs = 60000000;

// A wake-up signal for the capture thread's poll.
class WakeEvent {
public:
    WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeEvent()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int fd() const { return fd_; }
    void signal() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof(one));
    }
    void drain() const
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(fd_, &count, sizeof(count));
    }

private:
    int fd_;
};

// What S_FMT gave: the format in engine terms and in the device's.
struct AppliedFormat {
    VideoFormat format;
    V4l2PixFormat pix;
};

class V4l2Driver final : public Driver {
public:
    V4l2Driver(std::shared_ptr<V4l2Io> io, std::string path) : io_(std::move(io)), path_(std::move(path))
    {
        V4l2Fd fd(io_.get(), io_->open(path_));
        if (fd.valid())
            queryIdentity(*io_, fd.get(), identity_);
    }

    ~V4l2Driver() override { close(); }

    std::string busPath() const override { return usbBusPath(identity_.busInfo); }

    std::string name() const override
    {
        return v4l2DeviceName(identity_, path_);
    }

    bool open() override
    {
        if (open_)
            return true;
        V4l2Fd fd(io_.get(), io_->open(path_));
        if (!fd.valid()) {
            openFailed(errnoText(errno));
            return false;
        }
        V4l2Identity identity;
        if (!queryIdentity(*io_, fd.get(), identity) || !identity.canCapture()) {
            openFailed("not a video capture device");
            return false;
        }
        // Another process streaming from the device owns its buffers: asking for none
        // tells whether it is free, without claiming or disturbing anything.
        v4l2_requestbuffers probe{};
        probe.count = 0;
        probe.type = identity.captureType();
        probe.memory = V4L2_MEMORY_MMAP;
        if (io_->ioctl(fd.get(), VIDIOC_REQBUFS, &probe) != 0 && errno == EBUSY) {
            openFailed("in use by another program");
            return false;
        }
        V4l2FormatList formats = enumerateV4l2Formats(*io_, fd.get(), identity.captureType());
        if (formats.options.empty()) {
            openFailed("offers no picture format this program can read");
            return false;
        }

        identity_ = identity;
        type_ = identity.captureType();
        formats_ = std::move(formats);
        corrupt_ = 0;
        corruptReported_ = 0;
        {
            std::lock_guard lock(deviceMutex_);
            format_ = currentFormat(fd.get());
            input_.reset();
            userControls_.clear();
            fd_ = std::move(fd);
        }
        open_ = true;
        return true;
    }

    void close() override
    {
        stop();
        std::lock_guard lock(deviceMutex_);
        fd_.reset();
        open_ = false;
    }

    bool isOpen() const override { return open_; }

    std::vector<FormatOption> formats() const override { return open_ ? formats_.options : std::vector<FormatOption>{}; }

    VideoFormat format() const override
    {
        std::lock_guard lock(deviceMutex_);
        return format_;
    }

    bool setFormat(const VideoFormat& requested) override
    {
        if (!open_ || thread_.joinable() || requested.width <= 0 || requested.height <= 0)
            return false;
        std::lock_guard lock(deviceMutex_);
        if (!fd_.valid())
            return false;
        AppliedFormat applied;
        if (!applyFormat(fd_.get(), requested, applied))
            return false;
        format_ = applied.format;
        return true;
    }

    std::vector<InputInfo> inputs() const override
    {
        std::lock_guard lock(deviceMutex_);
        return fd_.valid() ? enumerateV4l2Inputs(*io_, fd_.get()) : std::vector<InputInfo>{};
    }

    int input() const override
    {
        std::lock_guard lock(deviceMutex_);
        int index = 0;
        if (!fd_.valid() || io_->ioctl(fd_.get(), VIDIOC_G_INPUT, &index) != 0)
            return input_.value_or(0);
        return index;
    }

    bool setInput(int index) override
    {
        std::lock_guard lock(deviceMutex_);
        if (!fd_.valid() || io_->ioctl(fd_.get(), VIDIOC_S_INPUT, &index) != 0)
            return false;
        input_ = index;
        return true;
    }

    std::vector<ControlInfo> controls() const override
    {
        std::lock_guard lock(deviceMutex_);
        return fd_.valid() ? enumerateV4l2Controls(*io_, fd_.get()) : std::vector<ControlInfo>{};
    }

    bool setControl(std::uint32_t id, std::int32_t value) override
    {
        std::lock_guard lock(deviceMutex_);
        v4l2_control control{id, value};
        if (!fd_.valid() || io_->ioctl(fd_.get(), VIDIOC_S_CTRL, &control) != 0)
            return false;
        userControls_[id] = value;
        return true;
    }

    void requestKeyFrame() override
    {
        std::lock_guard lock(deviceMutex_);
        v4l2_control control{V4L2_CID_MPEG_VIDEO_FORCE_KEY_FRAME, 1};
        if (fd_.valid())
            io_->ioctl(fd_.get(), VIDIOC_S_CTRL, &control); // most cameras have no such control: fine
    }

    bool start(DriverCallbacks callbacks, int buffers) override
    {
        if (!open_ || thread_.joinable() || wake_.fd() < 0)
            return false;
        buffers_ = static_cast<std::uint32_t>(std::clamp<int>(buffers, 2, kMaxBuffers));
        {
            std::lock_guard lock(deviceMutex_);
            AppliedFormat applied;
            if (!fd_.valid() || !startStream(fd_.get(), stream_, applied)) {
                // The device may have been unplugged (and plugged in again) while idle:
                // try once with a fresh descriptor.
                V4l2Fd fd = reopen(input_, userControls_);
                if (!fd.valid() || !startStream(fd.get(), stream_, applied))
                    return false;
                fd_ = std::move(fd);
            }
            adopt(applied);
        }
        callbacks_ = std::move(callbacks);
        sequence_ = 0;
        parameterSets_.clear(); // a new stream brings its own
        stopRequested_ = false;
        wake_.drain();
        streaming_ = true;
        thread_ = std::thread([this] { captureLoop(); });
        return true;
    }

    void stop() override
    {
        if (!thread_.joinable())
            return;
        stopRequested_ = true;
        wake_.signal();
        if (std::this_thread::get_id() == thread_.get_id())
            return; // called from a callback: the thread ends by itself, joined by the next stop()
        thread_.join();
        deviceEvents_.reset();
        std::lock_guard lock(deviceMutex_);
        stream_.reset();
        streaming_ = false;
        callbacks_ = {};
    }

    bool isStreaming() const override { return streaming_; }

    std::uint64_t corruptFrames() const override { return corrupt_; }

private:
    VideoFormat currentFormat(int fd) const
    {
        v4l2_format current{};
        current.type = type_;
        if (io_->ioctl(fd, VIDIOC_G_FMT, &current) == 0) {
            const V4l2PixFormat pix = pixFormatOf(current);
            const auto pixel = pixelFormatFromFourcc(pix.fourcc);
            if (pixel && pix.width > 0 && pix.height > 0) {
                VideoFormat format;
                format.format = *pixel;
                format.width = pix.width;
                format.height = pix.height;
                v4l2_streamparm parm{};
                parm.type = type_;
                if (io_->ioctl(fd, VIDIOC_G_PARM, &parm) == 0 && fractToMicroseconds(parm.parm.capture.timeperframe) > 0)
                    format.frameIntervalUs = fractToMicroseconds(parm.parm.capture.timeperframe);
                return format;
            }
        }
        const FormatOption& first = formats_.options.front();
        VideoFormat format;
        format.format = first.format;
        format.width = first.width;
        format.height = first.height;
        if (!first.frameIntervalsUs.empty())
            format.frameIntervalUs = first.frameIntervalsUs.front();
        return format;
    }

    // S_FMT and S_PARM; `applied` holds what the device accepted.
    bool applyFormat(int fd, const VideoFormat& requested, AppliedFormat& applied) const
    {
        v4l2_format format = formatRequest(type_, formats_.fourccFor(requested), requested.width, requested.height);
        if (io_->ioctl(fd, VIDIOC_S_FMT, &format) != 0)
            return false;
        const V4l2PixFormat pix = pixFormatOf(format);
        const auto pixel = pixelFormatFromFourcc(pix.fourcc);
        if (!pixel || pix.width <= 0 || pix.height <= 0 || pix.width > 16384 || pix.height > 16384)
            return false;
        applied.format.format = *pixel;
        applied.format.width = pix.width;
        applied.format.height = pix.height;
        applied.pix = pix;
        applied.format.frameIntervalUs = requested.frameIntervalUs;

        v4l2_streamparm parm{};
        parm.type = type_;
        if (requested.frameIntervalUs > 0) {
            parm.parm.capture.timeperframe = microsecondsToFract(requested.frameIntervalUs);
            if (io_->ioctl(fd, VIDIOC_S_PARM, &parm) != 0)
                parm = v4l2_streamparm{type_, {}};
        }
        if (fractToMicroseconds(parm.parm.capture.timeperframe) == 0) {
            parm.type = type_;
            if (io_->ioctl(fd, VIDIOC_G_PARM, &parm) != 0)
                parm = v4l2_streamparm{type_, {}};
        }
        if (const std::uint32_t us = fractToMicroseconds(parm.parm.capture.timeperframe); us > 0)
            applied.format.frameIntervalUs = us;
        return true;
    }

    // Applies the chosen format and starts a stream on `fd`. The caller adopts `applied`
    // (under the lock) when this succeeds.
    bool startStream(int fd, std::unique_ptr<V4l2Stream>& stream, AppliedFormat& applied) const
    {
        if (!applyFormat(fd, format_, applied))
            return false;
        // Consumers are set up for this format: a device that came back must stream exactly it.
        if (applied.format.format != format_.format || applied.format.width != format_.width ||
            applied.format.height != format_.height)
            return false;
        int error = 0;
        stream = V4l2Stream::start(*io_, fd, type_, buffers_, &error);
        return stream != nullptr;
    }

    void adopt(const AppliedFormat& applied)
    {
        format_.frameIntervalUs = applied.format.frameIntervalUs;
        pix_ = applied.pix;
    }

    // Opens the device again if it is the same one as before, with the format, input and
    // controls that were chosen. Invalid when it is not there (or is another device).
    // `openError`, when given, is set to why the node would not open (0 when it did).
    V4l2Fd reopen(std::optional<int> input, const std::map<std::uint32_t, std::int32_t>& controls,
                  int* openError = nullptr) const
    {
        V4l2Fd fd(io_.get(), io_->open(path_));
        if (openError)
            *openError = fd.valid() ? 0 : errno;
        if (!fd.valid())
            return fd;
        V4l2Identity identity;
        if (!queryIdentity(*io_, fd.get(), identity) || !identity.sameDevice(identity_) || !identity.canCapture())
            return V4l2Fd();
        if (input) {
            int index = *input;
            io_->ioctl(fd.get(), VIDIOC_S_INPUT, &index);
        }
        for (const auto& [id, value] : controls) {
            v4l2_control control{id, value};
            io_->ioctl(fd.get(), VIDIOC_S_CTRL, &control);
        }
        return fd;
    }

    void openFailed(const std::string& why) const
    {
        qCWarning(lcV4l2).noquote() << QString::fromStdString(path_) << "did not open:" << QString::fromStdString(why);
    }

    // Capture thread: a line with the damaged frames since the last one, the first at once
    // and then at most once a minute (`final` at the end of a stream says the rest).
    void summariseDamaged(bool final)
    {
        const std::uint64_t total = corrupt_;
        if (total == corruptReported_)
            return;
        const std::int64_t now = steadyNowUs();
        if (!final && corruptReported_ != 0 && now - corruptReportUs_ < kDamagedSummaryUs)
            return;
        qCInfo(lcV4l2).noquote() << QStringLiteral("%1: skipped %2 damaged frames (%3 since opened)")
                                        .arg(QString::fromStdString(path_))
                                        .arg(total - corruptReported_)
                                        .arg(total);
        corruptReported_ = total;
        corruptReportUs_ = now;
    }

    void captureLoop()
    {
        while (!stopRequested_) {
            if (stream_) {
                std::string reason;
                if (!stream(reason))
                    break;
                loseDevice(reason);
            } else if (waitForReconnect()) {
                std::optional<int> input;
                std::map<std::uint32_t, std::int32_t> controls;
                {
                    std::lock_guard lock(deviceMutex_);
                    input = input_;
                    controls = userControls_;
                }
                std::unique_ptr<V4l2Stream> stream;
                AppliedFormat applied;
                int openError = 0;
                V4l2Fd fd = reopen(input, controls, &openError);
                // A node that is gone comes back with udev's announcement; one that is there
                // but will not stream (silent, taken, another camera) is looked at again soon.
                nodeGone_ = openError == ENOENT || openError == ENODEV || openError == ENXIO;
                if (fd.valid() && startStream(fd.get(), stream, applied)) {
                    {
                        std::lock_guard lock(deviceMutex_);
                        fd_ = std::move(fd);
                        stream_ = std::move(stream);
                        adopt(applied);
                    }
                    streaming_ = true;
                    deviceEvents_.reset();
                    if (callbacks_.onRestored)
                        callbacks_.onRestored();
                }
            }
        }
        summariseDamaged(true);
    }

    // Until the next look is due, a video device is announced or stop() wakes us; true when
    // it is time to try again. The watch begins at the loss, so the first look, half a second
    // on, also finds a device that came back before it; while the node is then gone, udev's
    // announcement says when to look again.
    bool waitForReconnect()
    {
        const int timeoutMs = deviceEvents_ && nodeGone_ ? kReconnectFallbackMs : kReconnectPollMs;
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {deviceEvents_ ? deviceEvents_->fd() : -1, POLLIN, 0}};
        if (::poll(fds, 2, timeoutMs) > 0) {
            if (fds[0].revents)
                wake_.drain();
            if (fds[1].revents) {
                std::vector<DeviceEvent> announced; // any one is reason to look: a look is cheap
                deviceEvents_->take(announced);
            }
        }
        return !stopRequested_;
    }

    void loseDevice(const std::string& reason)
    {
        summariseDamaged(true); // the loss itself is logged by whoever gets onLost
        {
            std::lock_guard lock(deviceMutex_);
            stream_.reset(); // STREAMOFF, unmap, free the buffers
            fd_.reset();
        }
        streaming_ = false;
        deviceEvents_ = io_->watchDevices();
        nodeGone_ = false;
        if (callbacks_.onLost)
            callbacks_.onLost(reason);
    }

    // Delivers frames until stop() (false) or until the device is lost (true, with why).
    bool stream(std::string& reason)
    {
        const std::int64_t silenceUs = silenceLimitUs(format_.frameIntervalUs);
        std::int64_t lastAlive = steadyNowUs();
        const int fd = fd_.get();
        while (!stopRequested_) {
            const std::int64_t remaining = lastAlive + silenceUs - steadyNowUs();
            if (remaining <= 0) {
                reason = "no frame from the device for " + std::to_string(silenceUs / 1000) + " ms";
                return true;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
            const int ready = io_->poll(fds, 2, static_cast<int>((remaining + 999) / 1000));
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                reason = "waiting for the device failed: " + errnoText(errno);
                return true;
            }
            if (fds[1].revents)
                wake_.drain();
            if (fds[0].revents == 0 || stopRequested_)
                continue;
            const int got = takeFrames(reason);
            if (got < 0)
                return true;
            if (got > 0)
                lastAlive = steadyNowUs();
            else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                reason = "the device reported an error";
                return true;
            }
        }
        return false;
    }

    // Dequeues every ready buffer; how many, or -1 when the device failed.
    int takeFrames(std::string& reason)
    {
        int count = 0;
        while (!stopRequested_) {
            FilledBuffer buffer;
            const int got = stream_->dequeue(buffer);
            if (got == 0)
                break;
            if (got < 0) {
                reason = "the device stopped delivering frames: " + errnoText(errno);
                return -1;
            }
            ++count;
            MutableFramePtr frame = copyFrame(buffer);
            const bool requeued = stream_->requeue(buffer.index) == 0;
            const int requeueError = errno;
            // The copy is good even if the device went away meanwhile.
            if (frame) {
                if (callbacks_.onFrame)
                    callbacks_.onFrame(std::move(frame));
            } else {
                ++corrupt_;
                summariseDamaged(false);
            }
            if (!requeued) {
                reason = "the device stopped taking buffers: " + errnoText(requeueError);
                return -1;
            }
        }
        return count;
    }

    // The buffer's image as a frame; null when it is damaged.
    MutableFramePtr copyFrame(const FilledBuffer& buffer)
    {
        const std::span<const V4l2Stream::Plane> mapped = stream_->bufferPlanes(buffer.index);
        if (mapped.empty() || (buffer.flags & V4L2_BUF_FLAG_ERROR) ||
            static_cast<std::size_t>(buffer.planeCount) != mapped.size())
            return nullptr;
        std::array<DevicePlane, VIDEO_MAX_PLANES> planes{};
        for (std::size_t p = 0; p < mapped.size(); ++p) {
            const FilledBuffer::Used& used = buffer.used[p];
            if (used.offset > mapped[p].length || used.bytes > mapped[p].length - used.offset)
                return nullptr;
            planes[p] = {mapped[p].data + used.offset, used.bytes, pix_.bytesPerLine[p]};
        }
        const VideoFormat& format = format_;
        MutableFramePtr frame;
        if (format.format == PixelFormat::MJPEG) {
            if (mapped.size() != 1 || !isPlausibleJpeg(planes[0].data, planes[0].bytes, format.width, format.height))
                return nullptr;
            frame = pool_.acquire(planes[0].bytes);
            std::memcpy(frame->data.data(), planes[0].data, planes[0].bytes);
        } else if (format.format == PixelFormat::H264) {
            // Kept as sent, but an IDR access unit without the parameter sets (cameras that
            // send them only when the stream starts) gets the last ones in front, so that a
            // recording can begin at any IDR.
            if (mapped.size() != 1 || planes[0].bytes == 0)
                return nullptr;
            if (parameterSets_.complete(planes[0].data, planes[0].bytes, completed_)) {
                frame = pool_.acquire(completed_.size());
                std::memcpy(frame->data.data(), completed_.data(), completed_.size());
            } else {
                frame = pool_.acquire(planes[0].bytes);
                std::memcpy(frame->data.data(), planes[0].data, planes[0].bytes);
            }
        } else {
            frame = pool_.acquire(frameBytes(format.format, format.width, format.height));
            const DeviceImage image{pix_.fourcc, format.width, format.height, pix_.fullRange};
            if (!unpacker_.unpack(image, std::span(planes.data(), mapped.size()), frame->data.data()))
                return nullptr;
        }
        frame->format = format.format;
        frame->width = format.width;
        frame->height = format.height;
        frame->stride = tightStride(format.format, format.width);
        frame->timestampUs = timestampOf(buffer.flags, buffer.timestamp);
        frame->sequence = sequence_++;
        frame->deviceSequence = buffer.sequence;
        return frame;
    }

    static std::int64_t timestampOf(std::uint32_t flags, const timeval& timestamp)
    {
        const std::int64_t now = steadyNowUs();
        if ((flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
            return now;
        // The monotonic clock is the steady clock's time base on Linux.
        const std::int64_t stamp = static_cast<std::int64_t>(timestamp.tv_sec) * 1000000 + timestamp.tv_usec;
        return believedDeviceStampUs(stamp, now);
    }

    const std::shared_ptr<V4l2Io> io_;
    const std::string path_;
    V4l2Identity identity_;
    V4l2FormatList formats_;
    std::atomic<bool> open_{false};

    // The capture thread replaces the descriptor and the stream (and adopts the frame
    // interval) when the device is lost or comes back: changes to these are made under
    // this lock, and the controlling thread reads them under it. The capture thread
    // reads them without it, being their only writer while it runs.
    mutable std::mutex deviceMutex_;
    V4l2Fd fd_;
    std::unique_ptr<V4l2Stream> stream_;
    VideoFormat format_;
    // What the user chose, given again to a device that comes back.
    std::optional<int> input_;
    std::map<std::uint32_t, std::int32_t> userControls_;

    // Streaming state, written before the capture thread starts or by it.
    std::uint32_t buffers_ = 2;
    v4l2_buf_type type_ = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    V4l2PixFormat pix_; // the device's layout of the frames being streamed
    V4l2FrameUnpacker unpacker_;
    H264ParameterSets parameterSets_; // an H.264 stream's last SPS and PPS
    std::vector<std::uint8_t> completed_;
    std::uint64_t sequence_ = 0;
    DriverCallbacks callbacks_;
    FramePool pool_;
    WakeEvent wake_;
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    // Capture thread only: the watch on video devices while the device is lost.
    std::unique_ptr<DeviceEvents> deviceEvents_;
    bool nodeGone_ = false; // the last look found no node at the path
    std::atomic<bool> streaming_{false};
    std::atomic<std::uint64_t> corrupt_{0};
    std::uint64_t corruptReported_ = 0; // capture thread, and open() before it runs
    std::int64_t corruptReportUs_ = 0;
};

} // namespace

std::unique_ptr<Driver> makeV4l2Driver(std::shared_ptr<V4l2Io> io, std::string devicePath)
{
    return std::make_unique<V4l2Driver>(std::move(io), std::move(devicePath));
}

} // namespace capwindow
