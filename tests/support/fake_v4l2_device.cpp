/*
 * Simulates V4L2 capture nodes in memory, so that a driver can open, map and poll them while a
 * test decides what they deliver. Scripted steps and generator frames wait in a node until pump()
 * moves them on, and capture() then fills the oldest queued buffer and lists it as done. One mutex
 * guards all nodes, handles and mappings; the public calls take it, and the helpers that work on a
 * Node expect it to be held already. wake() writes to the eventfds behind a path's descriptors,
 * which makes a sleeping poll() look at the state again. A handle remembers the generation of its
 * node, so descriptors from before a replug stay dead.
 */
#include "support/fake_v4l2_device.h"

#include "capwindow/media/frame.h"
#include "support/fake_v4l2_detail.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fakev4l2 {

using namespace detail;

FakeV4l2Device::~FakeV4l2Device()
{
    for (const auto& handle : handles_)
        ::close(handle.first);
}

// Takes no lock itself: the callers hold mutex_, which is not recursive. An unknown path throws
// instead of creating a node, so a mistyped path in a test shows at once.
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
    // A path added a second time gets the new configuration and defaults, but keeps its script,
    // counters and generation.
    Node& n = nodes_[path];
    n.config = std::move(config);
    resetToDefaults(n);
}

// The first configured format decides: its first discrete size, or else the largest size of its
// range. A node without formats keeps a zeroed format and an interval of 1/30 s. Control values
// return to their configured ones, which also drops any set since.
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
        // The minimum of a range is the shortest interval, that is the highest frame rate.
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

// Leaves the script, the generator and the sequence counter alone, so steps not yet consumed are
// there for the next stream. An owner of -1 matches no descriptor.
void FakeV4l2Device::releaseStream(Node& n)
{
    n.owner = -1;
    n.buffers.clear(); // mapped memory stays alive until it is unmapped
    n.queued.clear();
    n.done.clear();
    n.streaming = false;
    n.streamError = 0;
}

// Needs mutex_ held, as pump() also calls it in the middle of a script. Handles stay registered,
// so their holders can still poll, see the hang-up and close them; the wake comes last, once the
// new state is in place.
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
    // A handle opened at generation 0 no longer matches a node at generation 1, so it keeps
    // failing although the node is present again. Only a new open() gets a working descriptor.
    n.generation++;
    resetToDefaults(n);
}

void FakeV4l2Device::pushFrame(const std::string& path, FakeFrame frame)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    n.script.push_back({Step::Kind::Frame, std::move(frame), 0});
    // If the node is streaming with a buffer queued, the frame is delivered within this call;
    // otherwise it waits in the script.
    pump(path, n);
}

void FakeV4l2Device::pushFrames(const std::string& path, int count, const FakeFrame& frame)
{
    std::lock_guard lock(mutex_);
    Node& n = node(path);
    for (int i = 0; i < count; ++i)
        n.script.push_back({Step::Kind::Frame, frame, 0});
    // One pump for the whole batch, under one lock: a poller is woken once and cannot see half of
    // the frames pushed. A count of zero or less adds nothing.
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
    // The lower limit of 1 ms also keeps pump() finite: its catch-up loop advances by this period
    // and would never end with 0.
    n.periodUs = std::max<std::uint32_t>(periodUs, 1000);
    n.nextDueUs = capwindow::steadyNowUs() + n.periodUs;
    // A poll() already asleep worked out its wake-up time without this generator, so it has to
    // calculate again.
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
    // Counts frames written into buffers, whether or not they have been dequeued. Frames dropped
    // for lack of a buffer are not included.
    return node(path).delivered;
}

std::int32_t FakeV4l2Device::controlValue(const std::string& path, std::uint32_t id) const
{
    std::lock_guard lock(mutex_);
    // An id the node has no value for throws std::out_of_range.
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

// Each write adds to the eventfd's counter, so several wake-ups before the next poll() merge into
// one, and a single read clears them. The result can be ignored: a write refused because the
// counter is full leaves the descriptor readable anyway.
void FakeV4l2Device::wake(const std::string& path)
{
    const std::uint64_t one = 1;
    for (const auto& [fd, handle] : handles_) {
        if (handle.path == path) {
            [[maybe_unused]] const auto written = ::write(fd, &one, sizeof(one));
        }
    }
}

// Needs at least one queued buffer; both calls in pump() check that first.
void FakeV4l2Device::capture(Node& n, const FakeFrame& frame)
{
    const std::uint32_t index = n.queued.front();
    n.queued.pop_front();
    Buffer& buffer = n.buffers[index];
    // A raw image of exactly the tight size is spread out to the padded or per-plane layout. Other
    // sizes, such as compressed or deliberately short frames, are copied as they are and cut at
    // the end of the buffer.
    if ((n.config.rowPadding > 0 || separatePlanes(n.format.pixelformat)) && frame.bytes.size() == tightBytes(n.format)) {
        padRows(n.format, frame.bytes, *buffer.memory, buffer.planeStarts);
        buffer.info.bytesused = n.format.sizeimage;
    } else {
        const std::size_t bytes = std::min(frame.bytes.size(), buffer.memory->size());
        if (bytes > 0)
            std::memcpy(buffer.memory->data(), frame.bytes.data(), bytes);
        buffer.info.bytesused = static_cast<std::uint32_t>(bytes);
    }
    // Splits the total over the memory planes. With planes starting at 0 and 100, of lengths 100
    // and 50, 120 bytes give 100 and 20, while 80 bytes give 80 and 0. The comparison with start
    // keeps the unsigned subtraction from wrapping. Single-planar buffers have no plane starts and
    // skip the loop.
    for (std::size_t p = 0; p < buffer.planeStarts.size(); ++p) {
        const std::size_t start = buffer.planeStarts[p];
        const std::size_t used = buffer.info.bytesused > start ? buffer.info.bytesused - start : 0;
        buffer.planeUsed[p] = static_cast<std::uint32_t>(std::min(used, buffer.planeLengths[p]));
    }
    // The node's configuration alone decides the timestamp type, so those bits are removed from
    // the scripted flags first.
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
    // Nothing is lost here: the steps stay in the script until the node streams without an error.
    if (!n.present || !n.streaming || n.streamError)
        return;
    bool changed = false;
    if (n.generator) {
        const std::int64_t now = capwindow::steadyNowUs();
        // With a period of 1000 us, being 5000 us late still yields the 6 frames that are due, but
        // 12000 us late yields just one.
        if (now - n.nextDueUs > 10 * static_cast<std::int64_t>(n.periodUs))
            n.nextDueUs = now; // fell far behind (a stalled test): do not flood
        while (now >= n.nextDueUs) {
            // Called even when the frame will be dropped, so the index follows time and a dropped
            // frame shows as a gap in the content. It runs under mutex_, so the function must not
            // call back into the device.
            const FakeFrame frame = n.generator(n.generated++);
            if (!n.queued.empty()) {
                capture(n, frame);
                changed = true;
            }
            n.nextDueUs += n.periodUs;
        }
    }
    // Frames need a queued buffer and faults need an empty done list. For a frame followed by an
    // error, the first pass captures the frame and stops; the error strikes in a later pass, after
    // the frame has been dequeued.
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
        // A copy, because step refers to the element that the next line destroys.
        const Step fault = step;
        n.script.pop_front();
        if (fault.kind == Step::Kind::Error) {
            n.streamError = fault.error;
            changed = true;
        } else {
            unplugLocked(path, n);
            // unplugLocked() has already released the stream and woken the pollers. The steps
            // behind the unplug remain in the script.
            return;
        }
        break;
    }
    if (changed)
        wake(path);
}

void FakeV4l2Device::announceDevicesThrough(std::shared_ptr<FakeDeviceEvents> events)
{
    std::lock_guard lock(mutex_);
    deviceEvents_ = std::move(events);
}

std::unique_ptr<capwindow::DeviceEvents> FakeV4l2Device::watchDevices()
{
    std::lock_guard lock(mutex_);
    return deviceEvents_ ? deviceEvents_->watch() : nullptr;
}

int FakeV4l2Device::openAttempts(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto it = openAttempts_.find(path);
    return it == openAttempts_.end() ? 0 : it->second;
}

// The wait releases mutex_, which lets open() come in and count. Returns at once if the count was
// reached earlier, and false if the timeout passes first.
bool FakeV4l2Device::waitOpenAttempts(const std::string& path, int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return openAttempted_.wait_for(lock, timeout, [&] {
        const auto it = openAttempts_.find(path);
        return it != openAttempts_.end() && it->second >= count;
    });
}

int FakeV4l2Device::open(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // Counted before any check, so attempts on missing or busy nodes are included.
    ++openAttempts_[path];
    openAttempted_.notify_all();
    auto it = nodes_.find(path);
    if (it == nodes_.end() || !it->second.present)
        return fail(ENOENT);
    if (it->second.busy)
        return fail(EBUSY);
    // A real descriptor gives a number that no other open file in the process has. It must not
    // block, because poll() reads it even when no wake-up is pending.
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
    // Closing a descriptor that does not own the buffers leaves the stream of the owner running.
    if (n.owner == fd)
        releaseStream(n);
    handles_.erase(it);
    ::close(fd);
    return 0;
}

// The offset selects the buffer or plane. Failures return null with errno set, unlike the system
// call, which returns MAP_FAILED.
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
        if (buffer.planeStarts.empty() && buffer.info.m.offset == offset && length <= buffer.memory->size() && length > 0) {
            // The entry shares ownership of the memory, so the address outlives the buffer list.
            // Mapping the same buffer twice makes two entries, and each needs its own munmap().
            mappings_.emplace(buffer.memory->data(), buffer.memory);
            return buffer.memory->data();
        }
        for (std::size_t p = 0; p < buffer.planeStarts.size(); ++p) {
            // Planes lie at fixed fractions of kOffsetStep behind the buffer's own offset: with
            // VIDEO_MAX_PLANES at 8, plane 2 is found a quarter of a step further on.
            const std::int64_t planeOffset = buffer.info.m.offset + static_cast<std::int64_t>(p) * (kOffsetStep / VIDEO_MAX_PLANES);
            if (planeOffset == offset && length > 0 && length <= buffer.planeLengths[p]) {
                std::uint8_t* address = buffer.memory->data() + buffer.planeStarts[p];
                mappings_.emplace(address, buffer.memory);
                return address;
            }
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
    // Erasing by iterator removes one mapping only; erasing by address would drop every mapping of
    // that buffer.
    mappings_.erase(it);
    return 0;
}

std::vector<std::string> FakeV4l2Device::listDirectory(const std::string& dir)
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names{".", ".."};
    const std::string prefix = dir + "/";
    for (const auto& [path, n] : nodes_) {
        // Keeps present nodes directly inside dir: for "/dev", the path "/dev/video0" gives
        // "video0", while "/dev/v4l/cam" is left out because of its second slash.
        if (n.present && path.compare(0, prefix.size(), prefix) == 0 && path.find('/', prefix.size()) == std::string::npos)
            names.push_back(path.substr(prefix.size()));
    }
    return names;
}

// Expects mutex_ to be held. The order of the checks matters: a descriptor whose node has gone
// reports a hang-up, while one that merely does not stream reports a plain error.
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
    // Delivers what has become due since the last look. If this strikes a fault, the result is
    // still 0, but the wake() inside makes the eventfd readable again, so the next look sees the
    // failure.
    pump(it->second.path, n);
    return n.done.empty() ? 0 : (POLLIN | POLLRDNORM);
}

// INT64_MAX stands for nothing due and leaves the minimum taken in poll() unchanged.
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
                    // As with poll(2), errors and hang-ups are reported even if the caller did not
                    // ask for them.
                    fds[i].revents = static_cast<short>(readiness(fds[i].fd) & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
                    // Whatever the caller asked for, the sleep watches the eventfd for reading,
                    // since that is how wake() signals.
                    real[i].events = POLLIN;
                    wakeAt = std::min(wakeAt, nextGeneratorDue(fds[i].fd));
                    if (fds[i].revents)
                        ++ready;
                }
            }
        }
        const std::int64_t now = capwindow::steadyNowUs();
        // Rounds up to whole milliseconds: 1500 us become 2 ms. Rounding down would turn the last
        // fraction of a millisecond into a busy loop of zero waits. A time already past is clamped
        // to 0.
        const int waitMs = ready ? 0 : static_cast<int>(std::clamp<std::int64_t>((wakeAt - now + 999) / 1000, 0, INT32_MAX));
        const int polled = ::poll(real.data(), static_cast<nfds_t>(count), wakeAt == INT64_MAX ? -1 : waitMs);
        if (polled < 0)
            return -1;
        for (std::size_t i = 0; i < count; ++i) {
            // Only the real descriptors take their result from the system call. For a fake one, a
            // readable eventfd means that something changed, not that a frame is ready.
            if (!fake[i]) {
                fds[i].revents = real[i].revents;
                if (fds[i].revents)
                    ++ready;
            }
        }
        // A wake-up or a due generator frame alone does not end the call; the loop looks at the
        // state again. With a timeout of 0 there is a single pass.
        if (ready || capwindow::steadyNowUs() >= deadline)
            return ready;
    }
}

} // namespace fakev4l2
