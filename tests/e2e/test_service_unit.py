"""The service under a real systemd: a private `systemd --user` and its own journald, in a mount
namespace of their own (needs root; skipped otherwise), run the installed user unit as shipped,
with one drop-in that shortens its waits (WatchdogSec=4s, RestartSec=1s) so the test takes
seconds, not minutes.

- Readiness: `systemctl start` of an instance whose settings are wrong fails; its error is in
  the journal at priority 3.
- An instance without a settings file records the first camera into ~/capture/INSTANCE, which
  it makes; its folder and files are the user's alone (UMask=0077).
- SIGHUP: the files are finished and the service starts again (it is not ended for good).
- The watchdog: a program stopped with SIGSTOP is killed and started again.
- Warnings reach the journal at priority 4 (`journalctl -p warning`), information at 6.
Every file left plays."""
import glob
import os
import shutil
import stat
import subprocess
import sys
import time

from harness import main_guard, probe, skip, wait_until

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "packaging", "systemd", "recorder-monitor@.service.in")
INSIDE = "RECORDER_SERVICE_TEST_INSIDE"
DROP_IN = "[Service]\nWatchdogSec=4s\nRestartSec=1s\n"


def run(*args, check=True):
    result = subprocess.run(list(args), capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError("%s: status %d\n%s%s" % (" ".join(args), result.returncode, result.stdout, result.stderr))
    return result


def systemctl(*args, check=True):
    return run("systemctl", "--user", "--no-pager", *args, check=check)


def show(unit, prop):
    return systemctl("show", "-P", prop, unit).stdout.strip()


def journal(unit, *args):
    return run("journalctl", "--no-pager", "-q", "-o", "cat", "_SYSTEMD_UNIT=" + unit, *args).stdout


class PrivateSystemd:
    """journald and a user manager on private /run folders; HOME and the unit in `home`."""

    def __init__(self, home):
        self.processes = []
        for folder in ("/run/systemd", "/run/log", "/run/user"):
            os.makedirs(folder, exist_ok=True)
            run("mount", "-t", "tmpfs", "tmpfs", folder)
        os.makedirs("/run/systemd/system")  # what tells the user manager that systemd runs
        os.makedirs("/run/systemd/journal")
        os.makedirs("/run/user/0", mode=0o700)
        os.makedirs(home)
        os.environ.update({"XDG_RUNTIME_DIR": "/run/user/0", "HOME": home,
                           "XDG_CONFIG_HOME": os.path.join(home, ".config")})
        for variable in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_DATA_HOME"):
            os.environ.pop(variable, None)
        # The user manager hands its environment to the unit. LeakSanitizer stops the program's
        # threads through ptrace, which the unit's system call filter refuses (a fatal error in
        # the sanitizer's report); the program's leaks are checked in every other test.
        if "ASAN_OPTIONS" in os.environ:
            os.environ["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.processes.append(subprocess.Popen(["/lib/systemd/systemd-journald"]))
        wait_until(lambda: os.path.exists("/run/systemd/journal/stdout"), timeout=20, what="journald")
        self.processes.append(subprocess.Popen(["/lib/systemd/systemd", "--user"], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        wait_until(lambda: systemctl("is-system-running", check=False).stdout.strip() in ("running", "degraded"),
                   timeout=30, what="the user manager")

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def install_unit(home, binary):
    units = os.path.join(home, ".config", "systemd", "user")
    os.makedirs(os.path.join(units, "recorder-monitor@.service.d"))
    with open(TEMPLATE, encoding="utf-8") as f:
        text = f.read().replace("@RECORDER_BINARY@", binary)
    with open(os.path.join(units, "recorder-monitor@.service"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(units, "recorder-monitor@.service.d", "quicker.conf"), "w", encoding="utf-8") as f:
        f.write(DROP_IN)
    systemctl("daemon-reload")


def readiness_fails_for_a_bad_instance(home):
    config = os.path.join(home, ".config", "recorder")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "bad.conf"), "w", encoding="utf-8") as f:
        f.write("RECORDER_LENGTH=0\n")
    unit = "recorder-monitor@bad.service"
    started = systemctl("start", unit, check=False)
    print("start of a bad instance: status %d" % started.returncode)
    assert started.returncode != 0, "systemctl start succeeded for an instance that ends with status 2"
    systemctl("stop", unit, check=False)
    errors = journal(unit, "-p", "err")
    print("its errors in the journal:", errors.strip().splitlines()[:2])
    assert "不是正整數秒數" in errors, "the mistake is not in the journal at priority 3:\n%s\n%s" % (
        systemctl("status", unit, check=False).stdout, run("journalctl", "--no-pager", "-n", "30").stdout)


def files_in(folder):
    return sorted(glob.glob(os.path.join(folder, "*.avi")))


def test_inside():
    binary = os.path.abspath(os.environ["RECORDER_BIN"])
    # On the private /run/user (a tmpfs of this namespace), not under /tmp: the unit's /tmp is
    # its own (PrivateTmp=yes).
    home = "/run/user/home"
    manager = PrivateSystemd(home)
    try:
        install_unit(home, binary)
        readiness_fails_for_a_bad_instance(home)

        unit = "recorder-monitor@door.service"
        folder = os.path.join(home, "capture", "door")
        began = time.monotonic()
        systemctl("start", unit)
        print("started (ready) in %.1f s; files: %s" % (time.monotonic() - began, files_in(folder)))
        assert show(unit, "ActiveState") == "active", systemctl("status", unit, check=False).stdout
        assert os.path.isdir(folder), "the default folder was not made"
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700, oct(os.stat(folder).st_mode)
        wait_until(lambda: files_in(folder), timeout=20, what="the first file")
        print("status:", show(unit, "StatusText"))

        # SIGHUP: every file finished, the service back.
        pid = show(unit, "MainPID")
        systemctl("kill", "-s", "HUP", "--kill-whom=main", unit)
        wait_until(lambda: show(unit, "MainPID") not in ("0", pid) and show(unit, "ActiveState") == "active",
                   timeout=30, what="the service started again after SIGHUP")
        print("after SIGHUP: restarts %s, main PID %s -> %s" % (show(unit, "NRestarts"), pid, show(unit, "MainPID")))

        # The watchdog: a stopped program is killed and started again.
        pid = show(unit, "MainPID")
        restarts = int(show(unit, "NRestarts"))
        os.kill(int(pid), 19)  # SIGSTOP
        stopped_at = time.monotonic()
        wait_until(lambda: int(show(unit, "NRestarts")) > restarts and show(unit, "ActiveState") == "active",
                   timeout=60, what="the watchdog's restart of a stopped program")
        print("watchdog restart %.1f s after SIGSTOP; result %s" % (time.monotonic() - stopped_at, show(unit, "Result")))

        systemctl("stop", unit)
        text = journal(unit)
        warnings = journal(unit, "-p", "warning")
        print("warnings:", [line for line in warnings.splitlines()][:6])
        assert "ending: SIGHUP" in warnings, "the SIGHUP warning is not at priority 4:\n" + text[-3000:]
        assert "monitoring into" not in warnings and "monitoring into" in text, "information is not at priority 6"

        files = files_in(folder)
        print("files:", [os.path.basename(f) for f in files])
        assert len(files) >= 3, files
        for path in files:
            assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, "%s is %o" % (path, os.stat(path).st_mode)
            info = probe(path)
            assert info["frames"], "%s does not play: %s" % (path, info)
    finally:
        manager.close()


def test():
    if os.environ.get(INSIDE):
        test_inside()
        return
    if os.geteuid() != 0:
        skip("needs root for a private mount namespace")
    if not os.path.exists("/lib/systemd/systemd-journald") or not shutil.which("unshare"):
        skip("no systemd here")
    env = dict(os.environ, **{INSIDE: "1"})
    result = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, os.path.abspath(__file__)],
                            env=env, timeout=280)
    if result.returncode != 0:
        raise AssertionError("the test in its namespace ended with status %d" % result.returncode)


if __name__ == "__main__":
    main_guard(test)
