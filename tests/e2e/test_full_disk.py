"""A full disk, as it happens to a recorder left running: the recordings go to a small
filesystem of their own (a tmpfs mounted for the test) whose free space the test sets with a
ballast file.

Single recording: with little room above the 64 MB reserve, F1 records until the reserve is
reached and the recording ends by itself; the file plays through without a complaint from
ffprobe or ffmpeg and holds every frame its index lists; the status line is back at standby.
F1 while the disk stays below the reserve leaves the finished file untouched. When another
program fills the disk to the last byte under a running recording, that recording too ends by
itself with a playable file. After space is freed, F1 records again.

Monitoring: two-second segments until the reserve is reached; while the disk stays full, many
ticks pass and no file appears; once files are deleted, monitoring goes on by itself into new
files. Every file plays and is finished (its header counts the frames it holds).

A disk filled to the last byte and a file-size limit set during a recording keep every frame
written before the write that failed.

Needs root (to mount); without it the test is skipped (exit code 77)."""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

from harness import CONTROLS, Session, main_guard, wait_until, listed
from support.sequence_strip import decode_frames

SKIP_CODE = 77
MB = 1 << 20
RESERVE = 64 * MB             # the recorder's default disk reserve
DISK_SIZE = 112 * MB          # the small filesystem
STATE_PANEL = CONTROLS["StatusPanel0"]
SEGMENT_SECONDS = 2
SEGMENT_FRAMES = SEGMENT_SECONDS * 15
SEGMENT_NAME = re.compile(r"^\d{6}(?:-\d+)?\.avi$")
# Uncompressed 320x240 at 15 frames a second: about 3.5 MB a second.
BYTES_PER_SECOND = 320 * 240 * 3 * 15


class SmallDisk:
    """A tmpfs of DISK_SIZE bytes mounted on a fresh folder, with a ballast file that takes
    up whatever space the test does not want free. Unmounted on exit, whatever happened."""

    def __init__(self):
        self.root = None
        self.mounted = False
        self.ballast = None

    def __enter__(self):
        if os.geteuid() != 0:
            raise SkipTest("not root: a filesystem cannot be mounted")
        self.root = tempfile.mkdtemp(prefix="recorder-small-disk-")
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % DISK_SIZE,
                                 "recorder-small-disk", self.root], capture_output=True, text=True)
        if result.returncode != 0:
            os.rmdir(self.root)
            raise SkipTest("mounting a tmpfs was refused: " + result.stderr.strip())
        self.mounted = True
        self.ballast = os.path.join(self.root, "ballast")
        open(self.ballast, "wb").close()
        return self

    def __exit__(self, *exc):
        if self.mounted:
            if subprocess.run(["umount", self.root]).returncode != 0:
                subprocess.run(["umount", "-l", self.root])  # still busy: detach it anyway
            self.mounted = False
        if self.root:
            try:
                os.rmdir(self.root)
            except OSError as error:
                print("left behind: %s (%s)" % (self.root, error))
        return False

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def free(self):
        info = os.statvfs(self.root)
        return info.f_bavail * info.f_frsize

    def leave_free(self, wanted):
        """Grows or shrinks the ballast so that `wanted` bytes are free (to a page)."""
        size = max(0, os.path.getsize(self.ballast) + self.free() - wanted)
        if size > os.path.getsize(self.ballast):
            fd = os.open(self.ballast, os.O_WRONLY)
            try:
                os.posix_fallocate(fd, 0, size)
            finally:
                os.close(fd)
        else:
            os.truncate(self.ballast, size)

    def fill(self):
        """Takes every free byte, as another program writing to the same disk would."""
        with open(self.ballast, "ab", buffering=0) as ballast:
            block = bytes(MB)
            while True:
                try:
                    ballast.write(block)
                except OSError:
                    if len(block) == 1:
                        break
                    block = block[:len(block) // 2]


class SkipTest(Exception):
    pass


# --- looking at the files ---------------------------------------------------------------

def read_avi_index(path):
    """What an AVI file says about itself: the frame totals of its headers and, from its
    OpenDML indexes, the size of every frame chunk (0 for a slot whose frame was lost).
    Asserts that the RIFF parts fill the file exactly and that every indexed chunk lies
    whole inside it, as in a file that was finished rather than cut off."""
    with open(path, "rb") as f:
        data = f.read()
    name = os.path.basename(path)

    def u16(at):
        return struct.unpack_from("<H", data, at)[0]

    def u32(at):
        return struct.unpack_from("<I", data, at)[0]

    def u64(at):
        return struct.unpack_from("<Q", data, at)[0]

    def chunks(start, end):
        """(fourcc, data offset, size) of the chunks in [start, end); lists by their type."""
        at = start
        while at + 8 <= end:
            fourcc, size = data[at:at + 4], u32(at + 4)
            assert at + 8 + size <= end, "%s: chunk %r at %d runs past its parent" % (name, fourcc, at)
            if fourcc in (b"LIST", b"RIFF"):
                yield data[at + 8:at + 12], at + 12, size - 4
            else:
                yield fourcc, at + 8, size
            at += 8 + size + (size & 1)

    totals, super_index = {}, []
    parts = list(chunks(0, len(data)))
    assert parts and parts[0][0] == b"AVI ", "%s: not an AVI file" % name
    assert all(kind in (b"AVI ", b"AVIX") for kind, _, _ in parts), "%s: parts %s" % (name, parts)
    last_kind, last_at, last_size = parts[-1]
    assert last_at + last_size == len(data), "%s: %d bytes after the last RIFF part" % (
        name, len(data) - last_at - last_size)

    # The super index of each stream, in stream order: the picture's (00) and, with sound, the
    # sound's (01), whose index chunks must be whole too.
    stream_kind = []
    sound_index = []

    def walk(start, end):
        for fourcc, at, size in chunks(start, end):
            if fourcc in (b"hdrl", b"strl", b"odml"):
                walk(at, at + size)
            elif fourcc == b"avih":
                totals["avih"] = u32(at + 16)
            elif fourcc == b"strh":
                stream_kind.append(data[at:at + 4])
                if data[at:at + 4] == b"vids":
                    totals["strh"] = u32(at + 32)
            elif fourcc == b"dmlh":
                totals["dmlh"] = u32(at)
            elif fourcc == b"indx":
                entries = u32(at + 4)
                index = super_index if stream_kind[-1] == b"vids" else sound_index
                index.extend((u64(at + 24 + 16 * i), u32(at + 32 + 16 * i)) for i in range(entries))
    walk(parts[0][1], parts[0][1] + parts[0][2])

    for offset, size in sound_index:
        assert data[offset:offset + 4] == b"ix01" and u32(offset + 4) + 8 in (size, size + 8), \
            "%s: no sound index chunk at %d" % (name, offset)
        entries, base = u32(offset + 12), u64(offset + 20)
        for i in range(entries):
            chunk_at = base + u32(offset + 32 + 8 * i) - 8
            assert data[chunk_at:chunk_at + 4] == b"01wb", "%s: sound chunk %d of an index is not in the file" % (
                name, i)

    sizes = []
    for offset, size in super_index:
        assert data[offset:offset + 4] == b"ix00" and u32(offset + 4) + 8 in (size, size + 8), \
            "%s: no index chunk at %d" % (name, offset)
        entries, base = u32(offset + 12), u64(offset + 20)
        assert u16(offset + 8) == 2 and 32 + 8 * entries <= size, "%s: index chunk at %d is damaged" % (name, offset)
        for i in range(entries):
            chunk_at = base + u32(offset + 32 + 8 * i) - 8
            chunk_size = u32(offset + 36 + 8 * i) & 0x7FFFFFFF
            assert chunk_at + 8 + chunk_size <= len(data) and data[chunk_at + 2:chunk_at + 4] in (b"dc", b"db") \
                and u32(chunk_at + 4) == chunk_size, "%s: frame %d of the index is not in the file" % (name, len(sizes))
            sizes.append(chunk_size)
    return totals, sizes


def check_plays(path):
    """Asserts that the file is finished (its headers count the frames its index holds),
    that ffprobe and ffmpeg read it through without a word of complaint, and that they find
    every frame the index lists; returns the number of frames (lost ones included)."""
    name = os.path.basename(path)
    totals, sizes = read_avi_index(path)
    assert sizes, "%s holds no frame" % name
    assert totals.get("strh") == len(sizes) and totals.get("dmlh") == len(sizes), \
        "%s: the headers count %s frames, the index holds %d" % (name, totals, len(sizes))
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
         "-show_entries", "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1", path],
        capture_output=True, text=True, timeout=120)
    assert probe.returncode == 0 and not probe.stderr.strip(), \
        "%s: ffprobe says %r" % (name, probe.stderr.strip())
    decode = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    assert decode.returncode == 0 and not decode.stderr.strip(), \
        "%s: ffmpeg says %r" % (name, decode.stderr.strip())
    # A lost frame's slot is an empty chunk, which readers pass over.
    stored = sum(1 for size in sizes if size)
    assert int(probe.stdout.strip()) == stored, "%s: ffprobe reads %s frames, the index lists %d" % (
        name, probe.stdout.strip(), stored)
    return len(sizes)


def check_in_order(path):
    numbers = decode_frames(path)
    assert None not in numbers, "%s: unreadable frames: %s" % (path, numbers)
    assert all(a < b for a, b in zip(numbers, numbers[1:])), "%s: frames out of order: %s" % (path, numbers)
    return numbers


def file_state(path):
    info = os.stat(path)
    return info.st_size, info.st_mtime_ns


def log_text(s):
    with open(s.app_log, "rb") as log:
        return log.read().decode("utf-8", "replace")


def endings(s, reason):
    """The files whose recording the log says ended for `reason`."""
    return re.findall(r'recording ended: file "([^"]+)".*reason %s' % reason, log_text(s))


def recorded_frames(s, path):
    """The frame count of the log's ending line for `path`."""
    found = re.findall(r'recording ended: file "%s", (\d+) frames' % re.escape(path), log_text(s))
    assert len(found) == 1, "ending lines for %s: %s" % (path, found)
    return int(found[0])


# --- driving the program ----------------------------------------------------------------

def choose_uncompressed(s):
    """The compression dialog: the first codec of its list is uncompressed RGB."""
    known = s.find_windows()
    s.click_control("Button2")
    dialog = s.wait_for_new_window(known)
    time.sleep(0.5)
    s.key("Home", window=dialog)
    s.screenshot("02_compression_dialog")
    s.key("Return", window=dialog)
    wait_until(lambda: dialog not in s.find_windows(), timeout=20, what="the compression dialog to close")


def wait_for_standby(s, standby, name, timeout=30):
    def back():
        s.screenshot(name)
        return s.region(*STATE_PANEL) == standby
    wait_until(back, timeout=timeout, interval=0.5, what="the standby text (%s)" % name)


def start_session(name):
    s = Session(name, screen="1024x768x24")
    # Info lines too, so the log tells how each recording started and ended, and each line
    # with its level.
    os.environ["QT_LOGGING_RULES"] = "recorder.*=true"
    os.environ["QT_MESSAGE_PATTERN"] = "%{type} %{category}: %{message}"
    try:
        s.start()
    except BaseException:
        s.close()
        raise
    return s


# --- the cases --------------------------------------------------------------------------

def test_single_recording(disk):
    with start_session("test_full_disk_single") as s:
        standby = s.open_device()
        choose_uncompressed(s)
        folder = disk.path("single")
        os.makedirs(folder)
        target = os.path.join(folder, "first.avi")

        # About three seconds of room above the reserve: F1, and the recording ends by itself.
        disk.leave_free(RESERVE + 3 * BYTES_PER_SECOND)
        s.choose_capture_file(target)
        s.key("F1")
        wait_until(lambda: os.path.exists(target), timeout=10, what="the recording to start")
        time.sleep(1.0)
        s.screenshot("03_recording")
        assert s.region(*STATE_PANEL) != standby, "the status line does not show the recording"
        assert "codec Uncompressed" in log_text(s), "not recording uncompressed:\n" + log_text(s)[-2000:]
        wait_for_standby(s, standby, "04_ended_at_reserve")
        assert endings(s, "disk full") == [target], "the log tells another ending:\n" + log_text(s)[-2000:]
        assert "磁碟空間低於保留量，提早結束，已儲存：" + target in log_text(s), "the status bar did not say why it ended"
        assert disk.free() < RESERVE
        frames = check_plays(target)
        numbers = check_in_order(target)
        print("ended at the reserve: %d frames (%d..%d), %.1f MB free" % (
            frames, numbers[0], numbers[-1], disk.free() / MB))
        # Three seconds' room, checked about once a second: nothing like a stop at the start.
        assert frames >= 2 * 15, "only %d frames before the reserve" % frames
        assert s.alive(), "the program ended"

        # Still below the reserve: F1 is refused, said in a box, and the finished file stays
        # as it is.
        before = file_state(target)
        s.key("F1")
        box = s.wait_for_new_window([s.window])
        time.sleep(0.3)
        s.screenshot("05_refused_box")
        s.key("Return", window=box)
        wait_until(lambda: box not in s.find_windows(), timeout=10, what="the refusal box to close")
        s.focus()
        wait_for_standby(s, standby, "05_refused")
        assert file_state(target) == before, "a refused F1 touched the finished recording"
        assert check_plays(target) == frames
        assert sorted(listed(folder)) == ["first.avi"]

        # Another program takes the last byte while a recording runs.
        disk.leave_free(RESERVE + 40 * MB)
        second = os.path.join(folder, "second.avi")
        s.choose_capture_file(second)
        s.key("F1")
        wait_until(lambda: os.path.exists(second) and os.path.getsize(second) > 2 * MB,
                   timeout=10, what="the second recording to grow")
        disk.fill()
        wait_for_standby(s, standby, "06_ended_on_full_disk")
        assert second in endings(s, "disk full"), "the log tells another ending:\n" + log_text(s)[-2000:]
        frames_full = check_plays(second)
        check_in_order(second)
        # Every frame written before the write that failed is kept: its index went into room
        # written ahead of it.
        recorded = recorded_frames(s, second)
        print("ended on a full disk: %d of %d recorded frames in the file" % (frames_full, recorded))
        assert recorded - 1 <= frames_full <= recorded, "%d of %d frames kept" % (frames_full, recorded)
        assert check_plays(target) == frames, "the first recording changed"

        # Space again: F1 records, F4 stops, and the window still answers.
        os.truncate(disk.ballast, 0)
        third = os.path.join(folder, "third.avi")
        s.choose_capture_file(third)
        s.key("F1")
        wait_until(lambda: os.path.exists(third) and os.path.getsize(third) > MB,
                   timeout=10, what="a recording after space was freed")
        time.sleep(1.0)
        s.key("F4")
        wait_for_standby(s, standby, "07_after_space_freed")
        assert check_plays(third) >= 10
        assert third in endings(s, "abort key"), "F4 did not end the recording"
        assert s.alive(), "the program ended"

        # A file-size limit set while a recording runs (prlimit, as `ulimit -f` would for a
        # program started after it) is met like a full disk: every frame written is kept.
        limited = os.path.join(folder, "limited.avi")
        s.choose_capture_file(limited)
        s.key("F1")
        wait_until(lambda: os.path.exists(limited) and os.path.getsize(limited) > MB,
                   timeout=10, what="the recording under a size limit to grow")
        subprocess.run(["prlimit", "--pid", str(s.app.pid), "--fsize=%d:unlimited" % (os.path.getsize(limited) + 2 * MB)],
                       check=True)
        try:
            wait_for_standby(s, standby, "08_ended_at_size_limit")
            s.screenshot("08_ended_at_size_limit")
        finally:
            subprocess.run(["prlimit", "--pid", str(s.app.pid), "--fsize=unlimited:unlimited"], check=True)
        assert limited in endings(s, "file-size limit"), "the log tells another ending:\n" + log_text(s)[-2000:]
        kept = check_plays(limited)
        check_in_order(limited)
        recorded = recorded_frames(s, limited)
        print("ended at a file-size limit: %d of %d recorded frames in the file" % (kept, recorded))
        assert recorded - 1 <= kept <= recorded, "%d of %d frames kept" % (kept, recorded)
        assert s.alive(), "the program ended"
        assert s.find_windows() == [s.window], "a message box or another window is open"


def wait_for_settled(folder, quiet=1.5, timeout=30):
    """The names in `folder`, oldest first, once none has come or gone for `quiet` seconds."""
    def settled():
        names = sorted(listed(folder))
        time.sleep(quiet)
        return names if names == sorted(listed(folder)) else None
    wait_until(settled, timeout=timeout, interval=0.1, what="the folder to settle")
    return sorted(listed(folder), key=lambda n: os.stat(os.path.join(folder, n)).st_mtime_ns)


def test_monitoring(disk):
    with start_session("test_full_disk_monitoring") as s:
        standby = s.open_device()
        choose_uncompressed(s)
        folder = disk.path("segments")
        os.makedirs(folder)
        s.set_text("Edit1", folder)
        s.set_text("Edit2", str(SEGMENT_SECONDS))

        # Room for two segments and a quarter above the reserve: the third one passes the
        # reserve half a second in, well away from its end, so it ends for the full disk.
        disk.leave_free(RESERVE + int(2.25 * SEGMENT_SECONDS * BYTES_PER_SECOND))
        s.click_control("Button9")
        wait_until(lambda: endings(s, "disk full"), timeout=30, interval=0.2, what="a segment ending at the reserve")
        full_names = wait_for_settled(folder)
        s.screenshot("03_disk_full")
        print("segments until the reserve:", full_names)
        assert disk.free() < RESERVE
        assert len(full_names) >= 2, "the reserve was reached after %s" % full_names
        # Whole segments, then the one that reached the reserve.
        full_paths = [os.path.join(folder, n) for n in full_names]
        assert endings(s, "time limit") == full_paths[:-1] and endings(s, "disk full") == full_paths[-1:], \
            "the log tells other endings:\n" + log_text(s)[-3000:]

        # The disk stays full: tick after tick, no file appears, and the status line stays
        # at standby with no message box.
        tries_before = log_text(s).count("recording not started")
        time.sleep(3.0)
        s.screenshot("04_full_disk_ticks")
        assert sorted(listed(folder)) == sorted(full_names), "files appeared on a full disk: %s" % (
            sorted(set(listed(folder)) - set(full_names)))
        assert s.region(*STATE_PANEL) == standby, "the status line does not show standby"
        assert s.find_windows() == [s.window], "a message box or another window is open"
        # It goes on trying, tick after tick, and says so once, not ten times a second.
        assert log_text(s).count("recording not started") >= tries_before + 10, \
            "monitoring no longer tries to record"
        warnings = re.findall(r"^(?:[\d-]+ [\d:.]+ )?warning recorder\.capture: recording not started.*$", log_text(s), re.M)
        assert len(warnings) == 1 and warnings[0].endswith("free disk space is below the reserve"), \
            "refusal warnings: %s" % warnings[:5]
        for path in full_paths:
            frames = check_plays(path)
            assert frames == SEGMENT_FRAMES or path == full_paths[-1], "%s holds %d frames" % (path, frames)

        # Files deleted, space again: monitoring goes on by itself.
        for name in full_names:
            os.remove(os.path.join(folder, name))
        wait_until(lambda: len(listed(folder)) >= 2, timeout=20, interval=0.2,
                   what="monitoring to go on after space was freed")
        s.screenshot("05_going_on")
        s.key("Escape")
        later = wait_for_settled(folder)
        print("segments after space was freed:", later)
        assert all(SEGMENT_NAME.match(n) for n in later), later
        for name in later:
            frames = check_plays(os.path.join(folder, name))
            assert frames == SEGMENT_FRAMES or name == later[-1], "%s holds %d frames" % (name, frames)
        wait_for_standby(s, standby, "06_stopped")
        assert s.alive(), "the program ended"


def test_all():
    # A test run that times out is ended with SIGTERM: unwind, so the filesystem is unmounted.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("ended by SIGTERM"))
    try:
        with SmallDisk() as disk:
            test_single_recording(disk)
        with SmallDisk() as disk:
            test_monitoring(disk)
    except SkipTest as reason:
        print("SKIP: %s" % reason)
        raise SystemExit(SKIP_CODE)


if __name__ == "__main__":
    main_guard(test_all)
