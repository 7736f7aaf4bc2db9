/*
 * Asks an open V4L2 node what it offers, mostly through ioctls whose index rises until the driver
 * refuses one. Formats are walked by fourcc, then size, then interval. Duplicates are folded so
 * that an engine format and size appears once, with its fourcc at the same position in a parallel
 * list that fourccFor reads later. Controls are walked in the driver's own order, or by trying
 * known ids where that fails. Nothing is kept between calls, and a refused query shortens the
 * result or falls back on a default instead of raising an error.
 */
#include "capwindow/drivers/v4l2_enumerate.h"

#include "capwindow/drivers/v4l2_formats.h"
#include "capwindow/drivers/v4l2_text.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace capwindow {
namespace {

// Bounds on what a driver may announce, so a misbehaving one cannot keep us looping.
constexpr std::uint32_t kMaxEntries = 256;
// Menu names go into a vector of maximum + 1 entries, so this also limits what one control can
// allocate.
constexpr std::int32_t kMaxMenuItems = 256;

// Sizes for a driver that cannot enumerate them: the usual sizes it accepts unchanged.
std::vector<std::pair<int, int>> probeSizes(V4l2Io& io, int fd, std::uint32_t fourcc, v4l2_buf_type type)
{
    // A range of 1 to 16384 in steps of 1 lets the whole common table through. Its upper corner,
    // 16384x16384, is appended as the largest size and probed as well.
    v4l2_frmsize_stepwise everything{1, 1u << 14, 1, 1, 1u << 14, 1};
    std::vector<std::pair<int, int>> sizes;
    for (const auto& [w, h] : commonSizesWithin(everything)) {
        v4l2_format format = formatRequest(type, fourcc, w, h);
        if (io.ioctl(fd, VIDIOC_TRY_FMT, &format) != 0)
            continue;
        const V4l2PixFormat tried = pixFormatOf(format);
        // VIDIOC_TRY_FMT can succeed after changing the request to something the device can do, so
        // only an unchanged answer counts. Asking for 800x600 and getting 640x480 back drops
        // 800x600.
        if (tried.fourcc == fourcc && tried.width == w && tried.height == h)
            sizes.emplace_back(w, h);
    }
    return sizes;
}

std::vector<std::pair<int, int>> frameSizes(V4l2Io& io, int fd, std::uint32_t fourcc, v4l2_buf_type type)
{
    v4l2_frmsizeenum size{};
    size.index = 0;
    size.pixel_format = fourcc;
    if (io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
        return probeSizes(io, fd, fourcc, type);
    // A stepwise or continuous range is described entirely by the entry at index 0, so there is
    // nothing further to enumerate.
    if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        v4l2_frmsize_stepwise range = size.stepwise;
        if (size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS)
            range.step_width = range.step_height = 1;
        return commonSizesWithin(range);
    }
    std::vector<std::pair<int, int>> sizes;
    do {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE && size.discrete.width > 0 && size.discrete.height > 0)
            sizes.emplace_back(static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height));
        size.index++;
    } while (size.index < kMaxEntries && io.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0);
    return sizes;
}

// Gives the intervals in microseconds for one fourcc and size. An empty result means the driver
// lists none; the caller still offers the size, just without intervals.
std::vector<std::uint32_t> frameIntervals(V4l2Io& io, int fd, std::uint32_t fourcc, int width, int height)
{
    v4l2_frmivalenum interval{};
    interval.index = 0;
    interval.pixel_format = fourcc;
    interval.width = static_cast<std::uint32_t>(width);
    interval.height = static_cast<std::uint32_t>(height);
    if (io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
        return {};
    if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE)
        return commonIntervalsWithin(interval.stepwise);
    std::vector<std::uint32_t> intervals;
    do {
        const std::uint32_t us = fractToMicroseconds(interval.discrete);
        // Different fractions can round to the same microsecond, and a zero denominator converts
        // to 0, so both cases are filtered out here.
        if (us > 0 && std::find(intervals.begin(), intervals.end(), us) == intervals.end())
            intervals.push_back(us);
        interval.index++;
    } while (interval.index < kMaxEntries && io.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0);
    return intervals;
}

void addControl(V4l2Io& io, int fd, const v4l2_queryctrl& query, std::vector<ControlInfo>& controls)
{
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_READ_ONLY))
        return;
    ControlInfo info;
    switch (query.type) {
    case V4L2_CTRL_TYPE_INTEGER: info.kind = ControlInfo::Kind::Integer; break;
    case V4L2_CTRL_TYPE_BOOLEAN: info.kind = ControlInfo::Kind::Boolean; break;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: info.kind = ControlInfo::Kind::Menu; break;
    // Buttons, strings, 64-bit integers and other types have no matching kind and are left out.
    default: return;
    }
    info.id = query.id;
    info.name = fixedString(query.name, sizeof(query.name));
    info.minimum = query.minimum;
    info.maximum = query.maximum;
    info.step = query.step > 0 ? query.step : 1;
    info.defaultValue = query.default_value;
    if (info.kind == ControlInfo::Kind::Menu) {
        // Checked before the resize, because the bounds become the vector's size and its indexes.
        if (query.minimum < 0 || query.maximum < query.minimum || query.maximum >= kMaxMenuItems)
            return;
        // Items sit at their own menu index: a menu running from 1 to 3 gets four entries, with
        // entry 0 empty.
        info.menuItems.resize(static_cast<std::size_t>(query.maximum) + 1);
        for (std::int32_t index = query.minimum; index <= query.maximum; ++index) {
            v4l2_querymenu item{};
            item.id = query.id;
            item.index = static_cast<std::uint32_t>(index);
            // Menus may have holes. A refused index keeps its empty name, so the later items do
            // not shift.
            if (io.ioctl(fd, VIDIOC_QUERYMENU, &item) != 0)
                continue;
            info.menuItems[static_cast<std::size_t>(index)] =
                query.type == V4L2_CTRL_TYPE_MENU ? fixedString(item.name, sizeof(item.name)) : std::to_string(item.value);
        }
    }
    v4l2_control control{};
    control.id = query.id;
    info.value = io.ioctl(fd, VIDIOC_G_CTRL, &control) == 0 ? control.value : query.default_value;
    controls.push_back(std::move(info));
}

} // namespace

V4l2FormatList enumerateV4l2Formats(V4l2Io& io, int fd, v4l2_buf_type type)
{
    V4l2FormatList list;
    for (std::uint32_t index = 0; index < kMaxEntries; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = type;
        if (io.ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0)
            break;
        const std::uint32_t fourcc = description.pixelformat;
        const auto pixel = pixelFormatFromFourcc(fourcc);
        if (!pixel)
            continue;
        for (const auto& [w, h] : frameSizes(io, fd, fourcc, type)) {
            const auto same = std::find_if(list.options.begin(), list.options.end(), [&, w = w, h = h](const FormatOption& o) {
                return o.format == *pixel && o.width == w && o.height == h;
            });
            if (same == list.options.end()) {
                // Both lists grow together, which keeps each option and its fourcc at the same
                // index.
                list.options.push_back({*pixel, w, h, frameIntervals(io, fd, fourcc, w, h), convertedFormatName(fourcc)});
                list.fourccs.push_back(fourcc);
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(same - list.options.begin());
            // Strictly less, so on a tie the fourcc announced first stays. If UYVY (2) is followed
            // by YUYV (1) at 640x480, both mean engine format YUYV and the second takes over the
            // option. Intervals and name change with it, since they belong to the fourcc.
            if (fourccPreference(fourcc) < fourccPreference(list.fourccs[at])) {
                same->frameIntervalsUs = frameIntervals(io, fd, fourcc, w, h);
                same->cameraFormat = convertedFormatName(fourcc);
                list.fourccs[at] = fourcc;
            }
        }
    }
    return list;
}

std::uint32_t V4l2FormatList::fourccFor(const VideoFormat& format) const
{
    std::uint32_t best = 0;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].format != format.format)
            continue;
        // An engine format and size occurs once in the list, so an exact match can be returned
        // without looking further.
        if (options[i].width == format.width && options[i].height == format.height)
            return fourccs[i];
        if (best == 0 || fourccPreference(fourccs[i]) < fourccPreference(best))
            best = fourccs[i];
    }
    if (best == 0 && !fourccs.empty())
        best = fourccs.front();
    return best;
}

std::vector<InputInfo> enumerateV4l2Inputs(V4l2Io& io, int fd)
{
    std::vector<InputInfo> inputs;
    for (std::uint32_t index = 0; index < kMaxEntries; ++index) {
        v4l2_input input{};
        input.index = index;
        if (io.ioctl(fd, VIDIOC_ENUMINPUT, &input) != 0)
            break;
        inputs.push_back({static_cast<int>(index), fixedString(input.name, sizeof(input.name))});
    }
    return inputs;
}

std::vector<ControlInfo> enumerateV4l2Controls(V4l2Io& io, int fd)
{
    std::vector<ControlInfo> controls;
    v4l2_queryctrl query{};
    // Id 0 with this flag asks for the first control; the driver writes back the id it found.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool walked = false;
    for (std::uint32_t count = 0; count < 4 * kMaxEntries && io.ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0; ++count) {
        // Set even when addControl drops the control, so a driver that can walk its controls is
        // not asked again id by id.
        walked = true;
        addControl(io, fd, query, controls);
        // The answer holds a plain id. Without the flag the next query would return the same
        // control again instead of the one after it.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    if (walked)
        return controls;
    // Drivers from before NEXT_CTRL: ask for the standard and the private ids one by one.
    for (std::uint32_t id = V4L2_CID_BASE; id < V4L2_CID_LASTP1; ++id) {
        query = v4l2_queryctrl{};
        query.id = id;
        if (io.ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0)
            addControl(io, fd, query, controls);
    }
    // Private ids are taken to be consecutive, so the first refusal ends the loop, whereas gaps
    // among the standard ids above are passed over.
    for (std::uint32_t id = V4L2_CID_PRIVATE_BASE; id < V4L2_CID_PRIVATE_BASE + kMaxEntries; ++id) {
        query = v4l2_queryctrl{};
        query.id = id;
        if (io.ioctl(fd, VIDIOC_QUERYCTRL, &query) != 0)
            break;
        addControl(io, fd, query, controls);
    }
    return controls;
}

} // namespace capwindow
