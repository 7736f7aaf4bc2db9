#pragma once
// Makes the preview's pictures on a thread of its own, so that decoding and scaling a large
// frame never holds the window's thread.
//
// Threading: show() is called from one thread, the owner's (the window's); takePicture() and
// clear() from any. The worker's thread starts with the first frame shown. The worker keeps one frame waiting at most: a newer frame
// replaces one that has not been started, so a slow decode skips frames instead of falling
// behind. When a picture is ready, `ready` is called on the worker's thread; it must not
// block (the window posts a call to itself). The destructor stops the thread and joins it:
// it waits for the frame being decoded at that moment, never for more.
//
// The preview takes at most `cpuShare` of a core: after a picture that cost c of the thread's
// CPU time, the next is started no sooner than c x (1 / cpuShare - 1) later. Pictures that
// cost little (raw frames, small JPEG) come at the window's preview rate; a camera's large
// JPEG frames, whose Huffman decoding costs the same at any scale, come less often.
#include "capwindow/preview/preview_decoder.h"

#include "capwindow/media/frame.h"

#include <QImage>
#include <QSize>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace capwindow {

class PreviewWorker {
public:
    using DecoderFactory = std::function<std::unique_ptr<PreviewDecoder>(PixelFormat)>;

    // A twentieth of a core: a 4K camera's 1.4 MB JPEG frames (about 20 ms each) are shown
    // about twice a second, 1080p ones (about 5 ms) up to ten times.
    static constexpr double kDefaultCpuShare = 0.05;

    explicit PreviewWorker(std::function<void()> ready, DecoderFactory makeDecoder = makePreviewDecoder,
                           double cpuShare = kDefaultCpuShare);
    ~PreviewWorker();
    PreviewWorker(const PreviewWorker&) = delete;
    PreviewWorker& operator=(const PreviewWorker&) = delete;

    // Asks for the frame's picture in a window that shows `area` of itself.
    void show(FramePtr frame, QSize area);
    // The newest picture made since the last call, once.
    std::optional<QImage> takePicture();
    // Forgets the waiting frame and the ready picture; a picture being made is thrown away.
    void clear();

private:
    void run();
    bool decode(const Frame& frame, QSize area, QImage& picture);

    std::function<void()> ready_;
    DecoderFactory makeDecoder_;
    double cpuShare_;
    std::map<PixelFormat, std::unique_ptr<PreviewDecoder>> decoders_; // the worker's thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    FramePtr waiting_;
    QSize waitingArea_;
    std::optional<QImage> picture_;
    std::uint64_t generation_ = 0; // clear() counts up: pictures of an older one are dropped
    bool stopping_ = false;
    std::thread thread_; // the owner's thread starts and joins it
};

} // namespace capwindow
