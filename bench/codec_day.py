#!/usr/bin/env python3
"""Storage per day, picture quality and CPU per frame of each codec the recorder offers, beside
ffmpeg's same encoder with the same settings, on a door-camera-like scene (bench/README.md says
what is compared):

    bench/codec_day.py [--build build] [--rounds 5] [--seconds 8] [--realtime-seconds 6] [--keep]

The scene: a photograph from Debian's wallpapers, still, with fresh noise in every channel of
every frame (a camera's sensor), at 1280x720 15 frames/s and 1920x1080 30 frames/s, stored once
as raw YUYV (what a USB camera sends). Every side reads the same raw file from the page cache
and writes an AVI file; whole processes are timed (CPU from wait4, start-up counted for both),
the two sides of each codec alternate and their order turns from round to round. Then 1080p30
in real time: frames delivered at 30 per second to the recorder for each H.264 step, with the
frames dropped counted. Prints tables; never fails on speed.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

PHOTO = "/usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg"
SCENES = ((1280, 720, 15), (1920, 1080, 30))
QUALITY = 85  # the recorder's default; x264's CRF 23 and MPEG-4's quantiser 6


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


class Cpu:
    """CPU of the children reaped inside the block."""

    def __enter__(self):
        self.before = os.times()
        return self

    def __exit__(self, *exc):
        after = os.times()
        self.seconds = (after.children_user - self.before.children_user) + (
            after.children_system - self.before.children_system)


def make_clip(work, w, h, fps, frames):
    path = os.path.join(work, f"door-{w}x{h}.yuyv")
    if not os.path.exists(path):
        scale = f"scale={w}:{h}:force_original_aspect_ratio=increase,crop={w}:{h}"
        run(["ffmpeg", "-nostdin", "-v", "error", "-loop", "1", "-framerate", str(fps), "-i", PHOTO, "-vf",
             f"{scale},format=gbrp,noise=alls=6:allf=t,format=yuyv422", "-frames:v", str(frames),
             "-f", "rawvideo", "-pix_fmt", "yuyv422", "-y", path])
    with open(path, "rb") as f:  # into the page cache, for both sides alike
        while f.read(1 << 24):
            pass
    return path


def sides(bench, raw, w, h, fps, work):
    """(codec label, recorder command, ffmpeg command, their files) for each codec compared."""
    def ours(codec, speed, name):
        out = os.path.join(work, name + ".avi")
        return [bench, "record", raw, str(w), str(h), str(fps), codec, str(QUALITY), speed, out], out

    def theirs(args, name):
        out = os.path.join(work, name + ".avi")
        return (["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", f"{w}x{h}",
                 "-r", str(fps), "-i", raw] + args + ["-an", "-f", "avi", "-y", out], out)

    x264 = ["-c:v", "libx264", "-tune", "zerolatency", "-crf", "23", "-g", str(2 * fps), "-pix_fmt", "yuv420p",
            "-threads", str(os.cpu_count())]
    return [
        ("Motion JPEG q85", ours("mjpeg", "fast", "mjpeg-ours"),
         theirs(["-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "4"], "mjpeg-ffmpeg")),
        ("MPEG-4 part 2 q85", ours("mpeg4", "fast", "mpeg4-ours"),
         theirs(["-c:v", "mpeg4", "-q:v", "6", "-g", "15", "-bf", "0", "-vtag", "FMP4", "-threads", "1"],
                "mpeg4-ffmpeg")),
        ("H.264 快 (veryfast, CRF 23)", ours("h264", "fast", "h264-fast-ours"),
         theirs(x264 + ["-preset", "veryfast"], "h264-fast-ffmpeg")),
        ("H.264 最快 (ultrafast, CRF 23)", ours("h264", "fastest", "h264-fastest-ours"),
         theirs(x264 + ["-preset", "ultrafast"], "h264-fastest-ffmpeg")),
    ]


def video_bytes(avi):
    sizes = run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size", "-of", "csv=p=0",
                 avi]).stdout.split()
    return sum(int(x) for x in sizes), len(sizes)


def psnr(avi, raw, w, h, fps):
    """PSNR of the decoded frames against the raw source, both in 4:2:2 (the camera's own)."""
    graph = (f"[0:v]format=yuv422p,settb=AVTB,setpts=N/{fps}/TB[a];"
             f"[1:v]format=yuv422p,settb=AVTB,setpts=N/{fps}/TB[b];[a][b]psnr")
    err = run(["ffmpeg", "-nostdin", "-v", "info", "-i", avi, "-f", "rawvideo", "-pix_fmt", "yuyv422", "-s",
               f"{w}x{h}", "-r", str(fps), "-i", raw, "-lavfi", graph, "-f", "null", "-"]).stderr
    return float(re.search(r"PSNR .* average:([0-9.inf]+)", err).group(1))


def decodes_silently(avi):
    return not run(["ffmpeg", "-nostdin", "-v", "error", "-i", avi, "-f", "null", "-"]).stderr.strip()


def spread(values, fmt):
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=8, help="of each scene, recorded per run")
    ap.add_argument("--realtime-seconds", type=float, default=6)
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "codec_day"))
    ap.add_argument("--keep", action="store_true", help="keep the clips and files for the next run")
    args = ap.parse_args()
    bench = os.path.join(args.build, "bench", "codec_day_bench")
    for tool in ("ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            sys.exit(f"{tool} missing: run scripts/install-deps.sh")
    if not os.path.exists(bench) or not os.path.exists(PHOTO):
        sys.exit(f"need {bench} (cmake --build {args.build} --target codec_day_bench) and {PHOTO}")
    os.makedirs(args.work, exist_ok=True)
    load0 = os.getloadavg()
    print(f"{args.rounds} rounds of {args.seconds:g} s per scene; load average at start {load0[0]:.1f}", flush=True)

    for w, h, fps in SCENES:
        frames = int(args.seconds * fps)
        raw = make_clip(args.work, w, h, fps, frames)
        rows = sides(bench, raw, w, h, fps, args.work)
        cpu = {(label, side): [] for label, *_ in rows for side in ("ours", "ffmpeg")}
        pipeline = {label: [] for label, *_ in rows}
        for rnd in range(args.rounds):
            for label, ours, theirs in rows:
                order = [("ours", ours), ("ffmpeg", theirs)]
                for side, (cmd, _) in order if rnd % 2 == 0 else reversed(order):
                    with Cpu() as c:
                        out = run(cmd).stdout
                    cpu[(label, side)].append(c.seconds * 1000 / frames)
                    m = re.search(r"pipeline_cpu=([0-9.]+)", out)
                    if m:
                        pipeline[label].append(float(m.group(1)) * 1000 / frames)
        print(f"\n{w}x{h} at {fps} frames/s, {frames} frames; CPU ms per frame of the whole process, "
              f"median (min–max) of {args.rounds}")
        print("| codec | side | GB per day | PSNR dB | CPU ms/frame | recorder's threads ms/frame | "
              "CPU ratio to ffmpeg | plays cleanly |")
        print("|---|---|---|---|---|---|---|---|")
        for label, ours, theirs in rows:
            ratios = [a / b for a, b in zip(cpu[(label, "ours")], cpu[(label, "ffmpeg")])]
            for side, (_, avi) in (("recorder", ours), ("ffmpeg", theirs)):
                size, count = video_bytes(avi)
                gb_day = size / count * fps * 86400 / 1e9
                key = "ours" if side == "recorder" else "ffmpeg"
                threads = spread(pipeline[label], "{:.1f}") if side == "recorder" else ""
                ratio = spread(ratios, "{:.2f}") if side == "recorder" else ""
                print(f"| {label} | {side} | {gb_day:.1f} | {psnr(avi, raw, w, h, fps):.2f} | "
                      f"{spread(cpu[(label, key)], '{:.1f}')} | {threads} | {ratio} | "
                      f"{'yes' if decodes_silently(avi) else 'NO'} |", flush=True)

    w, h, fps = SCENES[-1]
    raw = make_clip(args.work, w, h, fps, int(args.seconds * fps))
    print(f"\nIn real time, {w}x{h} at {fps} frames/s delivered as a camera does, {args.realtime_seconds:g} s each")
    print("| H.264 step | frames written | dropped | recorder's threads, % of one core |")
    print("|---|---|---|---|")
    for speed in ("fastest", "fast", "balanced", "smallest"):
        out = run([bench, "realtime", raw, str(w), str(h), str(fps), "h264", str(QUALITY), speed,
                   str(args.realtime_seconds)]).stdout
        v = dict(kv.split("=") for kv in out.split())
        print(f"| {speed} | {v['frames']} | {v['dropped']} | {float(v['core_percent']):.0f} |", flush=True)
    load1 = os.getloadavg()
    print(f"\nload average at the end {load1[0]:.1f}")
    if not args.keep:
        shutil.rmtree(args.work, ignore_errors=True)


if __name__ == "__main__":
    main()
