#include "capwindow/drivers/pipewire_driver.h"

#include "capwindow/drivers/pipewire_buffer.h"
#include "capwindow/drivers/pipewire_formats.h"
#include "capwindow/drivers/pipewire_scan.h"
#include "capwindow/drivers/v4l2_formats.h"
#include "capwindow/media/background_listing.h"
#include "capwindow/media/log.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <span>

namespace capwindow {
namespace {

constexpr long kSilenceCheckNs = 200000000;
// A stream on its way (found, linked by the session manager, its format and buffers agreed)
// is not yet silent: on a busy machine that took more than a second. It has this long to
// start streaming; from then on, its frames are counted against the silence limit.
constexpr std::int64_t kStreamStartUs = 5000000;
constexpr std::int64_t kReconnectEveryUs = 1000000;

// The V4L2 layout of our own formats, which the unpacker copies out of padded rows and planes.
std::uint32_t fourccOf(PixelFormat format)
{
    switch (format) {
    case PixelFormat::YUYV: return V4L2_PIX_FMT_YUYV;
    case PixelFormat::NV12: return V4L2_PIX_FMT_NV12;
    case PixelFormat::YU12: return V4L2_PIX_FMT_YUV420;
    case PixelFormat::RGB24: return V4L2_PIX_FMT_RGB24;
    case PixelFormat::BGR24: return V4L2_PIX_FMT_BGR24;
    case PixelFormat::MJPEG:
    case PixelFormat::H264: break;
    }
    return 0;
}

class PipeWireDriver final : public Driver {
public:
    PipeWireDriver(std::string nodeName, std::string description, PipeWireLister lister)
        : nodeName_(std::move(nodeName)), description_(std::move(description)), lister_(std::move(lister))
    {
    }
    ~PipeWireDriver() override { close(); }

    std::string name() const override { return description_ + " (PipeWire)"; }

    bool open() override
    {
        if (open_)
            return true;
        // What the server listed last when it does not answer now (stopped, hung): the camera
        // opens, and its stream comes when the server answers again.
        PipeWireScan scan = lister_();
        auto camera = std::find_if(scan.cameras.begin(), scan.cameras.end(),
                                   [this](const PipeWireCamera& c) { return c.nodeName == nodeName_; });
        if (camera == scan.cameras.end() || camera->formats.empty())
            return false;
        formats_ = std::move(camera->formats);
        if (!formatKnown_) {
            const FormatOption& first = formats_.front();
            format_ = {first.format, first.width, first.height,
                       first.frameIntervalsUs.empty() ? 33333u : first.frameIntervalsUs.front()};
            formatKnown_ = true;
        }
        open_ = true;
        return true;
    }

    void close() override
    {
        stop();
        open_ = false;
    }

    bool isOpen() const override { return open_; }
    std::vector<FormatOption> formats() const override { return formats_; }
    VideoFormat format() const override { return format_; }

    bool setFormat(const VideoFormat& wanted) override
    {
        auto option = std::find_if(formats_.begin(), formats_.end(), [&](const FormatOption& o) {
            return o.format == wanted.format && o.width == wanted.width && o.height == wanted.height;
        });
        if (option == formats_.end())
            return false;
        VideoFormat chosen = wanted;
        if (!option->frameIntervalsUs.empty()) {
            chosen.frameIntervalUs = *std::min_element(option->frameIntervalsUs.begin(), option->frameIntervalsUs.end(),
                                                       [&](std::uint32_t a, std::uint32_t b) {
                                                           return std::llabs(std::int64_t(a) - wanted.frameIntervalUs) <
                                                                  std::llabs(std::int64_t(b) - wanted.frameIntervalUs);
                                                       });
        }
        format_ = chosen;
        return true;
    }

    bool start(DriverCallbacks callbacks, int buffers) override
    {
        if (!open_ || loop_)
            return isStreaming();
        callbacks_ = std::move(callbacks);
        buffers_ = std::clamp(buffers, 2, 16);
        sequence_ = 0;
        lost_ = false;
        nodeId_ = SPA_ID_INVALID;
        initPipeWire();
        loop_ = pw_thread_loop_new("pipewire-camera", nullptr);
        if (!loop_)
            return false;
        context_ = newPipeWireContext(pw_thread_loop_get_loop(loop_), nullptr);
        if (!context_ || pw_thread_loop_start(loop_) < 0) {
            teardown();
            return false;
        }
        pw_thread_loop_lock(loop_);
        lastFrameUs_ = steadyNowUs();
        silenceTimer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireDriver::onSilenceCheck, this);
        timespec every{0, kSilenceCheckNs};
        pw_loop_update_timer(pw_thread_loop_get_loop(loop_), silenceTimer_, &every, &every, false);
        // Nothing is waited for here: the node is streamed from when the server lists it, on the
        // loop's thread, and a node or server that does not come is reported lost by the timer.
        const bool connected = connectCore();
        pw_thread_loop_unlock(loop_);
        if (!connected) {
            qCWarning(lcDevice).noquote() << "PipeWire camera: no connection to the server for" << QString::fromStdString(nodeName_);
            teardown();
            return false;
        }
        return true;
    }

    void stop() override { teardown(); }

    bool isStreaming() const override { return loop_ != nullptr; }

private:
    // --- on PipeWire's thread (with the loop's lock held) ---------------------------------
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                         const spa_dict* props)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        const char* name = props ? spa_dict_lookup(props, PW_KEY_NODE_NAME) : nullptr;
        // A second node of the same name while ours streams is left alone.
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !name || self->nodeName_ != name || self->stream_)
            return;
        self->nodeId_ = id;
        self->headerSequence_ = HeaderSequence::Unknown;
        if (self->lost_.load())
            qCInfo(lcDevice).noquote() << "PipeWire camera back:" << QString::fromStdString(self->nodeName_);
        self->connectStream();
    }

    // A node that stays but sends nothing (a stalled camera or program) is lost as an unplugged
    // camera is; its next frame ends the loss. So is a node that does not come (not listed, or
    // a server that does not answer), or a stream that does not start. A server that went away
    // is looked for again.
    static void onSilenceCheck(void* data, std::uint64_t)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        if (self->serverGone_) {
            self->reconnectToServer();
            return;
        }
        const std::int64_t silenceLimit = silenceLimitUs(self->streamFormat_.frameIntervalUs);
        const bool starting = self->stream_ && !self->streamStarted_;
        const std::int64_t limit = starting ? std::max(kStreamStartUs, silenceLimit) : silenceLimit;
        const std::int64_t silent = steadyNowUs() - self->lastFrameUs_.load();
        if (silent <= limit)
            return;
        if (starting)
            self->reportLost("the PipeWire camera has not begun to stream in " + std::to_string(silent / 1000) + " ms");
        else if (self->stream_)
            self->reportLost("no frame from the PipeWire camera for " + std::to_string(silent / 1000) + " ms");
        else
            self->reportLost("the PipeWire camera has not come for " + std::to_string(silent / 1000) + " ms");
    }

    static void onGlobalRemove(void* data, std::uint32_t id)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        if (id != self->nodeId_)
            return;
        self->nodeId_ = SPA_ID_INVALID;
        self->destroyStream();
        self->reportLost("the PipeWire camera node went away");
    }

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        if (id != PW_ID_CORE || res != -EPIPE)
            return;
        // The server itself went away; nothing comes back on this connection, so a new one is
        // tried now and then (the session may start the server again).
        self->destroyStream();
        self->serverGone_ = true;
        self->lastConnectTryUs_ = steadyNowUs();
        self->reportLost(std::string("the PipeWire server went away: ") + (message ? message : ""));
    }

    static void onStreamState(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        // Once a stream has streamed, a pause (a server that stopped answering, a graph
        // that no longer runs) is silence like any other, not a start.
        if (state == PW_STREAM_STATE_STREAMING && !self->streamStarted_) {
            self->lastFrameUs_ = steadyNowUs(); // its silence counts from here
            self->streamStarted_ = true;
        }
        if (state == PW_STREAM_STATE_ERROR)
            self->reportLost(std::string("the PipeWire stream failed: ") + (error ? error : ""));
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        const std::optional<VideoFormat> negotiated = parsePipeWireFormat(param);
        if (!negotiated)
            return;
        self->streamFormat_ = *negotiated;
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[2];
        const int types = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(self->buffers_, 2, 16),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(types)));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(self->stream_, params, 2);
    }

    // On the thread loop, as every other event: the frame goes on to the preview and the
    // recorder through their locks, may need a new pool buffer and may log, none of which
    // belongs on PipeWire's real-time data thread. That thread still takes each buffer off the
    // graph as it comes and keeps it queued for us, so a late turn of this loop delays a frame
    // and does not lose it.
    static void onProcess(void* data)
    {
        auto* self = static_cast<PipeWireDriver*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            MutableFramePtr frame = self->copyFrame(*buffer->buffer);
            pw_stream_queue_buffer(self->stream_, buffer);
            if (!frame) {
                ++self->corrupt_;
                continue;
            }
            self->lastFrameUs_ = steadyNowUs();
            // A frame proves the stream has started, whatever its state says yet.
            self->streamStarted_ = true;
            if (self->lost_.exchange(false) && self->callbacks_.onRestored)
                self->callbacks_.onRestored();
            if (self->callbacks_.onFrame)
                self->callbacks_.onFrame(std::move(frame));
        }
    }

    MutableFramePtr copyFrame(const spa_buffer& buffer)
    {
        const VideoFormat format = streamFormat_;
        MutableFramePtr frame;
        if (format.format == PixelFormat::MJPEG) {
            PipeWireImage image;
            if (!pipeWireImage(buffer, 1, image) || image.planes[0].bytes == 0)
                return nullptr;
            frame = pool_.acquire(image.planes[0].bytes);
            std::memcpy(frame->data.data(), image.planes[0].data, image.planes[0].bytes);
            frame->size = image.planes[0].bytes;
        } else {
            // Rows as the node padded them, planes where its chunks put them: copied tightly.
            const int planes = format.format == PixelFormat::NV12 ? 2 : format.format == PixelFormat::YU12 ? 3 : 1;
            PipeWireImage image;
            if (!pipeWireImage(buffer, planes, image))
                return nullptr;
            const std::size_t bytes = frameBytes(format.format, format.width, format.height);
            frame = pool_.acquire(bytes);
            const DeviceImage layout{fourccOf(format.format), format.width, format.height, false};
            if (!unpacker_.unpack(layout, std::span<const DevicePlane>(image.planes.data(), image.count),
                                  frame->data.data()))
                return nullptr; // short, or planes laid out in a way we do not take
            frame->size = bytes;
        }
        frame->format = format.format;
        frame->width = format.width;
        frame->height = format.height;
        frame->stride = tightStride(format.format, format.width);
        frame->sequence = sequence_++;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        frame->timestampUs = timestampOf(header);
        if (header && trustHeaderSequence(header->seq))
            frame->deviceSequence = header->seq;
        return frame;
    }

    // A node that leaves the header's number unset (always 0) would put every frame into one
    // slot: once a frame's number does not follow the one before, the numbers are left out for
    // the rest of the stream and the frames' times place them.
    bool trustHeaderSequence(std::uint64_t sequence)
    {
        switch (headerSequence_) {
        case HeaderSequence::Unknown:
            headerSequence_ = HeaderSequence::First;
            break;
        case HeaderSequence::First:
        case HeaderSequence::Growing:
            headerSequence_ = sequence > lastHeaderSequence_ ? HeaderSequence::Growing : HeaderSequence::Unusable;
            break;
        case HeaderSequence::Unusable:
            break;
        }
        lastHeaderSequence_ = sequence;
        return headerSequence_ != HeaderSequence::Unusable;
    }

    // The node's own time of the buffer (CLOCK_MONOTONIC, the steady clock's base), or now.
    static std::int64_t timestampOf(const spa_meta_header* header)
    {
        const std::int64_t now = steadyNowUs();
        if (!header || header->pts <= 0)
            return now;
        const std::int64_t stamp = header->pts / 1000;
        return believedDeviceStampUs(stamp, now);
    }

    bool connectCore()
    {
        core_ = connectPipeWire(context_);
        if (!core_)
            return false;
        pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);
        return true;
    }

    void disconnectCore()
    {
        if (registry_) {
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
            registry_ = nullptr;
        }
        if (core_) {
            spa_hook_remove(&coreListener_);
            pw_core_disconnect(core_);
            core_ = nullptr;
        }
    }

    // From the loop's timer, never from the dead connection's own callbacks. The camera's node,
    // when the new server lists it, reconnects the stream as a returning node does.
    void reconnectToServer()
    {
        const std::int64_t now = steadyNowUs();
        if (now - lastConnectTryUs_ < kReconnectEveryUs)
            return;
        lastConnectTryUs_ = now;
        destroyStream();
        disconnectCore();
        nodeId_ = SPA_ID_INVALID;
        if (!connectCore())
            return;
        serverGone_ = false;
        qCInfo(lcDevice).noquote() << "PipeWire server back; looking for" << QString::fromStdString(nodeName_);
    }

    void connectStream()
    {
        destroyStream();
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT,
                                                 nodeName_.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
        stream_ = pw_stream_new(core_, "recorder-camera", props);
        if (!stream_)
            return;
        pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[1] = {buildPipeWireFormat(builder, format_)};
        streamFormat_ = format_;
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0)
            destroyStream();
    }

    void destroyStream()
    {
        streamStarted_ = false;
        if (!stream_)
            return;
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }

    void reportLost(const std::string& reason)
    {
        if (lost_.exchange(true))
            return;
        if (callbacks_.onLost)
            callbacks_.onLost(reason);
    }

    // --- controlling thread ---------------------------------------------------------------
    void teardown()
    {
        if (!loop_)
            return;
        pw_thread_loop_lock(loop_);
        if (silenceTimer_) {
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), silenceTimer_);
            silenceTimer_ = nullptr;
        }
        destroyStream();
        disconnectCore();
        serverGone_ = false;
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_); // joins the thread: no callback runs after this
        if (context_)
            pw_context_destroy(context_);
        context_ = nullptr;
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }

    static const pw_core_events kCoreEvents;
    static const pw_registry_events kRegistryEvents;
    static const pw_stream_events kStreamEvents;

    const std::string nodeName_;
    const std::string description_;
    const PipeWireLister lister_;
    bool open_ = false;
    bool formatKnown_ = false;
    std::vector<FormatOption> formats_;
    VideoFormat format_;

    DriverCallbacks callbacks_;
    int buffers_ = 4;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{}, registryListener_{}, streamListener_{};
    std::uint32_t nodeId_ = SPA_ID_INVALID;
    bool serverGone_ = false;         // loop thread
    bool streamStarted_ = false;      // loop thread: this stream has streamed (state or a frame)
    std::int64_t lastConnectTryUs_ = 0; // loop thread
    std::atomic<bool> lost_{false};
    std::atomic<std::int64_t> lastFrameUs_{0};
    spa_source* silenceTimer_ = nullptr;
    VideoFormat streamFormat_; // what the stream negotiated (loop thread)
    std::uint64_t sequence_ = 0;
    enum class HeaderSequence { Unknown, First, Growing, Unusable };
    HeaderSequence headerSequence_ = HeaderSequence::Unknown; // loop thread, reset on (re)connect
    std::uint64_t lastHeaderSequence_ = 0;
    std::atomic<std::uint64_t> corrupt_{0};
    FramePool pool_;
    V4l2FrameUnpacker unpacker_; // loop thread

public:
    std::uint64_t corruptFrames() const override { return corrupt_; }
};

const pw_core_events PipeWireDriver::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireDriver::onCoreError;
    return events;
}();

const pw_registry_events PipeWireDriver::kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = &PipeWireDriver::onGlobal;
    events.global_remove = &PipeWireDriver::onGlobalRemove;
    return events;
}();

const pw_stream_events PipeWireDriver::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireDriver::onStreamState;
    events.param_changed = &PipeWireDriver::onParamChanged;
    events.process = &PipeWireDriver::onProcess;
    return events;
}();

} // namespace

std::unique_ptr<Driver> makePipeWireDriver(std::string nodeName, std::string description, PipeWireLister lister)
{
    if (!lister) {
        auto listing = std::make_shared<BackgroundListing<PipeWireScan>>([] { return scanPipeWire(); }, kPipeWireListingWait);
        lister = [listing] { return listing->current(); };
    }
    return std::make_unique<PipeWireDriver>(std::move(nodeName), std::move(description), std::move(lister));
}

} // namespace capwindow
