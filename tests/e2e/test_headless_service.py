"""The service, as systemd would run it: the user unit template passes systemd-analyze verify;
its ExecStart line, expanded with an instance's settings file as systemd expands it, runs the
recorder with no display and no X server at all for about seven seconds in files of two
seconds. SIGTERM then ends it with status 0 and every file finished: at least three, each plays,
the test pattern's frame numbers run on from file to file, and the sound is as long as the
picture in each. Its status lines (every 2 s here, RECORDER_STATUS_SECONDS, and one at the end)
add up to the frames the files hold; the last file too is said saved."""
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time

from harness import Headless, end_with_sigterm, fresh_folder, main_guard, output_dir, probe, wait_until, listed
from support.sequence_strip import decode_many
from test_monitoring import NAME
from test_sound import check_files as check_sound

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "packaging", "systemd", "recorder-monitor@.service.in")
INSTANCE = "door"
RUN_SECONDS = 7.0


def unit_text(binary):
    with open(TEMPLATE, encoding="utf-8") as f:
        return f.read().replace("@RECORDER_BINARY@", binary)


def service_settings(text):
    """The [Service] section's settings, in order, continuation lines joined."""
    settings, section = [], None
    for line in re.sub(r"\\\n", " ", text).splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line
        elif section == "[Service]" and line and not line.startswith(("#", ";")):
            key, _, value = line.partition("=")
            settings.append((key.strip(), value.strip()))
    return settings


def specifiers(value, home, config):
    table = {"%h": home, "%i": INSTANCE, "%I": INSTANCE, "%E": config, "%%": "%"}
    return re.sub(r"%[hiIE%]", lambda m: table[m.group(0)], value)


def exec_start(text, home, config):
    """The command line systemd runs: Environment= then EnvironmentFile= set the variables;
    "${X}" is one argument with X's exact value, a bare $X word X's value split at blanks."""
    variables, command = {}, None
    for key, value in service_settings(text):
        value = specifiers(value, home, config)
        if key == "Environment":
            for word in shlex.split(value):
                name, _, content = word.partition("=")
                variables[name] = content
        elif key == "EnvironmentFile":
            with open(value.lstrip("-"), encoding="utf-8") as f:
                for line in f:
                    if "=" in line and not line.lstrip().startswith("#"):
                        name, _, content = line.strip().partition("=")
                        variables[name] = content
        elif key == "ExecStart":
            command = value
    argv = []
    for word in shlex.split(command):
        whole = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if whole:
            argv.extend(variables.get(whole.group(1), "").split())
        else:
            argv.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", lambda m: variables.get(m.group(1), ""), word))
    return argv


def verify(text, out):
    units = fresh_folder(os.path.join(out, "units"))
    path = os.path.join(units, "recorder-monitor@.service")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    instance = os.path.join(units, "recorder-monitor@%s.service" % INSTANCE)
    os.symlink(path, instance)
    result = subprocess.run(["systemd-analyze", "verify", "--man=no", instance], capture_output=True, text=True,
                            timeout=60)
    print("systemd-analyze verify: status %d %s" % (result.returncode, (result.stdout + result.stderr).strip()))
    assert result.returncode == 0 and not result.stderr.strip(), result.stdout + result.stderr


def test():
    binary = os.path.abspath(os.environ["RECORDER_BIN"])
    out = output_dir("test_headless_service")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    try:
        text = unit_text(binary)
        verify(text, out)

        folder = fresh_folder(os.path.join(out, "segments"))
        config = os.path.join(home, ".config")
        os.makedirs(os.path.join(config, "recorder"))
        with open(os.path.join(config, "recorder", INSTANCE + ".conf"), "w", encoding="utf-8") as f:
            f.write("RECORDER_FOLDER=%s\nRECORDER_LENGTH=2\n" % folder)
        argv = exec_start(text, home, config)
        print("ExecStart:", argv)
        assert argv[1:5] == ["--headless", "--monitor", folder, "--length"], argv

        os.environ["RECORDER_STATUS_SECONDS"] = "2"
        with Headless(argv, home, os.path.join(out, "recorder.log"), cwd="/") as app:
            wait_until(lambda: listed(folder) or not app.running(), timeout=20, what="the first file")
            time.sleep(RUN_SECONDS)
            assert app.running(), "the recorder ended by itself with status %s" % app.process.returncode
            status, = end_with_sigterm(app)
        said = app.output()
        print(said)
        assert status == 0, "status %d after SIGTERM" % status
        for line in ("device opened: test-pattern", "monitoring into %s in files of 2 s" % folder, "ending: SIGTERM"):
            assert line in said, "the log lacks %r" % line

        names = sorted(listed(folder), key=lambda n: os.stat(os.path.join(folder, n)).st_mtime)
        print("files:", names)
        assert len(names) >= 3 and all(NAME.match(n) for n in names), names
        paths = [os.path.join(folder, n) for n in names]
        for path in paths:
            info = probe(path)
            assert info["frames"] and not info["stderr"].strip(), "%s does not play cleanly: %s" % (path, info)
        numbers = decode_many(paths)
        breaks = [(a, b) for a, b in zip(numbers, numbers[1:]) if a is None or b != a + 1]
        assert None not in numbers and not breaks, "frame numbers do not run on: %s" % breaks[:10]
        print("frames %d..%d in %d files" % (numbers[0], numbers[-1], len(paths)))
        check_sound(paths, min_beeps=int(RUN_SECONDS) - 2)

        said_frames = [int(m.group(1)) for m in re.finditer(r"status: file .*?, (\d+) frames and \d+ dropped", said)]
        in_files = [probe(p)["header_frames"] or probe(p)["frames"] for p in paths]
        print("status lines: %s frames; files: %s" % (said_frames, in_files))
        assert len(said_frames) >= 2, "fewer than two status lines"
        assert sum(in_files) == sum(said_frames), \
            "the status lines say %d frames, the files hold %d" % (sum(said_frames), sum(in_files))
        assert "已儲存：" + paths[-1] in said, "the last file is not said saved"
    finally:
        os.environ.pop("RECORDER_STATUS_SECONDS", None)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main_guard(test)
