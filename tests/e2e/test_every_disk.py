"""Recordings on the disks users record to, through the real window: exFAT through FUSE
(exfat-fuse, as a USB stick or SD card is mounted on many desktops), the kernel's vfat and
exfat where this machine has them, and a FUSE folder (bindfs). None of the FUSE ones has
nameless files, so a recording lives under a hidden ".name.<hex>.part" until its first frame.

On each: a kill in the first milliseconds of a recording leaves at most such a hidden file,
and the next recording into that folder removes it; a single recording and one-second
monitoring make files that play, with the test pattern's frame numbers running on from
segment to segment; nothing is refused and no hidden file is left.

Then a home folder whose name is not UTF-8: the default file and the default monitoring
folder are used as the system names them.

Needs root (to mount); kinds whose tools or kernel module are missing are skipped, and with
none at all the test is skipped (exit code 77)."""
import glob
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness import Session, main_guard, probe, wait_until
from support.sequence_strip import decode_frames

SKIP_CODE = 77
IMAGE_MB = 160
KILLS = 2
PART = re.compile(r"^\..+\.[0-9a-f]{16}\.part$")

os.environ["QT_LOGGING_RULES"] = "recorder.*=true"
os.environ["QT_MESSAGE_PATTERN"] = "%{type} %{category}: %{message}"


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=60)


class Mounts:
    """Each kind of file system that can be had here, mounted on a fresh folder; all
    unmounted on exit, whatever happened."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="recorder-disks-")
        self.mounted = []   # mount points, to unmount
        self.kinds = {}     # kind -> mount point
        self.skipped = {}   # kind -> why not
        self.loops = []     # loop devices, to detach

    def __enter__(self):
        self._image_kind("exfat-fuse", ["mkfs.exfat"], ["mount.exfat-fuse"], loop_device=True)
        self._image_kind("vfat", ["mkfs.vfat"], ["mount", "-o", "loop", "-t", "vfat"])
        self._image_kind("exfat", ["mkfs.exfat"], ["mount", "-o", "loop", "-t", "exfat"])
        if shutil.which("bindfs"):
            source = os.path.join(self.work, "bindfs-source")
            os.makedirs(source)
            self._mount("bindfs", ["bindfs", source])
        else:
            self.skipped["bindfs"] = "bindfs is not installed"
        return self

    def _image_kind(self, kind, mkfs, mount, loop_device=False):
        if not shutil.which(mkfs[0]) or not shutil.which(mount[0]):
            self.skipped[kind] = "%s or %s is not installed" % (mkfs[0], mount[0])
            return
        image = os.path.join(self.work, kind + ".img")
        with open(image, "wb") as f:
            f.truncate(IMAGE_MB << 20)
        made = run(*mkfs, image)
        if made.returncode != 0:
            self.skipped[kind] = "%s failed: %s" % (mkfs[0], made.stderr.strip())
            return
        if loop_device:
            # A FUSE file system mounted by root on an image needs a block device under it.
            attached = run("losetup", "--find", "--show", image)
            if attached.returncode != 0:
                self.skipped[kind] = "no loop device: " + attached.stderr.strip()
                return
            image = attached.stdout.strip()
            self.loops.append(image)
        self._mount(kind, mount + [image])

    def _mount(self, kind, command):
        point = os.path.join(self.work, kind)
        os.makedirs(point)
        done = run(*command, point)
        if done.returncode != 0:
            self.skipped[kind] = "cannot be mounted here: " + (done.stderr.strip() or done.stdout.strip())
            os.rmdir(point)
            return
        self.mounted.append(point)
        self.kinds[kind] = point

    def __exit__(self, *exc):
        for point in reversed(self.mounted):
            if run("umount", point).returncode != 0:
                run("umount", "-l", point)
        for device in self.loops:
            run("losetup", "-d", device)
        shutil.rmtree(self.work, ignore_errors=True)
        return False


def home_session(name, home):
    """A session whose program takes `home` for its home folder (its default file is
    home/capture.avi); the harness's own folder still holds the X server's files."""
    s = Session(name)
    plain_env = s.env
    s.env = lambda: dict(plain_env(), HOME=home)
    return s


def log_text(s):
    with open(s.app_log, "rb") as f:
        return f.read().decode("utf-8", "replace")


def parts_in(folder):
    return sorted(n for n in os.listdir(folder) if PART.match(n))


def frames_of(path):
    info = probe(path)
    assert info["frames"], "%s holds no frame: %s" % (path, info["stderr"])
    assert not info["stderr"].strip(), "%s: ffprobe says %r" % (path, info["stderr"])
    numbers = decode_frames(path)
    assert None not in numbers, "%s has frames whose number cannot be read" % path
    assert all(a < b for a, b in zip(numbers, numbers[1:])), "%s: frames out of order" % path
    return numbers


def made_order(path):
    """hhnnss.avi, then hhnnss-1.avi, hhnnss-2.avi ...: the order the recorder took the names in
    (modification times do not tell it on exFAT, whose clock may be as coarse as 2 s)."""
    stem = os.path.basename(path)[:-len(".avi")]
    time_of_day, _, taken = stem.partition("-")
    return (time_of_day, int(taken) if taken.isdigit() else 0)


def avi_files(folder):
    return sorted(glob.glob(os.path.join(folder, "*.avi")), key=made_order)


def kill_early(kind, folder):
    """Recordings killed 0 to 20 ms after F1; what each leaves is counted."""
    left = []
    for attempt in range(KILLS):
        with home_session("test_every_disk", folder) as s:
            s.start()
            s.open_device()
            s.key("F1")
            time.sleep(random.uniform(0.0, 0.02))
            s.app.send_signal(signal.SIGKILL)
            s.app.wait(timeout=10)
        left.append(len(parts_in(folder)))
        for path in avi_files(folder):
            frames_of(path)  # whatever has a name plays
    print("%s: hidden files after each of %d early kills: %s" % (kind, KILLS, left))


def record_there(kind, folder):
    with home_session("test_every_disk", folder) as s:
        s.start()
        s.open_device()
        before = set(avi_files(folder))

        # A single recording to the default file (or its next free name).
        s.key("F1")
        time.sleep(1.5)
        s.key("F4")
        wait_until(lambda: "recording ended" in log_text(s), timeout=20, what="the single recording to end")
        time.sleep(0.3)
        s.screenshot("%s_single_saved" % kind)
        made = sorted(set(avi_files(folder)) - before)
        assert len(made) == 1, "%s: single recording made %s" % (kind, made)
        single = frames_of(made[0])
        assert len(single) >= 10, "%s: %d frames in 1.5 s" % (kind, len(single))
        assert parts_in(folder) == [], "%s: hidden files left after a recording: %s" % (kind, parts_in(folder))

        # One-second monitoring into a folder on the same disk.
        segments = os.path.join(folder, "segments")
        os.makedirs(segments)
        s.set_text("Edit1", segments)
        s.set_text("Edit2", "1")
        s.click_control("Button9")
        wait_until(lambda: len(avi_files(segments)) >= 4, timeout=30, interval=0.2,
                   what="four one-second segments")
        s.screenshot("%s_monitoring" % kind)
        s.key("Escape")
        wait_until(lambda: "monitoring stopped" in log_text(s), timeout=10, what="monitoring to stop")
        time.sleep(1.5)
        log = log_text(s)
        assert "recording not started" not in log and "monitoring waits" not in log, \
            "%s: refusals:\n%s" % (kind, log[-2000:])
        paths = avi_files(segments)
        numbers = [frames_of(path) for path in paths]
        # Frame numbers run on across the cuts: none repeated, and none missing but those the
        # log counts as dropped (a busy machine's test pattern skips some).
        dropped = sum(int(n) for n in re.findall(r"recording ended: file \"%s/[^\"]+\", \d+ frames, (\d+) dropped"
                                                  % re.escape(segments), log))
        missing_at_cuts = 0
        for earlier, later in zip(numbers, numbers[1:]):
            assert later[0] > earlier[-1], "%s: segments overlap: ...%d then %d..." % (kind, earlier[-1], later[0])
            missing_at_cuts += later[0] - earlier[-1] - 1
        assert missing_at_cuts <= dropped, "%s: %d frames missing at the cuts, %d dropped" % (
            kind, missing_at_cuts, dropped)
        for path in paths[:-1]:
            slots = probe(path)["header_frames"]
            assert slots == 15, "%s: a one-second segment holds %s frames" % (kind, slots)
        assert parts_in(segments) == [] and parts_in(folder) == [], "%s: hidden files left" % kind
        print("%s: single recording %d frames; %d segments of %s frames, numbers %d..%d" % (
            kind, len(single), len(numbers), [len(n) for n in numbers], numbers[0][0], numbers[-1][-1]))


def every_disk():
    if os.geteuid() != 0:
        print("SKIP: not root: nothing can be mounted")
        raise SystemExit(SKIP_CODE)
    with Mounts() as mounts:
        for kind, why in mounts.skipped.items():
            print("%s skipped: %s" % (kind, why))
        if not mounts.kinds:
            print("SKIP: no file system to try could be mounted")
            raise SystemExit(SKIP_CODE)
        for kind, point in mounts.kinds.items():
            folder = os.path.join(point, "recordings")
            os.makedirs(folder)
            kill_early(kind, folder)
            record_there(kind, folder)


def home_not_utf8():
    """A home folder named with a byte that is not UTF-8 (Latin-1 e-acute)."""
    root = tempfile.mkdtemp(prefix="recorder-home-bytes-")
    home = os.fsdecode(os.path.join(os.fsencode(root), b"h\xe9"))
    os.makedirs(home)
    try:
        with home_session("test_every_disk", home) as s:
            s.start()
            s.open_device()
            s.key("F1")
            time.sleep(1.0)
            s.key("F4")
            target = os.path.join(home, "capture.avi")
            wait_until(lambda: os.path.exists(target), timeout=20, what="the default file in the home folder")
            s.click_control("Button9")
            wait_until(lambda: os.path.isdir(os.path.join(home, "capture"))
                       and avi_files(os.path.join(home, "capture")), timeout=20,
                       what="a segment in the default monitoring folder")
            s.key("Escape")
            wait_until(lambda: "monitoring stopped" in log_text(s), timeout=10, what="monitoring to stop")
            time.sleep(1.5)
            log = log_text(s)
            assert "refused" not in log and "monitoring waits" not in log and "not started" not in log, \
                "a default was refused:\n" + log[-2000:]
            frames_of(target)
            for path in avi_files(os.path.join(home, "capture")):
                frames_of(path)
            print("home %r: capture.avi and %d segments" % (os.fsencode(home), len(avi_files(os.path.join(home, "capture")))))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test():
    # A run that times out is ended with SIGTERM: unwind, so the file systems are unmounted.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    home_not_utf8()
    every_disk()


if __name__ == "__main__":
    main_guard(test)
