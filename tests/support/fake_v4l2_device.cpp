#include "support/fake_v4l2_device.h"

#include "capwindow/engine/frame.h"

#include <sys/eventfd.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace fakev4l2 {
namespace {

constexpr std::uint32_t kOffsetStep = 0x100000; // spacing of the buffers' mmap offsets

int fail(int error)
{
    errno = error;
    return -1;
}

void copyName(__u8* dst, std::size_t size, const std::string& text)
{
    std::memset(dst, 0, size);
    std::memcpy(dst, text.data(), std::min(size - 1, text.size()));
}

std::uint32_t fractUs(const v4l2_fract& f)
{
    return f.denominator ? static_cast<std::uint32_t>(std::llround(1e6 * f.numerator / f.denominator)) : 0;
}

void layOut(v4l2_pix_format& pix, std::uint32_t padding)
{
    const std::uint32_t w = pix.width, h = pix.height, ch = (h + 1) / 2;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV: pix.bytesperline = w * 2 + padding; pix.sizeimage = pix.bytesperline * h; break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: pix.bytesperline = w * 3 + padding; pix.sizeimage = pix.bytesperline * h; break;
    case V4L2_PIX_FMT_NV12: pix.bytesperline = w + padding; pix.sizeimage = pix.bytesperline * (h + ch); break;
    case V4L2_PIX_FMT_YUV420:
        pix.bytesperline = w + padding;
        pix.sizeimage = pix.bytesperline * h + 2 * (pix.bytesperline / 2) * ch;
        break;
    default: pix.bytesperline = 0; pix.sizeimage = w * h * 2 + 4096; break;
    }
    pix.field = V4L2_FIELD_NONE;
    pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
}

// Bytes of a raw image without row padding; 0 for compressed formats.
std::size_t tightBytes(const v4l2_pix_format& pix)
{
    const std::size_t w = pix.width, h = pix.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV: return w * h * 2;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: return w * h * 3;
    case V4L2_PIX_FMT_NV12:
    case V4L2_PIX_FMT_YUV420: return w * h + 2 * cw * ch;
    default: return 0;
    }
}

// Lays a tight raw image out with the device's rows of bytesperline (half of it for
// the chroma planes of YU12); the padding bytes are 0xEE.
void padRows(const v4l2_pix_format& pix, const std::vector<std::uint8_t>& tight, std::vector<std::uint8_t>& out)
{
    const std::size_t w = pix.width, h = pix.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::fill(out.begin(), out.end(), 0xEE);
    struct Plane {
        std::size_t rowBytes, rows, stride;
    };
    std::vector<Plane> planes;
    switch (pix.pixelformat) {
    case V4L2_PIX_FMT_YUYV: planes = {{w * 2, h, pix.bytesperline}}; break;
    case V4L2_PIX_FMT_NV12: planes = {{w, h, pix.bytesperline}, {2 * cw, ch, pix.bytesperline}}; break;
    case V4L2_PIX_FMT_YUV420:
        planes = {{w, h, pix.bytesperline}, {cw, ch, pix.bytesperline / 2}, {cw, ch, pix.bytesperline / 2}};
        break;
    default: planes = {{w * 3, h, pix.bytesperline}}; break;
    }
    const std::uint8_t* src = tight.data();
    std::uint8_t* dst = out.data();
    for (const Plane& plane : planes) {
        for (std::size_t row = 0; row < plane.rows; ++row)
            std::memcpy(dst + row * plane.stride, src + row * plane.rowBytes, plane.rowBytes);
        src += plane.rowBytes * plane.rows;
        dst += plane.stride * plane.rows;
    }
}

bool isMenu(std::uint32_t type)
{
    return type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU;
}

} // namespace

FakeV4l2Device::~FakeV4l2Device()
{
    for (const auto& handle : handles_)
        ::close(handle.first);
}

FakeV4l2Device::Node& FakeV4l2Device::node(const std::string& path)
{
    auto it = nodes_.find(path);
    if (it == nodes_.end())
        throw std::logic_error("no fake node " + path);
    return it->second;
}

const FakeV4l2Device::Node& FakeV4l2Device::node(const std::string& path) const
{
    return const_cast<FakeV4l2Device*>(this)->node(path);
}

void FakeV4l2Device::addNode(const std::string& path, FakeNode config)
{
    std::lock_guard lock(mutex_);
    Node& n = nodes_[path];
    n.config = std::move(config);
    resetToDefaults(n);
}

void FakeV4l2Device::resetToDefaults(Node& n)
{
    n.format = v4l2_pix_format{};
    n.interval = v4l2_fract{1, 30};
    if (!n.config.formats.empty()) {
        const FakeFormat& first = n.config.formats.front();
        n.format.pixelformat = first.fourcc;
        if (!first.sizes.empty()) {
            n.format.width = static_cast<std::uint32_t>(first.sizes.front().first);
            n.format.height = static_cast<std::uint32_t>(first.sizes.front().second);
        } else if (first.sizeRange) {
            n.format.width = first.sizeRange->max_width;
            n.format.height = first.sizeRange->max_height;
        }
        if (!first.intervals.empty())
            n.interval = first.intervals.front();
        else if (first.intervalRange)
            n.interval = first.intervalRange->min;
        layOut(n.format, n.config.rowPadding);
    }
    n.input = 0;
    n.values.clear();
    for (const FakeControl& control : n.config.controls)
        n.values[control.query.id] = control.value;
}

void FakeV4l2Device::setBusy(const std::string& path, bool busy)
{
    std::lock_guard lock(mutex_);
    node(path).busy = busy;
}

void FakeV4l2Device::setStreamingElsewhere(const std::string& path, bool streaming)
{
    std::lock_guard lock(mutex_);
    node(path).elsewhere = streaming;
}

void FakeV4l2Device::releaseStream(Node& n)
{
    n.owner = -1;
    n.buffers.clear(); // mapped memory stays alive until it is unmapped
    n.queued.clear();
    n.done.clear();
    n.streaming = false;
    n.streamError = 0;
}

void FakeV4l2Device::unplugLocked(const std::string& path, Node& n)
{
    n.present = false;
    releaseStream(n);
    wake(path);
}

void FakeV4l2Device::unplug(const std::string& path)
{
    std::lock_guard lock(mutex_);
    unplugLocked(path, node(path));
}

void FakeV4l2Device::replug(const std::string& path)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    n.present = true;
    n.generation++;
    resetToDefaults(n);
}

void FakeV4l2Device::pushFrame(const std::string& path, FakeFrame frame)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    n.script.push_back({Step::Kind::Frame, std::move(frame), 0});
    pump(path, n);
}

void FakeV4l2Device::pushFrames(const std::string& path, int count, const FakeFrame& frame)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    for (int i = 0; i < count; ++i)
        n.script.push_back({Step::Kind::Frame, frame, 0});
    pump(path, n);
}

void FakeV4l2Device::pushError(const std::string& path, int error)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    n.script.push_back({Step::Kind::Error, {}, error});
    pump(path, n);
}

void FakeV4l2Device::pushUnplug(const std::string& path)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    n.script.push_back({Step::Kind::Unplug, {}, 0});
    pump(path, n);
}

void FakeV4l2Device::setGenerator(const std::string& path, std::uint32_t periodUs,
                                  std::function<FakeFrame(std::uint64_t)> generator)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    n.generator = std::move(generator);
    n.periodUs = std::max<std::uint32_t>(periodUs, 1000);
    n.nextDueUs = capwindow::steadyNowUs() + n.periodUs;
    wake(path);
}

int FakeV4l2Device::openDescriptors(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(handles_.begin(), handles_.end(),
                                          [&](const auto& h) { return h.second.path == path; }));
}

std::size_t FakeV4l2Device::mappedBuffers() const
{
    std::lock_guard lock(mutex_);
    return mappings_.size();
}

std::uint32_t FakeV4l2Device::requestedBuffers(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).requested;
}

std::uint32_t FakeV4l2Device::grantedBuffers(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::uint32_t>(node(path).buffers.size());
}

bool FakeV4l2Device::streaming(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).streaming;
}

std::vector<unsigned long> FakeV4l2Device::ioctlLog(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).log;
}

std::uint64_t FakeV4l2Device::framesDelivered(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).delivered;
}

std::int32_t FakeV4l2Device::controlValue(const std::string& path, std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    return node(path).values.at(id);
}

v4l2_pix_format FakeV4l2Device::pixFormat(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).format;
}

v4l2_fract FakeV4l2Device::interval(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).interval;
}

int FakeV4l2Device::input(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return node(path).input;
}

void FakeV4l2Device::wake(const std::string& path)
{
    const std::uint64_t one = 1;
    for (const auto& [fd, handle] : handles_) {
        if (handle.path == path) {
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof(one));
        }
    }
}

void FakeV4l2Device::capture(Node& n, const FakeFrame& frame)
{
    const std::uint32_t index = n.queued.front();
    n.queued.pop_front();
    Buffer& buffer = n.buffers[index];
    if (n.config.rowPadding > 0 && frame.bytes.size() == tightBytes(n.format)) {
        padRows(n.format, frame.bytes, *buffer.memory);
        buffer.info.bytesused = n.format.sizeimage;
    } else {
        const std::size_t bytes = std::min(frame.bytes.size(), buffer.memory->size());
        if (bytes > 0)
            std::memcpy(buffer.memory->data(), frame.bytes.data(), bytes);
        buffer.info.bytesused = static_cast<std::uint32_t>(bytes);
    }
    buffer.info.flags = (frame.flags & ~V4L2_BUF_FLAG_TIMESTAMP_MASK) |
                        (n.config.monotonicTimestamps ? V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC : 0u) | V4L2_BUF_FLAG_DONE;
    const std::int64_t now = capwindow::steadyNowUs();
    buffer.info.timestamp.tv_sec = now / 1000000;
    buffer.info.timestamp.tv_usec = now % 1000000;
    buffer.info.sequence = n.sequence++;
    buffer.info.field = V4L2_FIELD_NONE;
    n.done.push_back(index);
    n.delivered++;
}

// Moves the script (and the live generator) forward as far as the queued buffers allow.
void FakeV4l2Device::pump(const std::string& path, Node& n)
{
    if (!n.present || !n.streaming || n.streamError)
        return;
    bool changed = false;
    if (n.generator) {
        const std::int64_t now = capwindow::steadyNowUs();
        if (now - n.nextDueUs > 10 * static_cast<std::int64_t>(n.periodUs))
            n.nextDueUs = now; // fell far behind (a stalled test): do not flood
        while (now >= n.nextDueUs) {
            const FakeFrame frame = n.generator(n.generated++);
            if (!n.queued.empty()) {
                capture(n, frame);
                changed = true;
            }
            n.nextDueUs += n.periodUs;
        }
    }
    while (!n.script.empty()) {
        Step& step = n.script.front();
        if (step.kind == Step::Kind::Frame) {
            if (n.queued.empty())
                break;
            capture(n, step.frame);
            n.script.pop_front();
            changed = true;
            continue;
        }
        if (!n.done.empty())
            break; // faults wait until the frames before them have been taken
        const Step fault = step;
        n.script.pop_front();
        if (fault.kind == Step::Kind::Error) {
            n.streamError = fault.error;
            changed = true;
        } else {
            unplugLocked(path, n);
            return;
        }
        break;
    }
    if (changed)
        wake(path);
}

int FakeV4l2Device::open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.present)
        return fail(ENOENT);
    if (it->second.busy)
        return fail(EBUSY);
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return -1;
    handles_[fd] = {path, it->second.generation};
    return fd;
}

int FakeV4l2Device::close(int fd)
{
    std::lock_guard lock(mutex_);
    auto it = handles_.find(fd);
    if (it == handles_.end())
        return fail(EBADF);
    Node& n = node(it->second.path);
    if (n.owner == fd)
        releaseStream(n);
    handles_.erase(it);
    ::close(fd);
    return 0;
}

void* FakeV4l2Device::mmap(int fd, std::size_t length, std::int64_t offset)
{
    std::lock_guard lock(mutex_);
    auto it = handles_.find(fd);
    if (it == handles_.end()) {
        errno = EBADF;
        return nullptr;
    }
    Node& n = node(it->second.path);
    if (!n.present || it->second.generation != n.generation) {
        errno = ENODEV;
        return nullptr;
    }
    for (const Buffer& buffer : n.buffers) {
        if (buffer.info.m.offset == offset && length <= buffer.memory->size() && length > 0) {
            mappings_.emplace(buffer.memory->data(), buffer.memory);
            return buffer.memory->data();
        }
    }
    errno = EINVAL;
    return nullptr;
}

int FakeV4l2Device::munmap(void* address, std::size_t)
{
    std::lock_guard lock(mutex_);
    auto it = mappings_.find(address);
    if (it == mappings_.end())
        return fail(EINVAL);
    mappings_.erase(it);
    return 0;
}

std::vector<std::string> FakeV4l2Device::listDirectory(const std::string& dir)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names{".", ".."};
    const std::string prefix = dir + "/";
    for (const auto& [path, n] : nodes_) {
        if (n.present && path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos)
            names.push_back(path.substr(prefix.size()));
    }
    return names;
}

short FakeV4l2Device::readiness(int fd)
{
    auto it = handles_.find(fd);
    if (it == handles_.end())
        return POLLNVAL;
    Node& n = node(it->second.path);
    if (!n.present || it->second.generation != n.generation)
        return POLLERR | POLLHUP;
    if (n.owner != fd || !n.streaming || n.streamError)
        return POLLERR;
    pump(it->second.path, n);
    return n.done.empty() ? 0 : (POLLIN | POLLRDNORM);
}

std::int64_t FakeV4l2Device::nextGeneratorDue(int fd)
{
    auto it = handles_.find(fd);
    if (it == handles_.end())
        return INT64_MAX;
    const Node& n = node(it->second.path);
    return n.generator && n.streaming && n.owner == fd ? n.nextDueUs : INT64_MAX;
}

int FakeV4l2Device::poll(pollfd* fds, std::size_t count, int timeoutMs)
{
    const std::int64_t deadline = timeoutMs < 0 ? INT64_MAX : capwindow::steadyNowUs() + std::int64_t{timeoutMs} * 1000;
    std::vector<pollfd> real(fds, fds + count);
    for (;;) {
        // Forget earlier wake-ups first, then look at the state: a change after the look
        // writes the eventfd again, so the sleep below cannot miss it.
        std::vector<bool> fake(count, false);
        std::int64_t wakeAt = deadline;
        int ready = 0;
        {
            std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < count; ++i) {
                fds[i].revents = 0;
                real[i] = {fds[i].fd, fds[i].events, 0};
                if (handles_.count(fds[i].fd)) {
                    fake[i] = true;
                    std::uint64_t drained = 0;
                    [[maybe_unused]] const auto got = ::read(fds[i].fd, &drained, sizeof(drained));
                    fds[i].revents = static_cast<short>(readiness(fds[i].fd) & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
                    real[i].events = POLLIN;
                    wakeAt = std::min(wakeAt, nextGeneratorDue(fds[i].fd));
                    if (fds[i].revents)
                        ++ready;
                }
            }
        }
        const std::int64_t now = capwindow::steadyNowUs();
        const int waitMs = ready ? 0 : static_cast<int>(std::clamp<std::int64_t>((wakeAt - now + 999) / 1000, 0, INT32_MAX));
        const int polled = ::poll(real.data(), static_cast<nfds_t>(count), wakeAt == INT64_MAX ? -1 : waitMs);
        if (polled < 0)
            return -1;
        for (std::size_t i = 0; i < count; ++i) {
            if (!fake[i]) {
                fds[i].revents = real[i].revents;
                if (fds[i].revents)
                    ++ready;
            }
        }
        if (ready || capwindow::steadyNowUs() >= deadline)
            return ready;
    }
}

bool FakeV4l2Device::adjustFormat(const Node& n, v4l2_pix_format& pix) const
{
    if (n.config.formats.empty())
        return false;
    auto format = std::find_if(n.config.formats.begin(), n.config.formats.end(),
                               [&](const FakeFormat& f) { return f.fourcc == pix.pixelformat; });
    if (format == n.config.formats.end())
        format = n.config.formats.begin();
    pix.pixelformat = format->fourcc;
    if (format->sizeRange) {
        const v4l2_frmsize_stepwise& r = *format->sizeRange;
        auto fit = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
            v = std::clamp(v, lo, hi);
            return step > 1 ? lo + (v - lo) / step * step : v;
        };
        pix.width = fit(pix.width, r.min_width, r.max_width, r.step_width);
        pix.height = fit(pix.height, r.min_height, r.max_height, r.step_height);
    } else if (!format->sizes.empty()) {
        auto distance = [&](const std::pair<int, int>& s) {
            return std::abs(s.first - static_cast<int>(pix.width)) + std::abs(s.second - static_cast<int>(pix.height));
        };
        const auto best = std::min_element(format->sizes.begin(), format->sizes.end(),
                                           [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
        pix.width = static_cast<std::uint32_t>(best->first);
        pix.height = static_cast<std::uint32_t>(best->second);
    }
    layOut(pix, n.config.rowPadding);
    return true;
}

void FakeV4l2Device::adjustInterval(const Node& n, v4l2_fract& interval) const
{
    auto format = std::find_if(n.config.formats.begin(), n.config.formats.end(),
                               [&](const FakeFormat& f) { return f.fourcc == n.format.pixelformat; });
    if (format == n.config.formats.end())
        return;
    const std::uint32_t wanted = fractUs(interval);
    if (!format->intervals.empty()) {
        interval = *std::min_element(format->intervals.begin(), format->intervals.end(),
                                     [&](const v4l2_fract& a, const v4l2_fract& b) {
                                         return std::abs(static_cast<long>(fractUs(a)) - static_cast<long>(wanted)) <
                                                std::abs(static_cast<long>(fractUs(b)) - static_cast<long>(wanted));
                                     });
    } else if (format->intervalRange) {
        if (wanted < fractUs(format->intervalRange->min))
            interval = format->intervalRange->min;
        else if (wanted > fractUs(format->intervalRange->max))
            interval = format->intervalRange->max;
    }
}

int FakeV4l2Device::ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard lock(mutex_);
    auto it = handles_.find(fd);
    if (it == handles_.end())
        return fail(EBADF);
    Node& n = node(it->second.path);
    n.log.push_back(request);
    if (!n.present || it->second.generation != n.generation)
        return fail(ENODEV);
    return deviceIoctl(fd, it->second, n, request, arg);
}

int FakeV4l2Device::deviceIoctl(int fd, Handle& handle, Node& n, unsigned long request, void* arg)
{
    const bool takenByOther = n.elsewhere || (n.owner != -1 && n.owner != fd);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = v4l2_capability{};
        copyName(cap->driver, sizeof(cap->driver), n.config.driver);
        copyName(cap->card, sizeof(cap->card), n.config.card);
        copyName(cap->bus_info, sizeof(cap->bus_info), n.config.busInfo);
        cap->version = 0x060100;
        if (n.config.reportsDeviceCaps) {
            cap->capabilities = n.config.caps | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = n.config.caps;
        } else {
            cap->capabilities = n.config.caps;
        }
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= n.config.formats.size())
            return fail(EINVAL);
        desc->pixelformat = n.config.formats[desc->index].fourcc;
        desc->flags = desc->pixelformat == V4L2_PIX_FMT_MJPEG || desc->pixelformat == V4L2_PIX_FMT_JPEG
                          ? V4L2_FMT_FLAG_COMPRESSED : 0u;
        copyName(desc->description, sizeof(desc->description), "format");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        auto format = std::find_if(n.config.formats.begin(), n.config.formats.end(),
                                   [&](const FakeFormat& f) { return f.fourcc == size->pixel_format; });
        if (format == n.config.formats.end())
            return fail(EINVAL);
        if (format->sizeRange) {
            if (size->index != 0)
                return fail(EINVAL);
            const auto& r = *format->sizeRange;
            size->type = r.step_width == 1 && r.step_height == 1 ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
            size->stepwise = r;
            return 0;
        }
        if (size->index >= format->sizes.size())
            return fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = static_cast<std::uint32_t>(format->sizes[size->index].first);
        size->discrete.height = static_cast<std::uint32_t>(format->sizes[size->index].second);
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        auto format = std::find_if(n.config.formats.begin(), n.config.formats.end(),
                                   [&](const FakeFormat& f) { return f.fourcc == interval->pixel_format; });
        if (format == n.config.formats.end())
            return fail(EINVAL);
        if (format->intervalRange) {
            if (interval->index != 0)
                return fail(EINVAL);
            interval->type = V4L2_FRMIVAL_TYPE_STEPWISE;
            interval->stepwise = *format->intervalRange;
            return 0;
        }
        if (interval->index >= format->intervals.size())
            return fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = format->intervals[interval->index];
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        format->fmt.pix = n.format;
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !adjustFormat(n, format->fmt.pix))
            return fail(EINVAL);
        if (request == VIDIOC_S_FMT) {
            if (takenByOther || !n.buffers.empty())
                return fail(EBUSY);
            n.format = format->fmt.pix;
            adjustInterval(n, n.interval);
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(arg);
        if (!n.config.supportsParm)
            return fail(ENOTTY);
        if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            if (takenByOther)
                return fail(EBUSY);
            v4l2_fract wanted = parm->parm.capture.timeperframe;
            if (wanted.numerator && wanted.denominator) {
                adjustInterval(n, wanted);
                n.interval = wanted;
            }
        }
        parm->parm.capture = v4l2_captureparm{};
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = n.interval;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto* input = static_cast<v4l2_input*>(arg);
        if (input->index >= n.config.inputs.size())
            return fail(EINVAL);
        const std::uint32_t index = input->index;
        *input = v4l2_input{};
        input->index = index;
        input->type = V4L2_INPUT_TYPE_CAMERA;
        copyName(input->name, sizeof(input->name), n.config.inputs[index]);
        return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = n.input; return 0;
    case VIDIOC_S_INPUT: {
        const int index = *static_cast<int*>(arg);
        if (index < 0 || static_cast<std::size_t>(index) >= n.config.inputs.size())
            return fail(EINVAL);
        if (takenByOther || n.streaming)
            return fail(EBUSY);
        n.input = index;
        return 0;
    }
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERYMENU:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: return controlIoctl(n, request, arg);
    default: break;
    }
    (void)handle;
    return streamIoctl(fd, n, request, arg);
}

int FakeV4l2Device::controlIoctl(Node& n, unsigned long request, void* arg)
{
    auto find = [&](std::uint32_t id) -> const FakeControl* {
        for (const FakeControl& c : n.config.controls)
            if (c.query.id == id)
                return &c;
        return nullptr;
    };
    switch (request) {
    case VIDIOC_QUERYCTRL: {
        auto* query = static_cast<v4l2_queryctrl*>(arg);
        const FakeControl* found = nullptr;
        if (query->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
            if (!n.config.supportsNextCtrl)
                return fail(EINVAL);
            const std::uint32_t after = query->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
            for (const FakeControl& c : n.config.controls)
                if (c.query.id > after && (!found || c.query.id < found->query.id))
                    found = &c;
        } else {
            found = find(query->id);
        }
        if (!found)
            return fail(EINVAL);
        *query = found->query;
        return 0;
    }
    case VIDIOC_QUERYMENU: {
        auto* item = static_cast<v4l2_querymenu*>(arg);
        const FakeControl* control = find(item->id);
        if (!control || !isMenu(control->query.type) || item->index >= control->menu.size() ||
            control->menu[item->index].empty() || static_cast<std::int32_t>(item->index) < control->query.minimum ||
            static_cast<std::int32_t>(item->index) > control->query.maximum)
            return fail(EINVAL);
        if (control->query.type == V4L2_CTRL_TYPE_INTEGER_MENU)
            item->value = std::stoll(control->menu[item->index]);
        else
            copyName(item->name, sizeof(item->name), control->menu[item->index]);
        return 0;
    }
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL: {
        auto* value = static_cast<v4l2_control*>(arg);
        const FakeControl* control = find(value->id);
        if (!control)
            return fail(EINVAL);
        if (request == VIDIOC_G_CTRL) {
            if (control->query.flags & V4L2_CTRL_FLAG_WRITE_ONLY)
                return fail(EACCES);
            value->value = n.values[value->id];
            return 0;
        }
        if (control->query.flags & V4L2_CTRL_FLAG_READ_ONLY)
            return fail(EACCES);
        if (value->value < control->query.minimum || value->value > control->query.maximum)
            return fail(ERANGE);
        n.values[value->id] = value->value;
        return 0;
    }
    default: return fail(ENOTTY);
    }
}

int FakeV4l2Device::streamIoctl(int fd, Node& n, unsigned long request, void* arg)
{
    const bool takenByOther = n.elsewhere || (n.owner != -1 && n.owner != fd);
    const std::string& path = handles_.at(fd).path;
    switch (request) {
    case VIDIOC_REQBUFS: {
        auto* request_ = static_cast<v4l2_requestbuffers*>(arg);
        if (request_->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || request_->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (takenByOther || n.streaming)
            return fail(EBUSY);
        const bool mapped = std::any_of(n.buffers.begin(), n.buffers.end(),
                                        [](const Buffer& b) { return b.memory.use_count() > 1; });
        if (mapped)
            return fail(EBUSY);
        releaseStream(n);
        if (request_->count == 0)
            return 0;
        n.requested = request_->count;
        const std::uint32_t granted = std::min(request_->count, n.config.maxBuffers);
        for (std::uint32_t i = 0; i < granted; ++i) {
            Buffer buffer;
            buffer.memory = std::make_shared<std::vector<std::uint8_t>>(n.format.sizeimage);
            buffer.info.index = i;
            buffer.info.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.info.memory = V4L2_MEMORY_MMAP;
            buffer.info.length = n.format.sizeimage;
            buffer.info.m.offset = i * kOffsetStep;
            n.buffers.push_back(buffer);
        }
        n.owner = fd;
        request_->count = granted;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (n.owner != fd || buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->index >= n.buffers.size())
            return fail(EINVAL);
        if (request == VIDIOC_QUERYBUF) {
            *buffer = n.buffers[buffer->index].info;
            buffer->flags = n.buffers[buffer->index].withDevice ? V4L2_BUF_FLAG_QUEUED : 0u;
            return 0;
        }
        // A fault due after the last frame strikes here, between giving out that frame
        // and getting its buffer back, as an unplug during a capture would.
        pump(path, n);
        if (!n.present)
            return fail(ENODEV);
        if (n.streamError)
            return fail(n.streamError);
        Buffer& own = n.buffers[buffer->index];
        if (own.withDevice)
            return fail(EINVAL);
        own.withDevice = true;
        n.queued.push_back(buffer->index);
        pump(path, n);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (n.owner != fd)
            return fail(EINVAL);
        if (n.streamError)
            return fail(n.streamError);
        if (!n.streaming)
            return fail(EINVAL);
        pump(path, n);
        if (!n.present)
            return fail(ENODEV); // the script unplugged it
        if (n.streamError)
            return fail(n.streamError);
        if (n.done.empty())
            return fail(EAGAIN);
        const std::uint32_t index = n.done.front();
        n.done.pop_front();
        n.buffers[index].withDevice = false;
        *buffer = n.buffers[index].info;
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE || n.owner != fd)
            return fail(EINVAL);
        if (request == VIDIOC_STREAMON) {
            if (n.buffers.empty())
                return fail(EINVAL);
            n.streaming = true;
            if (n.generator)
                n.nextDueUs = capwindow::steadyNowUs() + n.periodUs;
            pump(path, n);
        } else {
            n.streaming = false;
            n.queued.clear();
            n.done.clear();
            for (Buffer& buffer : n.buffers)
                buffer.withDevice = false;
        }
        return 0;
    }
    default: return fail(ENOTTY);
    }
}

std::vector<std::uint8_t> solidImage(std::uint32_t fourcc, int width, int height, std::uint8_t r, std::uint8_t g,
                                     std::uint8_t b)
{
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const double y = 16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    const double u = 128 + 224 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255;
    const double v = 128 + 224 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255;
    const auto Y = static_cast<std::uint8_t>(std::lround(y));
    const auto U = static_cast<std::uint8_t>(std::lround(u));
    const auto V = static_cast<std::uint8_t>(std::lround(v));
    std::vector<std::uint8_t> image;
    switch (fourcc) {
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24: {
        const bool rgb = fourcc == V4L2_PIX_FMT_RGB24;
        for (std::size_t i = 0; i < w * h; ++i) {
            image.push_back(rgb ? r : b);
            image.push_back(g);
            image.push_back(rgb ? b : r);
        }
        break;
    }
    case V4L2_PIX_FMT_YUYV:
        for (std::size_t i = 0; i < w * h / 2; ++i)
            image.insert(image.end(), {Y, U, Y, V});
        break;
    case V4L2_PIX_FMT_NV12:
        image.assign(w * h, Y);
        for (std::size_t i = 0; i < cw * ch; ++i)
            image.insert(image.end(), {U, V});
        break;
    case V4L2_PIX_FMT_YUV420:
        image.assign(w * h, Y);
        image.insert(image.end(), cw * ch, U);
        image.insert(image.end(), cw * ch, V);
        break;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: {
        const std::vector<std::uint8_t> rgb = solidImage(V4L2_PIX_FMT_RGB24, width, height, r, g, b);
        tjhandle encoder = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 95, 0) == 0)
            image.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        tjDestroy(encoder);
        break;
    }
    default: throw std::logic_error("solidImage: unknown fourcc");
    }
    return image;
}

} // namespace fakev4l2
