"""Monitoring left running, as a person leaves it: open the device, five-second segments into a
folder, start, and come back later. Meanwhile the program's open file descriptors, threads and
resident memory are sampled from /proc every second. At the end every file must open and
decode without a single complaint from ffprobe/ffmpeg, the test pattern's frame numbers must run
on from file to file with none lost or doubled, every file's sound (the test pattern's tone)
must be as long as its picture, the tone's beeps must meet the picture's flashes within a frame
and run on across the cuts in the first files and in the last ones, and neither descriptors,
threads nor memory may have grown.

CI runs a short form (60 s). The long form is the same test with a longer time, e.g. one hour:

    RECORDER_LONG_RUN_SECONDS=3600 RECORDER_BIN=build/src/app/recorder python3 tests/e2e/test_long_run.py

Samples and the summary go to $RECORDER_TEST_OUTPUT/test_long_run/long_run.json."""
import json
import os
import statistics
import subprocess
import time

from harness import Session, fresh_folder, main_guard, wait_until, listed
from support.sequence_strip import decode_many
from test_monitoring import NAME, wait_for_settled_folder
from test_sound import check_files as check_sound

SEGMENT_SECONDS = 5
RUN_SECONDS = float(os.environ.get("RECORDER_LONG_RUN_SECONDS", "60"))
# Lazy set-up (codec tables, thread pools, the first files) is done by the end of two segments.
WARM_UP_SECONDS = 2 * SEGMENT_SECONDS + 2
# The windows of samples compared: the first and the last this many seconds after warming up.
WINDOW_SECONDS = min(60.0, max(10.0, (RUN_SECONDS - WARM_UP_SECONDS) / 4))
MAX_MEMORY_GROWTH_KB = 5 * 1024


def process_sample(pid):
    """Open descriptors, threads and resident kilobytes of a running process."""
    fds = len(os.listdir("/proc/%d/fd" % pid))
    threads = len(os.listdir("/proc/%d/task" % pid))
    rss_kb = 0
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
    return {"fds": fds, "threads": threads, "rss_kb": rss_kb}


def window_median(samples, key, first, last):
    values = [x[key] for x in samples if first <= x["t"] <= last]
    assert values, "no samples between %.0f and %.0f s" % (first, last)
    return statistics.median(values)


def growth_per_hour(samples, key):
    """Least-squares slope of `key` over the samples after warming up, per hour."""
    points = [(x["t"], x[key]) for x in samples if x["t"] >= WARM_UP_SECONDS]
    if len(points) < 2:
        return 0.0
    mean_t = statistics.fmean(t for t, _ in points)
    mean_v = statistics.fmean(v for _, v in points)
    var = sum((t - mean_t) ** 2 for t, _ in points)
    cov = sum((t - mean_t) * (v - mean_v) for t, v in points)
    return cov / var * 3600 if var else 0.0


def complaints(path):
    """Everything ffprobe and a full ffmpeg decode have to say about a file (nothing, for a good one)."""
    said = []
    for command in (["ffprobe", "-v", "error", path],
                    ["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"]):
        result = subprocess.run(command, capture_output=True, text=True, timeout=300)
        if result.returncode != 0 or result.stderr.strip():
            said.append("%s: exit %d %s" % (command[0], result.returncode, result.stderr.strip()[:300]))
    return said


def stream_seconds(path):
    """The picture's and the sound's length in seconds, and the frame period."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,nb_frames,r_frame_rate,"
                          "sample_rate", "-of", "json", path], capture_output=True, text=True, check=True).stdout
    streams = {s["codec_type"]: s for s in json.loads(out)["streams"]}
    video, audio = streams["video"], streams.get("audio")
    num, den = (int(x) for x in video["r_frame_rate"].split("/"))
    picture = int(video["nb_frames"]) * den / num
    sound = int(audio["nb_frames"]) / int(audio["sample_rate"]) if audio else 0.0
    return round(picture, 3), round(sound, 3), den / num


def test():
    with Session("test_long_run") as s:
        folder = fresh_folder(os.path.join(s.out, "segments"))

        s.start()
        s.open_device()
        s.set_text("Edit1", folder)
        s.set_text("Edit2", str(SEGMENT_SECONDS))
        start_caption = s.control_region("Button9")
        s.click_control("Button9")
        started = time.monotonic()
        print("monitoring %d-second segments for %.0f s" % (SEGMENT_SECONDS, RUN_SECONDS))

        samples = []
        next_report = 600
        while (now := time.monotonic() - started) < RUN_SECONDS:
            assert s.alive(), "the program ended after %.0f s" % now
            sample = process_sample(s.app.pid)
            sample["t"] = round(now, 2)
            samples.append(sample)
            if now >= next_report:
                print("%5.0f s: %s, %d files" % (now, sample, len(listed(folder))), flush=True)
                next_report += 600
            time.sleep(1.0 - (time.monotonic() - started) % 1.0)
        s.screenshot("01_monitoring")
        s.key("Escape")
        monitored = time.monotonic() - started
        wait_for_settled_folder(folder)
        s.click_control("Edit2")  # focus and mouse where they were when the caption was taken

        def start_caption_back():
            s.screenshot("02_stopped")
            return s.control_region("Button9") == start_caption
        wait_until(start_caption_back, timeout=10, interval=0.5,
                   what="the monitoring button to return to its start caption")
        assert s.alive(), "the program ended"
        assert s.find_windows() == [s.window], "a message box or another window is open"

        names = sorted(listed(folder), key=lambda n: os.stat(os.path.join(folder, n)).st_mtime)
        assert all(NAME.match(n) for n in names), "unexpected names: %s" % names
        paths = [os.path.join(folder, n) for n in names]
        bad = {n: c for n, p in zip(names, paths) if (c := complaints(p))}
        assert not bad, "files that do not play cleanly: %s" % bad

        numbers = decode_many(paths)
        assert None not in numbers, "a frame whose number cannot be read (at %d)" % numbers.index(None)
        breaks = [(a, b) for a, b in zip(numbers, numbers[1:]) if b != a + 1]

        early = (WARM_UP_SECONDS, WARM_UP_SECONDS + WINDOW_SECONDS)
        late = (monitored - WINDOW_SECONDS, monitored)
        summary = {
            "seconds": round(monitored, 1),
            "segment_seconds": SEGMENT_SECONDS,
            "files": len(names),
            "frames": len(numbers),
            "frame_number_breaks": breaks[:20],
            "total_bytes": sum(os.path.getsize(p) for p in paths),
        }
        for key in ("fds", "threads", "rss_kb"):
            summary[key] = {
                "early_median": window_median(samples, key, *early),
                "late_median": window_median(samples, key, *late),
                "min": min(x[key] for x in samples if x["t"] >= WARM_UP_SECONDS),
                "max": max(x[key] for x in samples if x["t"] >= WARM_UP_SECONDS),
                "slope_per_hour": round(growth_per_hour(samples, key), 1),
            }
        with open(os.path.join(s.out, "long_run.json"), "w") as out:
            json.dump({"summary": summary, "samples": samples}, out, indent=1)
        print(json.dumps(summary, indent=1))

        expected = monitored / SEGMENT_SECONDS
        assert expected - 1 <= len(names) <= expected + 2, \
            "%d files in %.0f s of %d-second segments" % (len(names), monitored, SEGMENT_SECONDS)
        assert not breaks, "frame numbers jump (lost or doubled frames): %s" % breaks[:10]
        for key in ("fds", "threads"):
            assert summary[key]["late_median"] <= summary[key]["early_median"], \
                "%s grew: %s" % (key, summary[key])
        growth = summary["rss_kb"]["late_median"] - summary["rss_kb"]["early_median"]
        assert growth < MAX_MEMORY_GROWTH_KB, "resident memory grew by %d kB" % growth

        lengths = {p: stream_seconds(p) for p in paths}
        unequal = {os.path.basename(p): l for p, l in lengths.items() if abs(l[0] - l[1]) > l[2]}
        assert not unequal, "files whose picture and sound differ by more than a frame: %s" % unequal
        # In step at the start and still after the whole run (a sound clock drifting from the
        # picture's would show at the end); the first segment starts with the recorder itself.
        for ends in (paths[:3], paths[-3:]):
            check_sound(ends, min_beeps=int(sum(lengths[p][1] for p in ends)) - 2)


if __name__ == "__main__":
    main_guard(test)
