// A camera node of the tests' own on a PipeWire server: a Video/Source pw_stream that drives
// itself at the rate the consumer asks (1 to 60 frames per second, 30 when it does not) and draws each frame's number as the sequence strip (BGR,
// 320x240 or 640x480 as the consumer asks). The number is also the buffer's header sequence,
// and the header's time is the monotonic time the frame was made.
//
//   pipewire_test_camera NODE_NAME DESCRIPTION [FIRST_NUMBER [numbered|zero-sequence [PICTURES]]]
// zero-sequence leaves the header's number at 0, as some nodes do. PICTURES:
// - bgr (the default): as above.
// - yuyv-1080p: YUY2 at 1920x1080 instead, as a USB camera sends it, each frame one grey that
//   follows the number (no strip: the benchmark of the PipeWire path counts frames by the header).
// - nv12-padded, i420-padded: NV12 or I420 in one data block, every row padded (zeros) past
//   the picture; nv12-planes, i420-planes: one data block per plane, each plane starting past
//   a zeroed offset and its rows padded, as cameras behind libcamera send them. The strip is
//   drawn in the luma (16 and 235) on a luma of kBodyLuma; every chroma sample is kBodyU, kBodyV.
// Prints "streaming" once a consumer has taken a format; ends on SIGTERM or SIGINT.
#include "capwindow/media/sequence_strip.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kBodyLuma = 100, kBodyU = 84, kBodyV = 200;
constexpr int kRowPadding = 64;     // bytes past each luma row (half past each I420 chroma row)
constexpr std::uint32_t kPlaneOffset = 128; // where each plane starts in its own data block

enum class Pictures { Bgr, Yuyv1080p, Nv12Padded, I420Padded, Nv12Planes, I420Planes };

struct Camera {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    spa_hook listener{};
    std::uint64_t number = 0;
    int width = 320, height = 240;
    long intervalNs = 33333333;
    bool announced = false;
    bool zeroSequence = false;
    Pictures pictures = Pictures::Bgr;
    bool yuyv = false;
};

int bytesPerPixel(const Camera& camera) { return camera.yuyv ? 2 : 3; }

bool planar(Pictures p) { return p != Pictures::Bgr && p != Pictures::Yuyv1080p; }
bool nv12(Pictures p) { return p == Pictures::Nv12Padded || p == Pictures::Nv12Planes; }
bool onePerPlane(Pictures p) { return p == Pictures::Nv12Planes || p == Pictures::I420Planes; }

// A 4:2:0 picture's planes: {rows, bytes of picture per row, stride} each.
struct PlaneShape {
    int rows, rowBytes, stride;
};
std::vector<PlaneShape> planeShapes(const Camera& camera)
{
    const int w = camera.width, h = camera.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int lumaStride = w + kRowPadding;
    if (nv12(camera.pictures))
        return {{h, w, lumaStride}, {ch, 2 * cw, lumaStride}};
    const int chromaStride = onePerPlane(camera.pictures) ? cw + kRowPadding / 2 : lumaStride / 2;
    return {{h, w, lumaStride}, {ch, cw, chromaStride}, {ch, cw, chromaStride}};
}

// Bytes of each data block the node asks for.
int blockBytes(const Camera& camera)
{
    if (!planar(camera.pictures))
        return camera.width * camera.height * bytesPerPixel(camera);
    int total = 0, largest = 0;
    for (const PlaneShape& p : planeShapes(camera)) {
        total += p.rows * p.stride;
        largest = std::max(largest, p.rows * p.stride);
    }
    return onePerPlane(camera.pictures) ? int(kPlaneOffset) + largest : total;
}

void drawLumaStrip(std::uint8_t* luma, int width, int height, int stride, std::uint32_t number)
{
    for (int y = 0; y < capwindow::sequenceStripRows(height); ++y) {
        for (int cell = 0; cell < 32; ++cell) {
            const capwindow::StripCell c = capwindow::sequenceStripCell(cell, width);
            const std::uint8_t value = (number >> (31 - cell)) & 1 ? 235 : 16;
            std::memset(luma + std::size_t(y) * stride + c.x0, value, std::size_t(c.x1 - c.x0));
        }
    }
}

// Fills a planar picture: padding and offsets zero, the luma and chroma as the header says.
void fillPlanar(Camera& camera, spa_buffer* spa)
{
    const std::vector<PlaneShape> shapes = planeShapes(camera);
    const bool split = onePerPlane(camera.pictures);
    if (split && spa->n_datas < shapes.size())
        return;
    std::uint8_t* at = nullptr;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        spa_data& block = spa->datas[split ? i : 0];
        if (!block.data || block.maxsize < std::uint32_t(blockBytes(camera)))
            return;
        if (split || i == 0) {
            std::memset(block.data, 0, block.maxsize);
            at = static_cast<std::uint8_t*>(block.data) + (split ? kPlaneOffset : 0);
        }
        const PlaneShape& p = shapes[i];
        for (int row = 0; row < p.rows; ++row) {
            std::uint8_t* line = at + std::size_t(row) * p.stride;
            if (i == 0) {
                std::memset(line, kBodyLuma, std::size_t(p.rowBytes));
            } else if (nv12(camera.pictures)) {
                for (int x = 0; x + 1 < p.rowBytes; x += 2) {
                    line[x] = kBodyU;
                    line[x + 1] = kBodyV;
                }
            } else {
                std::memset(line, i == 1 ? kBodyU : kBodyV, std::size_t(p.rowBytes));
            }
        }
        if (i == 0)
            drawLumaStrip(at, camera.width, camera.height, p.stride, std::uint32_t(camera.number));
        if (split || i + 1 == shapes.size()) {
            block.chunk->offset = split ? kPlaneOffset : 0;
            block.chunk->stride = shapes[split ? i : 0].stride;
            block.chunk->size = split ? std::uint32_t(p.rows * p.stride) : std::uint32_t(blockBytes(camera));
        }
        at += std::size_t(p.rows) * p.stride;
    }
}

void onProcess(void* data)
{
    auto* camera = static_cast<Camera*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(camera->stream);
    if (!buffer)
        return;
    spa_buffer* spa = buffer->buffer;
    if (planar(camera->pictures))
        fillPlanar(*camera, spa);
    auto* pixels = static_cast<std::uint8_t*>(spa->datas[0].data);
    const int stride = camera->width * bytesPerPixel(*camera);
    const std::size_t size = std::size_t(stride) * camera->height;
    if (!planar(camera->pictures) && pixels && spa->datas[0].maxsize >= size) {
        for (int y = 0; y < camera->height; ++y)
            std::memset(pixels + std::size_t(y) * stride, 64 + int(camera->number % 128), std::size_t(stride));
        if (!camera->yuyv)
            capwindow::encodeSequenceStrip(pixels, camera->width, camera->height, stride, std::uint32_t(camera->number));
        spa->datas[0].chunk->offset = 0;
        spa->datas[0].chunk->stride = stride;
        spa->datas[0].chunk->size = std::uint32_t(size);
    }
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        header->pts = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
        header->flags = 0;
        header->seq = camera->zeroSequence ? 0 : camera->number;
        header->dts_offset = 0;
    }
    ++camera->number;
    pw_stream_queue_buffer(camera->stream, buffer);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param)
{
    auto* camera = static_cast<Camera*>(data);
    if (id != SPA_PARAM_Format || !param)
        return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0)
        return;
    camera->width = int(info.size.width);
    camera->height = int(info.size.height);
    if (info.framerate.num > 0 && info.framerate.denom > 0)
        camera->intervalNs = long(1000000000ll * info.framerate.denom / info.framerate.num);
    std::uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const int size = blockBytes(*camera);
    const int blocks = onePerPlane(camera->pictures) ? int(planeShapes(*camera).size()) : 1;
    const int stride = planar(camera->pictures) ? planeShapes(*camera)[0].stride : camera->width * bytesPerPixel(*camera);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
        SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(blocks), SPA_PARAM_BUFFERS_size, SPA_POD_Int(size),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(camera->stream, params, 2);
}

void onState(void* data, pw_stream_state, pw_stream_state state, const char*)
{
    auto* camera = static_cast<Camera*>(data);
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    const long period = streaming ? camera->intervalNs : 0;
    timespec interval{period / 1000000000, period % 1000000000}, first = interval;
    pw_loop_update_timer(pw_main_loop_get_loop(camera->loop), camera->timer, &first, &interval, false);
    if (streaming && !camera->announced) {
        camera->announced = true;
        std::printf("streaming\n");
        std::fflush(stdout);
    }
}

void onTimer(void* data, std::uint64_t)
{
    pw_stream_trigger_process(static_cast<Camera*>(data)->stream);
}

void onSignal(void* data, int) { pw_main_loop_quit(static_cast<Camera*>(data)->loop); }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NODE_NAME DESCRIPTION [FIRST_NUMBER]\n", argv[0]);
        return 2;
    }
    pw_init(&argc, &argv);
    Camera camera;
    camera.number = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    camera.zeroSequence = argc > 4 && std::string(argv[4]) == "zero-sequence";
    const std::string pictures = argc > 5 ? argv[5] : "bgr";
    if (pictures == "yuyv-1080p")
        camera.pictures = Pictures::Yuyv1080p;
    else if (pictures == "nv12-padded")
        camera.pictures = Pictures::Nv12Padded;
    else if (pictures == "i420-padded")
        camera.pictures = Pictures::I420Padded;
    else if (pictures == "nv12-planes")
        camera.pictures = Pictures::Nv12Planes;
    else if (pictures == "i420-planes")
        camera.pictures = Pictures::I420Planes;
    camera.yuyv = camera.pictures == Pictures::Yuyv1080p;
    camera.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(camera.loop);
    pw_loop_add_signal(loop, SIGINT, onSignal, &camera);
    pw_loop_add_signal(loop, SIGTERM, onSignal, &camera);
    camera.timer = pw_loop_add_timer(loop, onTimer, &camera);

    static pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = onProcess;
    events.param_changed = onParamChanged;
    events.state_changed = onState;
    camera.stream = pw_stream_new_simple(
        loop, "test-camera",
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                          "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, argv[1], PW_KEY_NODE_DESCRIPTION,
                          argv[2], nullptr),
        &events, &camera);

    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_rectangle small = SPA_RECTANGLE(320, 240), large = SPA_RECTANGLE(640, 480), full = SPA_RECTANGLE(1920, 1080);
    const spa_fraction rate = SPA_FRACTION(30, 1), slowest = SPA_FRACTION(1, 1), fastest = SPA_FRACTION(60, 1);
    const spa_pod* params[1];
    if (camera.yuyv)
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_YUY2), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&full),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    else
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(!planar(camera.pictures) ? SPA_VIDEO_FORMAT_BGR
                       : nv12(camera.pictures)  ? SPA_VIDEO_FORMAT_NV12
                                                : SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_ENUM_Rectangle(3, &small, &small, &large),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    pw_stream_connect(camera.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_main_loop_run(camera.loop);
    pw_stream_destroy(camera.stream);
    pw_main_loop_destroy(camera.loop);
    pw_deinit();
    return 0;
}
