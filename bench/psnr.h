#pragma once
// PSNR of an AVI file's decoded frames against the frames it was made from: ffmpeg decodes
// the file to BGR24 (the same decoder and conversion for every file compared), and the
// squared error is summed over all bytes of the first `frames` frames.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// sourceOf(n) gives the BGR24 bytes frame n was made from. Negative when decoding failed.
inline double psnrOfFile(const std::string& path, int w, int h, int frames,
                         const std::function<const std::uint8_t*(int)>& sourceOf)
{
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -frames:v " + std::to_string(frames) +
                                " -f rawvideo -pix_fmt bgr24 -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    const std::size_t frameBytes = static_cast<std::size_t>(w) * h * 3;
    std::vector<std::uint8_t> decoded(frameBytes);
    double squared = 0;
    std::uint64_t samples = 0;
    int n = 0;
    for (; n < frames && std::fread(decoded.data(), 1, frameBytes, pipe) == frameBytes; ++n) {
        const std::uint8_t* source = sourceOf(n);
        for (std::size_t i = 0; i < frameBytes; ++i) {
            const int d = static_cast<int>(decoded[i]) - source[i];
            squared += d * d;
        }
        samples += frameBytes;
    }
    const int rc = ::pclose(pipe);
    if (rc != 0 || n == 0)
        return -1;
    const double mse = squared / static_cast<double>(samples);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

} // namespace bench
