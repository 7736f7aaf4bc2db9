"""Reads the frame sequence numbers that the built-in test pattern draws on its frames.

The strip is the top band of each frame: rows [0, max(8, H // 8)), 32 cells side by side,
cell i spanning x in [i * W // 32, (i + 1) * W // 32). A white cell is a 1 bit, a black
cell a 0 bit, the most significant bit on the left. A cell is read as the mean luma of
its centre half (horizontally) over the centre half of the band's rows; above 128 is 1.
This is the same rule as the program's own decoder (src/capwindow/media/sequence_strip.cpp).

    from support.sequence_strip import decode_frames
    numbers = decode_frames("clip.avi")   # e.g. [0, 1, 2, 5, 6, ...]
    number = decode_image("shot.png", crop=(x, y, 320, 240))

A frame whose strip cannot be read (a cell neither clearly dark nor clearly light) gives
None in the list, so a damaged or foreign frame never passes for a number.
"""

import json
import subprocess
import sys
import tempfile

CELLS = 32
MIN_ROWS = 8
THRESHOLD = 128
# A cell mean strictly between these is neither black nor white.
AMBIGUOUS_LOW = 64
AMBIGUOUS_HIGH = 192


def strip_rows(height):
    """Rows of the band in an image `height` rows high."""
    return min(height, max(MIN_ROWS, height // 8))


def _sample_geometry(width, height):
    rows = strip_rows(height)
    y0, y1 = rows // 4, rows - rows // 4
    cells = []
    for i in range(CELLS):
        x0, x1 = i * width // CELLS, (i + 1) * width // CELLS
        quarter = (x1 - x0) // 4
        cells.append((x0 + quarter, x1 - quarter))
    return y0, y1, cells


def decode_gray(data, width, height, stride=None, _geometry=None):
    """The sequence number in one 8-bit grey image (bytes-like, top row first), or None."""
    if width < CELLS or height < MIN_ROWS:
        return None
    stride = stride or width
    y0, y1, cells = _geometry or _sample_geometry(width, height)
    view = memoryview(data)
    value = 0
    for x0, x1 in cells:
        total = 0
        for y in range(y0, y1):
            start = y * stride
            total += sum(view[start + x0:start + x1])
        count = (y1 - y0) * (x1 - x0)
        if AMBIGUOUS_LOW * count < total < AMBIGUOUS_HIGH * count:
            return None
        value = (value << 1) | (1 if total > THRESHOLD * count else 0)
    return value


def video_size(path):
    """(width, height) of the first video stream, from ffprobe."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
         "-of", "json", str(path)],
        check=True, capture_output=True, text=True).stdout
    stream = json.loads(out)["streams"][0]
    return int(stream["width"]), int(stream["height"])


def decode_frames(path):
    """The sequence number of every frame stored in a video file, in order.

    Frames are taken as stored ("-fps_mode passthrough"): without it ffmpeg repeats
    frames to fill timestamp gaps, and a gap left by a dropped frame would read as a
    frame recorded twice.
    """
    width, height = video_size(path)
    frame_bytes = width * height
    band_bytes = strip_rows(height) * width
    geometry = _sample_geometry(width, height)
    # stderr goes to a file: a pipe left unread could fill up and stall ffmpeg.
    errors_file = tempfile.TemporaryFile()
    process = subprocess.Popen(
        ["ffmpeg", "-v", "error", "-i", str(path), "-fps_mode", "passthrough",
         "-f", "rawvideo", "-pix_fmt", "gray", "-"],
        stdout=subprocess.PIPE, stderr=errors_file)
    numbers = []
    buffer = bytearray(frame_bytes)
    view = memoryview(buffer)
    try:
        while True:
            got = 0
            while got < frame_bytes:
                n = process.stdout.readinto(view[got:])
                if not n:
                    break
                got += n
            if got < frame_bytes:
                break
            numbers.append(decode_gray(view[:band_bytes], width, height, width, geometry))
    finally:
        process.stdout.close()
        code = process.wait()
        errors_file.seek(0)
        errors = errors_file.read().decode(errors="replace")
        errors_file.close()
    if code != 0:
        raise RuntimeError(f"ffmpeg could not decode {path}: {errors.strip()}")
    return numbers


def decode_image(path, crop=None):
    """The sequence number in a still image (e.g. a screenshot), or None.

    crop=(x, y, width, height) picks the picture out of a larger image, e.g. the capture
    window's area of a screenshot: the frame's top-left corner is at (x, y).
    """
    if crop:
        x, y, width, height = crop
        filters = ["-vf", f"crop={width}:{height}:{x}:{y}"]
    else:
        width, height = video_size(path)
        filters = []
    data = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(path), *filters, "-frames:v", "1",
         "-f", "rawvideo", "-pix_fmt", "gray", "-"],
        check=True, capture_output=True).stdout
    if len(data) < width * height:
        return None
    return decode_gray(data, width, height)


def decode_many(paths):
    """decode_frames of each file, concatenated in the order given."""
    numbers = []
    for path in paths:
        numbers.extend(decode_frames(path))
    return numbers


if __name__ == "__main__":
    for name in sys.argv[1:]:
        print(name, " ".join("?" if n is None else str(n) for n in decode_frames(name)))
