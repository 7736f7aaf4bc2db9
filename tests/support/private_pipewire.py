"""A PipeWire server of the test's own (its own runtime folder and D-Bus session bus, PipeWire
and WirePlumber) with camera nodes of our own (tests/tools/pipewire_test_camera.cpp, whose
path is in $PIPEWIRE_TEST_CAMERA). Programs started afterwards find it through
PIPEWIRE_RUNTIME_DIR, which is set in os.environ while the server lives.

    with PrivatePipeWire() as pw:
        pw.add_camera("testcam", "Test Camera")
        ...
        pw.remove_camera("testcam")
"""
import os
import shutil
import subprocess
import tempfile
import time

from support.processes import stop_process


class PrivatePipeWireError(RuntimeError):
    pass


def _wait(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise PrivatePipeWireError("timed out waiting for " + what)
        time.sleep(0.05)


class PrivatePipeWire:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pipewire-server-")
        self.run_dir = os.path.join(self.dir, "run")
        os.mkdir(self.run_dir, 0o700)
        self.servers = []
        self.cameras = {}
        self.previous = os.environ.get("PIPEWIRE_RUNTIME_DIR")
        self.camera_binary = os.environ.get("PIPEWIRE_TEST_CAMERA", "")

    def env(self):
        return {"XDG_RUNTIME_DIR": self.run_dir, "PIPEWIRE_RUNTIME_DIR": self.run_dir,
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.run_dir, "bus"),
                "HOME": self.dir, "PATH": "/usr/bin:/bin"}

    def _spawn(self, args, quiet=False):
        return subprocess.Popen(args, env=self.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL if quiet else None)

    def __enter__(self):
        if not os.path.isfile(self.camera_binary):
            raise PrivatePipeWireError("PIPEWIRE_TEST_CAMERA is not set to the built test camera")
        bus = os.path.join(self.run_dir, "bus")
        self.servers.append(self._spawn(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus],
                                        quiet=True))
        _wait(lambda: os.path.exists(bus), 10, "dbus-daemon")
        self.servers.append(self._spawn(["pipewire"]))
        _wait(lambda: self._cli("info", "0"), 10, "pipewire")
        self.servers.append(self._spawn(["wireplumber"], quiet=True))
        os.environ["PIPEWIRE_RUNTIME_DIR"] = self.run_dir
        return self

    def __exit__(self, *exc):
        for name in list(self.cameras):
            self.remove_camera(name, wait=False)
        for proc in reversed(self.servers):
            stop_process(proc)
        if self.previous is None:
            os.environ.pop("PIPEWIRE_RUNTIME_DIR", None)
        else:
            os.environ["PIPEWIRE_RUNTIME_DIR"] = self.previous
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def _cli(self, *args):
        result = subprocess.run(["pw-cli", *args], env=self.env(), capture_output=True, text=True, timeout=10)
        return result.returncode == 0 and result.stdout

    def listed(self, node_name):
        out = self._cli("ls", "Node") or ""
        return ('node.name = "%s"' % node_name) in out

    def add_camera(self, node_name, description, first_number=0):
        self.cameras[node_name] = self._spawn([self.camera_binary, node_name, description, str(first_number)])
        _wait(lambda: self.listed(node_name), 10, "camera " + node_name)

    def remove_camera(self, node_name, wait=True):
        stop_process(self.cameras.pop(node_name))
        if wait:
            _wait(lambda: not self.listed(node_name), 10, "camera %s to go" % node_name)

