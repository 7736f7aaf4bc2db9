"""Every stall said, once as it begins and once with its length as it ends, by the program run
as a service runs it (headless, monitoring in 2-second files):

- a FUSE folder (bindfs) whose daemon is stopped with SIGSTOP for STALL_SECONDS: the writes
  into it do not return, "寫入停頓" is said once, and "寫入停頓結束：共 N 秒" with N the time
  it was stopped; every file left plays (needs root to mount; that half is skipped otherwise);
- a private PulseAudio server, recorded with --sound, stopped with SIGSTOP for STALL_SECONDS:
  it stays connected but sends nothing, and "聲音停頓" is said the same way.

RECORDER_STALL_SECONDS sets the length (default 10; the issue's figures were 40 and 30)."""
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from harness import Headless, end_with_sigterm, fresh_folder, main_guard, output_dir, probe, wait_until

STALL_SECONDS = int(os.environ.get("RECORDER_STALL_SECONDS", "10"))


def said_once_with_length(log, head):
    began = [line for line in log.splitlines() if head + "：" in line]
    ended = [re.search(head + r"結束：共 (\d+) 秒", line) for line in log.splitlines()]
    ended = [int(m.group(1)) for m in ended if m]
    print("%s: began %d time(s), ended %s" % (head, len(began), ended))
    assert len(began) == 1, "%s said %d times:\n%s" % (head, len(began), "\n".join(began))
    assert len(ended) == 1, "%s's end said %d times" % (head, len(ended))
    # Said from 2 s of quiet on; its length counts from the last sign of life.
    assert STALL_SECONDS - 2 <= ended[0] <= STALL_SECONDS + 3, "length %d s for a stop of %d s" % (ended[0], STALL_SECONDS)


def stopped_for(pid):
    os.kill(pid, signal.SIGSTOP)
    try:
        time.sleep(STALL_SECONDS)  # the stall under test is this long, by definition
    finally:
        os.kill(pid, signal.SIGCONT)


def run_and_stop(out, name, argv_tail, home, stop_pid):
    log = os.path.join(out, name + ".log")
    argv = [os.environ["RECORDER_BIN"], "--headless", "--length", "2"] + argv_tail
    with Headless(argv, home, log) as app:
        # Stopped just after a file has begun, so the stall falls inside it (the recorder's
        # writer waits; the window's thread touches the folder only between files).
        wait_until(lambda: app.output().count("錄影中") >= 2 or not app.running(), timeout=30,
                   what="the second file begun")
        assert app.running(), app.output()
        stopped_for(stop_pid)
        wait_until(lambda: "停頓結束" in app.output() or not app.running(), timeout=30, what="the end of the stall")
        # Recording goes on: a file saved after the stall's end.
        wait_until(lambda: "已儲存" in app.output().split("停頓結束")[-1] or not app.running(), timeout=30,
                   what="a file saved after the stall")
        status, = end_with_sigterm(app)
        text = app.output()
    assert status == 0, "status %d\n%s" % (status, text[-3000:])
    return text


def disk_stall(out, home):
    if os.geteuid() != 0 or not shutil.which("bindfs"):
        print("SKIP (disk): needs root and bindfs")
        return
    source = fresh_folder(os.path.join(out, "bindfs-source"))
    mount = fresh_folder(os.path.join(out, "bindfs-mount"))
    daemon = subprocess.Popen(["bindfs", "-f", source, mount])
    try:
        wait_until(lambda: os.path.ismount(mount), timeout=20, what="the bindfs mount")
        text = run_and_stop(out, "disk", ["--monitor", mount], home, daemon.pid)
        said_once_with_length(text, "寫入停頓")
        files = sorted(glob.glob(os.path.join(source, "*.avi")))
        print("files:", [os.path.basename(f) for f in files])
        assert files, "no file"
        for path in files:
            assert probe(path)["frames"], "%s does not play" % path
    finally:
        subprocess.run(["fusermount", "-u", mount], check=False)
        daemon.terminate()
        daemon.wait(timeout=20)


def sound_stall(out, home):
    if not shutil.which("pulseaudio"):
        print("SKIP (sound): no pulseaudio")
        return
    run_dir = tempfile.mkdtemp(prefix="pa-")
    socket = os.path.join(run_dir, "pa.sock")
    env = dict(os.environ, HOME=run_dir, XDG_RUNTIME_DIR=run_dir, PULSE_SERVER="unix:" + socket)
    server = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                               "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
                               "-L", "module-sine-source source_name=sine rate=48000 frequency=440"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.environ["PULSE_SERVER"] = "unix:" + socket  # the recorder's (Headless copies os.environ)
    try:
        wait_until(lambda: os.path.exists(socket), timeout=20, what="the PulseAudio socket")
        folder = fresh_folder(os.path.join(out, "sound"))
        listed = subprocess.run([os.environ["RECORDER_BIN"], "--list-sounds"], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, HOME=home)).stdout.splitlines()
        inputs = [line for line in listed if "ine" in line or "正弦" in line] or listed[1:2]
        print("sound inputs:", listed, "recording", inputs[:1])
        text = run_and_stop(out, "sound", ["--monitor", folder, "--sound", inputs[0]], home, server.pid)
        said_once_with_length(text, "聲音停頓")
    finally:
        os.environ.pop("PULSE_SERVER", None)
        server.terminate()
        server.wait(timeout=20)
        shutil.rmtree(run_dir, ignore_errors=True)


def test():
    out = output_dir("test_stalls")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    try:
        disk_stall(out, home)
        sound_stall(out, home)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main_guard(test)
