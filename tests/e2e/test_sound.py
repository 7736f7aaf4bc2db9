"""Sound with the picture, as a person gets it: the test pattern brings its own tone (a quiet
440 Hz tone with a 1 kHz beep at every whole second, and a white square flashed in the picture
at the same instant). Monitoring in 2-second segments for about seven seconds through the real
window: every file holds a PCM stream beside the picture, as long as the picture to within a
frame; the beeps run on across the files a second apart to within 2 ms (a sample lost or
repeated at a cut would shift them), and in every file each beep starts within one frame period
of its flash (the flash is in the frame nearest the beep, so in step they are within half of one). The live picture shows a level meter in its corner while the tone runs."""
import json
import os
import subprocess
import time

from harness import Session, fresh_folder, main_guard, wait_until
from test_monitoring import wait_for_settled_folder

SEGMENT_SECONDS = 2
MONITOR_SECONDS = 7.0
BEEP_LEVEL = 8000        # the beep peaks near 16 000, the tone near 3 300
QUIET_BEFORE_BEEP = 0.5  # seconds of tone before an onset


def streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    info = json.loads(out)
    video = [s for s in info["streams"] if s["codec_type"] == "video"]
    audio = [s for s in info["streams"] if s["codec_type"] == "audio"]
    return video, audio


def other_readers(path, samples, rate):
    """GStreamer's avidemux hands on the sound stream whole, and MediaInfo finds it, with the
    bytes ffmpeg decoded (its sample count is worked out from a rounded duration)."""
    gst = subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", "avidemux", "name=d",
                          "d.audio_0", "!", "fakesink"], capture_output=True, text=True, timeout=120)
    assert gst.returncode == 0, "%s: GStreamer: %s" % (path, gst.stderr.strip())
    media = subprocess.run(["mediainfo", "--Inform=Audio;%Format%,%SamplingRate%,%Channel(s)%,%StreamSize%", path],
                           capture_output=True, text=True, timeout=120).stdout.strip()
    assert media == "PCM,%d,2,%d" % (rate, samples * 4), "%s: MediaInfo says %r, ffmpeg decoded %d samples" % (
        path, media, samples)


def first_channel(path):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-acodec", "pcm_s16le",
                          "-"], capture_output=True, check=True).stdout
    samples = memoryview(raw).cast("h")
    return samples[::2]  # stereo: every other value


def beep_onsets(samples, rate):
    """Indexes of the first loud sample after at least QUIET_BEFORE_BEEP of quiet (a beep
    already under way where the sound starts is not an onset)."""
    onsets, last_loud = [], None
    quiet = int(QUIET_BEFORE_BEEP * rate)
    for i, v in enumerate(samples):
        if abs(v) >= BEEP_LEVEL:
            if (i if last_loud is None else i - last_loud) > quiet:
                # The beep starts at the zero crossing before its first loud peak.
                onsets.append(i - int(rate / 1000 / 4))
            last_loud = i
    return onsets


def flash_frames(path, width, height):
    """Frames whose flash square (left edge, just below the bars) is white."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "gray",
                          "-"], capture_output=True, check=True).stdout
    size = width * height
    y = height * 3 // 4 + 2
    flashes = []
    for index in range(len(raw) // size):
        row = raw[index * size + y * width: index * size + y * width + 6]
        if min(row[2:6]) > 200:
            flashes.append(index)
    return flashes


def check_files(paths, min_beeps):
    """Sound beside the picture in each of these files (one after another of a chain), in step
    with it, and running on across their cuts with no sample lost or repeated."""
    period = None
    joined = []
    for path in paths:
        video, audio = streams(path)
        name = os.path.basename(path)
        assert len(video) == 1 and len(audio) == 1, "%s: %d video and %d sound streams" % (name, len(video), len(audio))
        a, v = audio[0], video[0]
        assert a["codec_name"] == "pcm_s16le" and int(a["sample_rate"]) == 48000 and int(a["channels"]) == 2, \
            "%s: sound stream %s" % (name, a)
        rate = int(a["sample_rate"])
        num, den = (int(x) for x in v["r_frame_rate"].split("/"))
        period = den / num
        frames = int(v["nb_frames"])
        samples = first_channel(path)
        picture_s, sound_s = frames * period, len(samples) / rate
        print("%s: %d frames (%.3f s), %d samples (%.3f s)" % (name, frames, picture_s, len(samples), sound_s))
        assert abs(picture_s - sound_s) <= period, "%s: picture %.3f s, sound %.3f s" % (name, picture_s, sound_s)
        other_readers(path, len(samples), rate)

        onsets = beep_onsets(samples, rate)
        flashes = flash_frames(path, int(v["width"]), int(v["height"]))
        print("  beeps at %s s, flashes at %s s" % ([round(o / rate, 3) for o in onsets],
                                                   [round(f * period, 3) for f in flashes]))
        for onset in onsets:
            t = onset / rate
            near = [f * period for f in flashes if abs(f * period - t) <= 0.5]
            if t < period or t > sound_s - period:
                continue  # at the file's very edge the flash may be in the neighbour
            assert near, "%s: a beep at %.3f s with no flash near it" % (name, t)
            assert abs(near[0] - t) <= period, "%s: beep at %.3f s, flash at %.3f s" % (name, t, near[0])
        joined.extend(samples)

    rate = 48000
    onsets = beep_onsets(joined, rate)
    steps = [b - a for a, b in zip(onsets, onsets[1:])]
    print("beeps across the files %d samples apart" % len(onsets), steps)
    assert len(onsets) >= min_beeps, "only %d beeps, %d expected" % (len(onsets), min_beeps)
    off = [s for s in steps if abs(s - rate) > rate * 0.002]
    assert not off, "beeps not a second apart across the cuts (samples lost or repeated): %s" % steps


def test():
    with Session("test_sound") as s:
        folder = fresh_folder(os.path.join(s.out, "segments"))

        s.start()
        s.open_device()
        # The meter: a thin bar near the picture's bottom-right corner, green for the tone
        # (the meter's own colours, which the test picture does not use).
        time.sleep(1.0)
        s.screenshot("01_preview_with_meter")
        _, _, width, height = s.geometry()
        pixels = s.region(0, 0, width, height)
        meter = {bytes(c) for c in ((60, 200, 80), (240, 200, 40), (230, 40, 40))}
        lit = sum(1 for i in range(0, len(pixels) - 2, 3) if pixels[i:i + 3] in meter)
        assert lit >= 20, "no level meter in the preview (%d pixels of its colours)" % lit
        s.set_text("Edit1", folder)
        s.set_text("Edit2", str(SEGMENT_SECONDS))
        s.click_control("Button9")
        started = time.monotonic()
        while time.monotonic() - started < MONITOR_SECONDS:
            time.sleep(0.05)
        s.key("Escape")
        names = wait_for_settled_folder(folder)
        assert s.alive(), "the program ended"
        paths = sorted((os.path.join(folder, n) for n in names), key=os.path.getmtime)
        print("segments:", [os.path.basename(p) for p in paths])
        assert len(paths) >= 3, "only %d segments" % len(paths)
        check_files(paths, min_beeps=MONITOR_SECONDS - 2)


if __name__ == "__main__":
    main_guard(test)
