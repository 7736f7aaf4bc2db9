// The ioctls of the fake V4L2 device: capabilities, formats, inputs, controls and
// the buffer queue.
#include "support/fake_v4l2_device.h"

#include "capwindow/media/frame.h"
#include "support/fake_v4l2_detail.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace fakev4l2 {

using namespace detail;

namespace {

// Splits the offset range of one buffer evenly between its possible planes. Plane p of buffer i
// sits at i * kOffsetStep + p * kPlaneOffsetStep, so no two planes share an offset while p stays
// below VIDEO_MAX_PLANES.
constexpr std::uint32_t kPlaneOffsetStep = kOffsetStep / VIDEO_MAX_PLANES;

std::uint32_t bufType(const FakeNode& config)
{
    return config.multiPlanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

// A node's format as the multi-planar API reports it.
v4l2_pix_format_mplane toMplane(const v4l2_pix_format& pix)
{
    v4l2_pix_format_mplane mp{};
    mp.width = pix.width;
    mp.height = pix.height;
    mp.pixelformat = pix.pixelformat;
    mp.field = pix.field;
    mp.colorspace = pix.colorspace;
    mp.quantization = pix.quantization;
    // With separate planes each one gets its own stride and size, so 480 rows at a stride of 640
    // give 307200 bytes. Other formats keep their whole image in plane 0, even if it has chroma
    // parts inside.
    if (separatePlanes(pix.pixelformat)) {
        const auto shapes = planeShapes(pix.pixelformat, pix.width, pix.height, pix.bytesperline);
        mp.num_planes = static_cast<std::uint8_t>(shapes.size());
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            mp.plane_fmt[i].bytesperline = static_cast<std::uint32_t>(shapes[i].stride);
            mp.plane_fmt[i].sizeimage = static_cast<std::uint32_t>(shapes[i].stride * shapes[i].rows);
        }
    } else {
        mp.num_planes = 1;
        mp.plane_fmt[0].bytesperline = pix.bytesperline;
        mp.plane_fmt[0].sizeimage = pix.sizeimage;
    }
    return mp;
}

// Keeps just what a caller may ask for. Stride, image size and colour fields stay zero here; the
// result goes through adjustFormat, which ends with the layout step.
v4l2_pix_format fromMplane(const v4l2_pix_format_mplane& mp)
{
    v4l2_pix_format pix{};
    pix.width = mp.width;
    pix.height = mp.height;
    pix.pixelformat = mp.pixelformat;
    pix.field = mp.field;
    return pix;
}

} // namespace

// Negotiates in place as a driver does: an unknown fourcc becomes the first configured format and
// an unsupported size is moved to a supported one. It fails only when the node has no formats. The
// node itself is untouched, which lets VIDIOC_TRY_FMT share this with VIDIOC_S_FMT.
bool FakeV4l2Device::adjustFormat(const Node& n, v4l2_pix_format& pix) const
{
    if (n.config.formats.empty())
        return false;
    auto format = std::find_if(n.config.formats.begin(), n.config.formats.end(),
                               [&](const FakeFormat& f) { return f.fourcc == pix.pixelformat; });
    if (format == n.config.formats.end())
        format = n.config.formats.begin();
    pix.pixelformat = format->fourcc;
    // A size range wins over a size list. With neither, the requested size passes through
    // unchanged.
    if (format->sizeRange) {
        const v4l2_frmsize_stepwise& r = *format->sizeRange;
        // Clamps first, so v - lo cannot wrap, then rounds down to a step counted from lo, not
        // from zero. With lo 160 and step 16, 650 becomes 160 + 490 / 16 * 16 = 640. A step of 0
        // or 1 skips the division.
        auto fit = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
            v = std::clamp(v, lo, hi);
            return step > 1 ? lo + (v - lo) / step * step : v;
        };
        pix.width = fit(pix.width, r.min_width, r.max_width, r.step_width);
        pix.height = fit(pix.height, r.min_height, r.max_height, r.step_height);
    } else if (!format->sizes.empty()) {
        // Nearest means the smallest sum of width and height differences, taken as signed ints.
        // For 800x600, a listed 640x480 is 160 + 120 = 280 away and 1280x720 is 480 + 120 = 600
        // away, so 640x480 wins. On a tie the earlier entry is used.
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

// Fits the interval to the node's current format, so n.format must be set before the call. The
// interval stays as it is when that format is not configured or has neither a list nor a range.
void FakeV4l2Device::adjustInterval(const Node& n, v4l2_fract& interval) const
{
    auto format = std::find_if(n.config.formats.begin(), n.config.formats.end(),
                               [&](const FakeFormat& f) { return f.fourcc == n.format.pixelformat; });
    if (format == n.config.formats.end())
        return;
    const std::uint32_t wanted = fractUs(interval);
    if (!format->intervals.empty()) {
        // The differences are taken in signed long because an unsigned subtraction would wrap
        // whenever a candidate is shorter than the wanted interval. The first of two equally close
        // entries wins.
        interval = *std::min_element(format->intervals.begin(), format->intervals.end(),
                                     [&](const v4l2_fract& a, const v4l2_fract& b) {
                                         return std::abs(static_cast<long>(fractUs(a)) - static_cast<long>(wanted)) <
                                                std::abs(static_cast<long>(fractUs(b)) - static_cast<long>(wanted));
                                     });
    } else if (format->intervalRange) {
        // A range only limits the ends. An interval inside it is kept exactly as asked, without
        // rounding to the range's step.
        if (wanted < fractUs(format->intervalRange->min))
            interval = format->intervalRange->min;
        else if (wanted > fractUs(format->intervalRange->max))
            interval = format->intervalRange->max;
    }
}

// Entry point for every request. It holds mutex_ until the request is answered, so the handlers
// below run under the lock and must not take it themselves.
int FakeV4l2Device::ioctl(int fd, unsigned long request, void* arg)
{
    std::lock_guard lock(mutex_);
    auto it = handles_.find(fd);
    if (it == handles_.end())
        return fail(EBADF);
    Node& n = node(it->second.path);
    // Logged before the presence check, so the log also holds requests that are then refused with
    // ENODEV.
    n.log.push_back(request);
    // A handle opened under another generation of the node stays dead even when the node is
    // present again; the caller has to open it anew.
    if (!n.present || it->second.generation != n.generation)
        return fail(ENODEV);
    return deviceIoctl(fd, n, request, arg);
}

// Answers the requests about the device, its formats, its interval and its inputs. Controls go to
// controlIoctl and whatever is left to streamIoctl, which ends the chain with ENOTTY.
int FakeV4l2Device::deviceIoctl(int fd, Node& n, unsigned long request, void* arg)
{
    // An owner of -1 means no handle holds the stream. VIDIOC_REQBUFS makes a handle the owner,
    // and from then on other handles can read settings but not change the format, interval or
    // input.
    const bool takenByOther = n.elsewhere || (n.owner != -1 && n.owner != fd);
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = v4l2_capability{};
        copyName(cap->driver, sizeof(cap->driver), n.config.driver);
        copyName(cap->card, sizeof(cap->card), n.config.card);
        copyName(cap->bus_info, sizeof(cap->bus_info), n.config.busInfo);
        cap->version = 0x060100;
        // The V4L2_CAP_DEVICE_CAPS bit tells a caller that device_caps is filled in. Without it
        // that field stays zero and the caller has to rely on capabilities alone.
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
        // Callers count the index up from 0 until EINVAL, so the first index past the list must
        // fail for their loop to end. The wrong buffer type for this node looks like an empty
        // list.
        if (desc->type != bufType(n.config) || desc->index >= n.config.formats.size())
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
            // A range is one single entry, so any index after 0 ends the enumeration.
            if (size->index != 0)
                return fail(EINVAL);
            const auto& r = *format->sizeRange;
            // Continuous is the special case of a range with both steps equal to 1. Both types are
            // answered through the same stepwise member.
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
        // Intervals are looked up by fourcc alone; the frame size in the request has no influence
        // on the answer.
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
        if (format->type != bufType(n.config))
            return fail(EINVAL);
        if (n.config.multiPlanar)
            format->fmt.pix_mp = toMplane(n.format);
        else
            format->fmt.pix = n.format;
        return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != bufType(n.config))
            return fail(EINVAL);
        // Both APIs are negotiated on the single-planar structure, which is also what the node
        // stores. The multi-planar form exists only at the edges of the request.
        v4l2_pix_format pix = n.config.multiPlanar ? fromMplane(format->fmt.pix_mp) : format->fmt.pix;
        if (!adjustFormat(n, pix))
            return fail(EINVAL);
        if (n.config.multiPlanar)
            format->fmt.pix_mp = toMplane(pix);
        else
            format->fmt.pix = pix;
        // VIDIOC_TRY_FMT ends after reporting the adjusted format. For VIDIOC_S_FMT the caller's
        // structure has already been rewritten when EBUSY is returned, while the node keeps its
        // old format.
        if (request == VIDIOC_S_FMT) {
            // Buffers are sized from n.format when they are allocated, so the format is locked
            // while any exist, even for their owner. A VIDIOC_REQBUFS with count 0 has to come
            // first.
            if (takenByOther || !n.buffers.empty())
                return fail(EBUSY);
            n.format = pix;
            // The new format can offer other intervals, so the current one is fitted again, after
            // n.format has changed.
            adjustInterval(n, n.interval);
        }
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(arg);
        if (!n.config.supportsParm)
            return fail(ENOTTY);
        if (parm->type != bufType(n.config))
            return fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
            if (takenByOther)
                return fail(EBUSY);
            v4l2_fract wanted = parm->parm.capture.timeperframe;
            // A zero numerator or denominator is no usable interval; the request then succeeds and
            // leaves the current one in force.
            if (wanted.numerator && wanted.denominator) {
                adjustInterval(n, wanted);
                n.interval = wanted;
            }
        }
        // Get and set share this reply. A setter therefore reads back the interval it really got,
        // which can differ from the one it asked for.
        parm->parm.capture = v4l2_captureparm{};
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = n.interval;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        auto* input = static_cast<v4l2_input*>(arg);
        if (input->index >= n.config.inputs.size())
            return fail(EINVAL);
        // Saved first because clearing the structure also wipes the index the caller passed in.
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
        // The owner may switch inputs with buffers allocated, but not while streaming.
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
        // Walks the controls by id: the answer is the smallest id above the given one, so the
        // configured order does not matter. With ids 5, 3 and 9, asking after 3 finds 5, then 9,
        // then nothing, and that EINVAL ends the walk.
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
        // An empty entry is a hole in the menu: its index fails, yet later ones may still be
        // valid. Callers therefore have to try the whole range from minimum to maximum instead of
        // stopping at the first EINVAL.
        if (!control || !isMenu(control->query.type) || item->index >= control->menu.size() ||
            control->menu[item->index].empty() || static_cast<std::int32_t>(item->index) < control->query.minimum ||
            static_cast<std::int32_t>(item->index) > control->query.maximum)
            return fail(EINVAL);
        // Integer menus are configured as text too. std::stoll throws when no number can be read,
        // so each such entry must start with one.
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
        // A value out of range is refused with ERANGE and not clamped, and the stored value stays
        // as it was.
        if (value->value < control->query.minimum || value->value > control->query.maximum)
            return fail(ERANGE);
        n.values[value->id] = value->value;
        // Called after the value is stored and with mutex_ still held by ioctl.
        if (n.config.onControlSet)
            n.config.onControlSet(value->id, value->value);
        return 0;
    }
    default: return fail(ENOTTY);
    }
}

// A buffer's description for the caller: single-planar as it is, multi-planar with its
// planes written into the caller's plane array.
void FakeV4l2Device::describe(const Buffer& buffer, v4l2_buffer& out)
{
    if (buffer.planeStarts.empty()) {
        out = buffer.info;
        return;
    }
    // The plane pointer shares a union with the buffer offset, so copying the stored info
    // overwrites it; it is saved and put back. The length then changes meaning from bytes to
    // number of planes. Callers must first check that the array exists and is long enough.
    v4l2_plane* planes = out.m.planes;
    out = buffer.info;
    out.m.planes = planes;
    out.length = static_cast<std::uint32_t>(buffer.planeStarts.size());
    for (std::size_t p = 0; p < buffer.planeStarts.size(); ++p) {
        planes[p] = v4l2_plane{};
        planes[p].length = static_cast<std::uint32_t>(buffer.planeLengths[p]);
        // Gives each plane its own offset to map: plane 1 of buffer 2 gets 2 * kOffsetStep +
        // kPlaneOffsetStep.
        planes[p].m.mem_offset = buffer.info.m.offset + static_cast<std::uint32_t>(p) * kPlaneOffsetStep;
        planes[p].bytesused = buffer.planeUsed[p];
    }
}

// Handles the buffer cycle: VIDIOC_REQBUFS allocates and takes ownership, VIDIOC_QBUF puts an
// index into n.queued, and VIDIOC_DQBUF hands out the front of n.done. withDevice is true from
// queueing until dequeueing or VIDIOC_STREAMOFF.
int FakeV4l2Device::streamIoctl(int fd, Node& n, unsigned long request, void* arg)
{
    const bool takenByOther = n.elsewhere || (n.owner != -1 && n.owner != fd);
    const std::string& path = handles_.at(fd).path;
    switch (request) {
    case VIDIOC_REQBUFS: {
        auto* request_ = static_cast<v4l2_requestbuffers*>(arg);
        if (request_->type != bufType(n.config) || request_->memory != V4L2_MEMORY_MMAP)
            return fail(EINVAL);
        if (takenByOther || n.streaming)
            return fail(EBUSY);
        // The queue holds one reference to each block. A higher count means something else, such
        // as a mapping, still uses it, so the buffers cannot be replaced yet.
        const bool mapped = std::any_of(n.buffers.begin(), n.buffers.end(),
                                        [](const Buffer& b) { return b.memory.use_count() > 1; });
        if (mapped)
            return fail(EBUSY);
        // Old buffers go before the count is looked at, which makes a count of 0 a plain release
        // that takes no ownership.
        releaseStream(n);
        if (request_->count == 0)
            return 0;
        n.requested = request_->count;
        // A driver may grant fewer buffers than asked. With a maximum of 4, a request for 8 keeps
        // 8 in n.requested and returns 4 in count, which the caller must read back.
        const std::uint32_t granted = std::min(request_->count, n.config.maxBuffers);
        for (std::uint32_t i = 0; i < granted; ++i) {
            Buffer buffer;
            buffer.memory = std::make_shared<std::vector<std::uint8_t>>(n.format.sizeimage);
            buffer.info.index = i;
            buffer.info.type = bufType(n.config);
            buffer.info.memory = V4L2_MEMORY_MMAP;
            buffer.info.length = n.format.sizeimage;
            buffer.info.m.offset = i * kOffsetStep;
            const v4l2_pix_format_mplane mp = toMplane(n.format);
            std::size_t start = 0;
            // All planes are slices of the one block: sizes of 307200 and 153600 give starts of 0
            // and 307200. On a single-planar node the loop never runs, and describe recognises
            // such buffers by their empty planeStarts.
            for (std::uint8_t p = 0; n.config.multiPlanar && p < mp.num_planes; ++p) {
                const std::size_t length = separatePlanes(n.format.pixelformat) ? mp.plane_fmt[p].sizeimage : n.format.sizeimage;
                buffer.planeStarts.push_back(start);
                buffer.planeLengths.push_back(length);
                buffer.planeUsed.push_back(0);
                start += length;
            }
            n.buffers.push_back(buffer);
        }
        n.owner = fd;
        request_->count = granted;
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (n.owner != fd || buffer->type != bufType(n.config) || buffer->index >= n.buffers.size())
            return fail(EINVAL);
        const Buffer& found = n.buffers[buffer->index];
        // Checked before describe runs, since that writes one entry per plane into the caller's
        // array.
        if (n.config.multiPlanar && (!buffer->m.planes || buffer->length < found.planeStarts.size()))
            return fail(EINVAL);
        if (request == VIDIOC_QUERYBUF) {
            describe(found, *buffer);
            buffer->flags = found.withDevice ? V4L2_BUF_FLAG_QUEUED : 0u;
            return 0;
        }
        // A fault due after the last frame strikes here, between giving out that frame
        // and getting its buffer back, as an unplug during a capture would.
        pump(path, n);
        // Looked at again because the pump may have just removed the device or set an error; the
        // buffer is then not queued.
        if (!n.present)
            return fail(ENODEV);
        if (n.streamError)
            return fail(n.streamError);
        Buffer& own = n.buffers[buffer->index];
        // A buffer already queued, or filled and not yet dequeued, cannot be queued twice.
        if (own.withDevice)
            return fail(EINVAL);
        own.withDevice = true;
        n.queued.push_back(buffer->index);
        // Pumped a second time now that this buffer is in the queue and can be used.
        pump(path, n);
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (n.owner != fd)
            return fail(EINVAL);
        // Comes before the streaming check, so a broken stream reports its own error and not
        // EINVAL, even when it is no longer streaming.
        if (n.streamError)
            return fail(n.streamError);
        if (!n.streaming)
            return fail(EINVAL);
        pump(path, n);
        if (!n.present)
            return fail(ENODEV); // the script unplugged it
        if (n.streamError)
            return fail(n.streamError);
        // Never waits: with no finished buffer the caller gets EAGAIN at once and has to try
        // again.
        if (n.done.empty())
            return fail(EAGAIN);
        // Tested before the index is popped, so a call with too small a plane array loses no
        // frame.
        if (n.config.multiPlanar && (!buffer->m.planes || buffer->length < n.buffers[n.done.front()].planeStarts.size()))
            return fail(EINVAL);
        const std::uint32_t index = n.done.front();
        n.done.pop_front();
        n.buffers[index].withDevice = false;
        describe(n.buffers[index], *buffer);
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int*>(arg) != static_cast<int>(bufType(n.config)) || n.owner != fd)
            return fail(EINVAL);
        if (request == VIDIOC_STREAMON) {
            if (n.buffers.empty())
                return fail(EINVAL);
            n.streaming = true;
            // The first generated frame is due one full period after the start, not immediately.
            if (n.generator)
                n.nextDueUs = capwindow::steadyNowUs() + n.periodUs;
            pump(path, n);
        } else {
            // Stopping takes back every buffer and drops finished frames nobody dequeued. The
            // buffers and their owner remain, so streaming again needs only new VIDIOC_QBUF calls,
            // while a format change still needs the buffers released.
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

} // namespace fakev4l2
