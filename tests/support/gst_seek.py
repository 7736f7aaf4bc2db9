"""Seeks in an AVI file with GStreamer and prints the number of the picture shown there.

    /usr/bin/python3 gst_seek.py FILE SECONDS WIDTH HEIGHT

The pipeline is avidemux ! h264parse ! avdec_h264, paused, then an accurate flushing seek to
SECONDS; the picture it prerolls on is read as media_probe.h's pattern (16 cells along the
top, green above 128 is a 1 bit, the most significant bit on the left). Prints nothing and
exits 1 when the file does not preroll or the seek fails.
"""

import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst  # noqa: E402

CELLS = 16


def number_of(data, width, height):
    stride = (width * 3 + 3) & ~3
    cell = width // CELLS
    n = 0
    for i in range(CELLS):
        at = (cell // 2) * stride + (i * cell + cell // 2) * 3
        n = (n << 1) | (1 if data[at + 1] > 128 else 0)
    return n


def main():
    path, seconds, width, height = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    Gst.init(None)
    pipeline = Gst.parse_launch(
        "filesrc name=src ! avidemux ! h264parse ! avdec_h264 ! videoconvert ! "
        "video/x-raw,format=RGB ! appsink name=sink sync=false")
    pipeline.get_by_name("src").set_property("location", path)
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PAUSED)
    if pipeline.get_state(10 * Gst.SECOND)[0] != Gst.StateChangeReturn.SUCCESS:
        return 1
    if not pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                                int(seconds * Gst.SECOND)):
        return 1
    if pipeline.get_state(10 * Gst.SECOND)[0] != Gst.StateChangeReturn.SUCCESS:
        return 1
    sample = sink.emit("pull-preroll")
    if sample is None:
        return 1
    ok, info = sample.get_buffer().map(Gst.MapFlags.READ)
    if not ok:
        return 1
    print(number_of(info.data, width, height))
    pipeline.set_state(Gst.State.NULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
