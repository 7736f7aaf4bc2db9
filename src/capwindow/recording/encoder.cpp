/*
 * Picks and builds the encoder for a recording and completes the stream headers that the AVI
 * writer needs. createEncoder checks the picture size, then chooses between decoding H.264 first,
 * drawing a timestamp first, or encoding the input directly. The codec's own factory reports
 * through setup and error, and the common header fields are filled in only once an encoder exists.
 */
#include "capwindow/recording/encoder.h"

namespace capwindow {

std::uint8_t* ByteBuffer::reserve(std::size_t bytes)
{
    if (bytes > capacity_) {
        // The capacity changes only after the allocation succeeds, so it still matches the old
        // block if new throws.
        data_.reset(new std::uint8_t[bytes]); // default-initialised: pages stay untouched until written
        capacity_ = bytes;
    }
    return data_.get();
}

void describeMjpegStream(const VideoFormat& input, EncoderSetup* setup)
{
    setup->stream.handler = fourcc("MJPG");
    setup->stream.compression = fourcc("MJPG");
    setup->stream.bitCount = 24;
    // createEncoder admits sides up to 32767, so the product is at most 3221028867 and fits in 32
    // bits.
    setup->stream.sizeImage = static_cast<std::uint32_t>(input.width) * static_cast<std::uint32_t>(input.height) * 3;
    setup->stream.compressedChunks = true;
    setup->frameParallel = true;
}

namespace {

std::unique_ptr<Encoder> createForCodec(const CompressionSettings& settings, const VideoFormat& input,
                                        std::uint32_t microSecPerFrame, EncoderSetup* setup, Error* error)
{
    switch (settings.codec) {
    case Codec::Uncompressed: return createUncompressedEncoder(input, setup, error);
    case Codec::Mjpeg: return createMjpegEncoder(input, settings.quality, setup, error);
    case Codec::MjpegCopy: return createMjpegCopyEncoder(input, setup, error);
    case Codec::H264Copy: return createH264CopyEncoder(input, setup, error);
    case Codec::Ffv1:
    case Codec::Mpeg4:
    case Codec::H264: return createLibavEncoder(settings.codec, settings, input, microSecPerFrame, setup, error);
    }
    return nullptr;
}

} // namespace

std::unique_ptr<Encoder> createEncoder(const CompressionSettings& settings, const VideoFormat& input,
                                       std::uint32_t microSecPerFrame, EncoderSetup* setup, Error* error)
{
    if (input.width <= 0 || input.height <= 0 || input.width > 32767 || input.height > 32767) {
        if (error)
            *error = {.text = "unsupported picture size"};
        return nullptr;
    }
    std::unique_ptr<Encoder> encoder;
    const bool copies = copiesFrames(settings.codec);
    // Tested before the timestamp, so an H.264 source that is not copied goes this way even when a
    // timestamp is asked for; the settings are passed on whole.
    if (input.format == PixelFormat::H264 && !copies) {
        encoder = createH264DecodingEncoder(settings, input, microSecPerFrame, setup, error);
    } else if (settings.timestamp && !copies) {
        // The inner encoder is made for the drawn format, not the input's, because it receives
        // frames after the drawing.
        const VideoFormat drawn = timestampDrawnFormat(input);
        encoder = withTimestamp(createForCodec(settings, drawn, microSecPerFrame, setup, error), drawn,
                                settings.timestampCorner);
    } else {
        encoder = createForCodec(settings, input, microSecPerFrame, setup, error);
    }
    if (encoder) {
        // Set after the factory has run, so these values replace whatever it put there.
        setup->stream.width = input.width;
        setup->stream.height = input.height;
        setup->stream.microSecPerFrame = microSecPerFrame;
    }
    return encoder;
}

} // namespace capwindow
