#!/usr/bin/env python3
"""The recorder's MJPEG against ffmpeg's command line, GStreamer's jpegenc and libjpeg-turbo
alone, on the same raw files, in one command (bench/README.md says what is compared):

    bench/fair_mjpeg.py [--build build-bench] [--rounds 5] [--frames 120] [--cores N] [--keep]

Two clips are made first: a photograph from Debian's lomiri-wallpapers-16.04 panned across at
1920x1080 with independent noise in every colour channel and frame (as a camera's sensor gives),
and ffmpeg's testsrc2 (clean graphics). Every side reads the same raw BGR24 file from the page
cache and writes an AVI file; whole processes are timed (CPU from wait4, so start-up counts
for everyone). Sides alternate within every round and their order turns from round to round.
Prints a table that ends with the ratios; never fails on speed.
"""
import argparse
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

PHOTO = "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg"
W, H = 1920, 1080
FRAME = W * H * 3
QUALITY_FRAMES = 24  # frames in the PSNR runs
FFMPEG_Q = 4          # the peer's quality: ffmpeg -q:v 4 at 4:2:0, what the recorder writes
DEFAULT_QUALITY = 85  # the recorder's default


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def timed(cmd, cores):
    """Runs a whole process (on the first `cores` cores); returns (wall seconds, stdout, stderr).
    Its CPU is read by the caller with Cpu."""
    if cores:
        cmd = ["taskset", "-c", ",".join(str(c) for c in range(cores))] + cmd
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = p.communicate()
    wall = time.monotonic() - t0
    if p.returncode != 0:
        sys.exit(f"failed ({p.returncode}): {' '.join(cmd)}\n{err}")
    return wall, out, err


class Cpu:
    """CPU of the children reaped between start() and stop()."""

    def __enter__(self):
        self.before = os.times()
        return self

    def __exit__(self, *exc):
        after = os.times()
        self.seconds = (after.children_user - self.before.children_user) + (
            after.children_system - self.before.children_system)


def make_clips(work, frames):
    clips = {}
    camera = os.path.join(work, "camera.bgr")
    if not os.path.exists(camera):
        # Pan 5.6 pixels right and 1.5 down per frame over the photograph at its own size;
        # then noise on G, B and R separately, new in every frame (gbrp: one plane per colour).
        pan = f"crop={W}:{H}:x='min(iw-{W},n*5.6)':y='min(ih-{H},n*1.5)'"
        run(["ffmpeg", "-nostdin", "-v", "error", "-loop", "1", "-framerate", "30", "-i", PHOTO, "-vf",
             f"{pan},format=gbrp,noise=alls=6:allf=t,format=bgr24", "-frames:v", str(frames),
             "-f", "rawvideo", "-pix_fmt", "bgr24", "-y", camera])
    clips["camera-like"] = camera
    graphics = os.path.join(work, "graphics.bgr")
    if not os.path.exists(graphics):
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate=30",
             "-frames:v", str(frames), "-f", "rawvideo", "-pix_fmt", "bgr24", "-y", graphics])
    clips["graphics"] = graphics
    yuyv = os.path.join(work, "camera.yuyv")
    if not os.path.exists(yuyv):
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", f"{W}x{H}", "-i",
             camera, "-frames:v", "60", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-y", yuyv])
    # The same picture small, where the recording itself costs little: what sound adds stands
    # out of the machine's noise (the sound's path does not depend on the picture's size).
    small_yuyv = os.path.join(work, "camera-320x240.yuyv")
    if not os.path.exists(small_yuyv):
        run(["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", f"{W}x{H}", "-i",
             yuyv, "-vf", "scale=320:240", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-y", small_yuyv])
    for name, path in list(clips.items()):
        short = path + f".{QUALITY_FRAMES}"
        if not os.path.exists(short):
            with open(path, "rb") as src, open(short, "wb") as dst:
                dst.write(src.read(FRAME * QUALITY_FRAMES))
    for path in list(clips.values()) + [yuyv, small_yuyv]:
        with open(path, "rb") as f:  # into the page cache, for every side alike
            while f.read(1 << 24):
                pass
    return clips, yuyv, small_yuyv


class Sides:
    def __init__(self, bench, work):
        self.bench = bench
        self.work = work

    def out(self, name):
        return os.path.join(self.work, name + ".avi")

    def recorder(self, raw, quality, name="recorder"):
        return [self.bench, "record", raw, str(W), str(H), "bgr24", str(quality), self.out(name)], self.out(name)

    def ffmpeg(self, raw, q=FFMPEG_Q, name="ffmpeg"):
        return ["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", f"{W}x{H}",
                "-r", "30", "-i", raw, "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", str(q), "-f", "avi",
                "-y", self.out(name)], self.out(name)

    def gstreamer(self, raw, quality, name="gstreamer", full_range=True):
        # Full range (colorimetry 1:4:0:0, BT.601 matrix) as JPEG means it: by default
        # videoconvert makes limited range, which jpegenc stores unchanged and every decoder
        # then stretches (27 dB instead of 36 on the camera-like clip). videoconvert's
        # full-range path is much slower than its default one, so the default is timed too.
        caps = "video/x-raw,format=I420" + (",colorimetry=1:4:0:0" if full_range else "")
        return ["gst-launch-1.0", "-q", "filesrc", f"location={raw}", f"blocksize={FRAME}", "!", "rawvideoparse",
                f"width={W}", f"height={H}", "format=bgr", "framerate=30/1", "!", "videoconvert", "!", caps, "!",
                "queue", "!", "jpegenc", f"quality={quality}", "!", "avimux", "!", "filesink",
                f"location={self.out(name)}"], self.out(name)


def video_bytes(avi):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of",
               "csv=p=0", avi]).stdout.split()
    return sum(int(x) for x in out), len(out)


def psnr(avi, raw):
    """PSNR over all bytes of the BGR24 frames, decoded by ffmpeg; frames paired by number."""
    err = run(["ffmpeg", "-nostdin", "-v", "info", "-i", avi, "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
               f"{W}x{H}", "-i", raw, "-lavfi", "[0:v]format=bgr24,settb=AVTB,setpts=N/30/TB[a];[1:v]format=bgr24,settb=AVTB,setpts=N/30/TB[b];[a][b]psnr",
               "-f", "null", "-"]).stderr
    m = re.search(r"PSNR .* average:([0-9.inf]+)", err)
    return float(m.group(1))


def size_and_psnr(cmd_out, raw):
    cmd, avi = cmd_out
    run(cmd)
    size, frames = video_bytes(avi)
    if frames != QUALITY_FRAMES:
        sys.exit(f"{avi}: {frames} frames, expected {QUALITY_FRAMES}")
    return size / frames, psnr(avi, raw)


def matched(make, raw, target, lo=10, hi=100):
    """Bisects the integer quality whose frames bracket `target` bytes; the PSNR interpolated
    (linear in log size) at exactly that size, and the quality just below it."""
    cache = {}

    def at(q):
        if q not in cache:
            cache[q] = size_and_psnr(make(raw, q), raw)
        return cache[q]

    if at(lo)[0] > target or at(hi)[0] < target:
        return None, None
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if at(mid)[0] <= target:
            lo = mid
        else:
            hi = mid
    (s0, p0), (s1, p1) = at(lo), at(hi)
    t = 0 if s1 == s0 else (math.log(target) - math.log(s0)) / (math.log(s1) - math.log(s0))
    return lo, p0 + t * (p1 - p0)


def spread(values, fmt):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build-bench")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--frames", type=int, default=120)
    ap.add_argument("--cores", type=int, default=0, help="pin every side to this many cores (0: all)")
    ap.add_argument("--realtime-seconds", type=float, default=6)
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "fair_mjpeg"))
    ap.add_argument("--keep", action="store_true", help="keep the clips (2 GB) and files for the next run")
    args = ap.parse_args()
    bench = os.path.join(args.build, "bench", "mjpeg_file_bench")
    for tool in ("ffmpeg", "ffprobe", "gst-launch-1.0", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing: run scripts/install-deps.sh")
    if not os.path.exists(bench) or not os.path.exists(PHOTO):
        sys.exit(f"need {bench} (cmake --build {args.build} --target mjpeg_file_bench) and {PHOTO}")
    os.makedirs(args.work, exist_ok=True)
    load0 = os.getloadavg()
    clips, yuyv, small_yuyv = make_clips(args.work, args.frames)
    sides = Sides(bench, args.work)

    print(f"1920x1080, {args.frames} frames per run, {args.rounds} rounds, "
          f"{'cores 0-' + str(args.cores - 1) if args.cores else 'all cores'}; "
          f"load average at start {load0[0]:.1f}", flush=True)

    results = {}
    for content, raw in clips.items():
        short = raw + f".{QUALITY_FRAMES}"
        ref_size, ref_psnr = size_and_psnr(sides.ffmpeg(short, name="q-ffmpeg"), short)
        rec_q, rec_psnr = matched(lambda r, q: sides.recorder(r, q, "q-recorder"), short, ref_size)
        gst_q, gst_psnr = matched(lambda r, q: sides.gstreamer(r, q, "q-gstreamer"), short, ref_size)
        def_size, def_psnr = size_and_psnr(sides.recorder(short, DEFAULT_QUALITY, "q-default"), short)
        results[content] = {"ref": (ref_size, ref_psnr), "recorder": (rec_q, rec_psnr), "gst": (gst_q, gst_psnr),
                            "default": (def_size, def_psnr)}
        if rec_q is None or gst_q is None:
            sys.exit(f"{content}: no quality of the recorder or of jpegenc reaches ffmpeg's {ref_size:.0f} bytes")
        print(f"  {content}: ffmpeg -q:v {FFMPEG_Q} {ref_size / 1024:.1f} KB/frame {ref_psnr:.2f} dB; "
              f"recorder q{rec_q} {rec_psnr:.2f} dB, jpegenc q{gst_q} {gst_psnr:.2f} dB at that size", flush=True)

    # Speed: each side once per round, in an order that turns from round to round.
    speed = {}
    for content, raw in clips.items():
        r = results[content]
        runs = [
            ("recorder q%d" % DEFAULT_QUALITY, sides.recorder(raw, DEFAULT_QUALITY)[0]),
            ("recorder q%d (size of ffmpeg)" % r["recorder"][0], sides.recorder(raw, r["recorder"][0])[0]),
            ("ffmpeg -q:v %d" % FFMPEG_Q, sides.ffmpeg(raw)[0]),
            ("gst jpegenc q%d (size of ffmpeg)" % r["gst"][0], sides.gstreamer(raw, r["gst"][0])[0]),
            ("gst jpegenc q%d, videoconvert's default range (wrong levels)" % r["gst"][0],
             sides.gstreamer(raw, r["gst"][0], "gstreamer-limited", full_range=False)[0]),
        ]
        limit_cmd = [bench, "limit", raw, str(W), str(H), str(DEFAULT_QUALITY), "2"]
        limit_name = "libjpeg-turbo alone q%d, 1 thread" % DEFAULT_QUALITY
        # Per side: CPU ms per frame of the whole process, frames/s, and for the recorder
        # the CPU of its own threads (the pipeline without reading the file).
        rows = {name: ([], [], []) for name, _ in runs + [(limit_name, None)]}
        for rnd in range(args.rounds):
            order = runs[rnd % len(runs):] + runs[:rnd % len(runs)]
            # libjpeg-turbo alone takes its turn among the others too.
            order.insert(rnd % (len(order) + 1), (limit_name, limit_cmd))
            for name, cmd in order:
                with Cpu() as cpu:
                    wall, out, _ = timed(cmd, args.cores)
                if name == limit_name:
                    frames = int(re.search(r"frames=(\d+)", out).group(1))
                    cpu_s = float(re.search(r"cpu=([0-9.]+)", out).group(1))
                    rows[name][0].append(cpu_s * 1000 / frames)
                    rows[name][1].append(frames / cpu_s)  # frames/s of one busy core
                    continue
                rows[name][0].append(cpu.seconds * 1000 / args.frames)
                rows[name][1].append(args.frames / wall)
                m = re.search(r"pipeline_cpu=([0-9.]+)", out)
                if m:
                    rows[name][2].append(float(m.group(1)) * 1000 / args.frames)
        speed[content] = rows

    realtime = {}
    for label, raw, fmt in (("camera-like BGR24", clips["camera-like"], "bgr24"), ("camera-like YUYV", yuyv, "yuyv")):
        shares = []
        for _ in range(max(3, args.rounds // 2)):
            out = timed([bench, "realtime", raw, str(W), str(H), fmt, str(DEFAULT_QUALITY),
                         str(args.realtime_seconds)], args.cores)[1]
            shares.append(float(re.search(r"core_percent=([0-9.]+)", out).group(1)))
        realtime[label] = shares
    # What sound adds to the camera-like YUYV recording: without and with, alternated inside one run.
    sound_cost = timed([bench, "sound-cost", yuyv, str(W), str(H), "yuyv", str(DEFAULT_QUALITY),
                        str(args.realtime_seconds), str(max(3, args.rounds // 2))], args.cores)[1].strip().splitlines()[-1]
    small_sound_cost = timed([bench, "sound-cost", small_yuyv, "320", "240", "yuyv", str(DEFAULT_QUALITY),
                              str(args.realtime_seconds), str(max(3, args.rounds))], args.cores)[1].strip().splitlines()[-1]
    load1 = os.getloadavg()

    print()
    print("| content | side | CPU ms/frame | frames/s | frames/s per core | recorder's threads ms/frame "
          "| PSNR dB at ffmpeg's size |")
    print("|---|---|---:|---:|---:|---:|---:|")
    for content, rows in speed.items():
        r = results[content]
        psnrs = {"ffmpeg": r["ref"][1], "recorder q%d (" % r["recorder"][0]: r["recorder"][1],
                 "gst jpegenc q%d (" % r["gst"][0]: r["gst"][1]}
        for name, (cpu, fps, pipeline) in rows.items():
            per_core = [1000 / c for c in cpu]
            threads = spread(pipeline, "{:.2f}") if pipeline else ""
            p = next((v for k, v in psnrs.items() if name.startswith(k)), None)
            p = f"{p:.2f}" if p is not None else (
                f"({r['default'][1]:.2f} at {r['default'][0] / 1024:.0f} KB)" if name.startswith("recorder q") else "")
            fps_col = spread(fps, "{:.1f}") if "alone" not in name else "-"
            print(f"| {content} | {name} | {spread(cpu, '{:.2f}')} | {fps_col} | {spread(per_core, '{:.0f}')} "
                  f"| {threads} | {p} |")
    print()
    print("Real-time 1080p30 at quality %d, recorder's threads, %% of one core: " % DEFAULT_QUALITY +
          "; ".join(f"{k} {spread(v, '{:.1f}')}" for k, v in realtime.items()))
    print("Sound (48 kHz stereo from the test tone) on the camera-like YUYV recording, %% of one core: " + sound_cost)
    print("The same at 320x240, where the picture costs little, %% of one core: " + small_sound_cost)
    print(f"Load average {load0[0]:.1f} at start, {load1[0]:.1f} at end.")
    print()
    print("| content | recorder/ffmpeg frames/s | recorder/ffmpeg CPU per frame | recorder/jpegenc frames/s "
          "| PSNR recorder-ffmpeg | PSNR recorder-jpegenc | recorder q85 per core / libjpeg-turbo's "
          "| the same, recorder's threads alone |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for content, rows in speed.items():
        r = results[content]
        names = list(rows)
        rec85, recm, ff, gst, _, lim = (rows[n] for n in names)
        med = statistics.median
        print(f"| {content} | {med(recm[1]) / med(ff[1]):.2f}x | {med(recm[0]) / med(ff[0]):.2f}x | "
              f"{med(recm[1]) / med(gst[1]):.2f}x | {r['recorder'][1] - r['ref'][1]:+.2f} dB | "
              f"{r['recorder'][1] - r['gst'][1]:+.2f} dB | {med(lim[0]) / med(rec85[0]) * 100:.0f}% "
              f"| {med(lim[0]) / med(rec85[2]) * 100:.0f}% |")
    if not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
