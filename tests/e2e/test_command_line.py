"""The command line with no display at all: --help and --version answer and end with 0; every
mistake is said on stderr and ends with status 2 before anything is recorded, whatever it is
(an unknown option, a folder that is missing or not given, a length that is no positive whole
number, a camera or sound input the program does not list, options that need another), and
so is a window asked for without a display (one line naming --headless). --list-cameras and
--list-sounds print one text a line, each one that --camera / --sound accept."""
import os
import shutil
import subprocess
import tempfile
import time

from harness import fresh_folder, headless_env, main_guard, output_dir, listed


def run(args, env):
    started = time.monotonic()
    result = subprocess.run([os.environ["RECORDER_BIN"]] + args, env=env, capture_output=True, timeout=30)
    return result, time.monotonic() - started


def test():
    out = output_dir("test_command_line")
    home = tempfile.mkdtemp(prefix="recorder-home-")
    try:
        env = headless_env(home)
        folder = fresh_folder(os.path.join(out, "segments"))
        a_file = os.path.join(out, "a-file")
        open(a_file, "w").close()

        for args, expected in ((["--help"], ["--monitor", "--length", "--camera", "--sound", "--no-sound",
                                             "--headless", "--loop", "--keep-days", "結束狀態"]),
                               (["-h"], ["--monitor"]),
                               (["--version"], ["recorder 0."]),
                               (["-platform", "offscreen", "--version"], ["recorder 0."])):  # the toolkit's own
            result, seconds = run(args, env)
            text = result.stdout.decode()
            print("%s: status %d in %.2f s" % (" ".join(args), result.returncode, seconds))
            assert result.returncode == 0, "%s: status %d, %s" % (args, result.returncode, result.stderr.decode())
            assert all(word in text for word in expected), "%s printed:\n%s" % (args, text)
            assert not result.stderr, "%s: %s" % (args, result.stderr.decode())

        monitor = ["--headless", "--monitor", folder]
        cases = [
            (["--bogus"], "不認得的選項「--bogus」"),
            (["--headless", "--monitor"], "選項 --monitor 少了值"),
            (["--headless", "--monitor", ""], "少了資料夾"),
            (["--headless", "--monitor", os.path.join(out, "no-such-folder")], "不存在"),
            (["--headless", "--monitor", a_file], "不是資料夾"),
            (monitor + ["--length", "0"], "「0」不是正整數秒數"),
            (monitor + ["--length", "-1"], "「-1」不是正整數秒數"),
            (monitor + ["--length", "abc"], "「abc」不是正整數秒數"),
            (monitor + ["--length", "2.5"], "「2.5」不是正整數秒數"),
            (monitor + ["--length", "99999999999"], "不是正整數秒數"),
            (monitor + ["--camera", "No Such Camera"], "找不到攝影機「No Such Camera」。可用的攝影機：\n  測試圖樣"),
            (monitor + ["--sound", "No Such Input"], "找不到聲音輸入「No Such Input」"),
            (monitor + ["--sound", "無", "--no-sound"], "不能一起用"),
            (monitor + ["--keep-days", "3"], "--keep-days 要和 --loop 一起用"),
            (monitor + ["--length", "2", "--length", "3"], "只能給一次"),
            (monitor + ["extra"], "「extra」"),
            (["--headless"], "--headless 要和 --monitor"),
            (["--length", "5"], "--length 要和 --monitor"),
            (["--list-cameras", "--list-sounds"], "一次只能用一個"),
            (["--list-cameras", "--camera", "x"], "--camera 不能和 --list-cameras"),
            (["--list-sounds", "--monitor", folder], "--monitor 不能和"),
            (["--list-sounds", "--camera", "No Such Camera"], "找不到攝影機「No Such Camera」"),
            # No display and no --headless: the window cannot open, and the line says how to go on.
            ([], "--headless"),
            (["--monitor", folder], "--headless"),
        ]
        for args, expected in cases:
            result, seconds = run(args, env)
            said = result.stderr.decode()
            print("%-60s status %d in %.2f s: %s" % (" ".join(args)[-60:], result.returncode, seconds,
                                                    said.splitlines()[0] if said else ""))
            assert result.returncode == 2, "%s: status %d, stderr %s" % (args, result.returncode, said)
            assert expected in said, "%s: %r not in %r" % (args, expected, said)
            assert not result.stdout, "%s wrote to stdout: %s" % (args, result.stdout.decode())
            assert listed(folder) == [], "%s recorded: %s" % (args, listed(folder))
        no_display = run(["--monitor", folder], env)[0].stderr.decode()
        assert no_display.count("\n") == 1 and "DISPLAY" in no_display, no_display

        listing = run(["--list-cameras"], env)[0]
        cameras = listing.stdout.decode().splitlines()
        print("--list-cameras:", cameras)
        assert listing.returncode == 0 and "測試圖樣 (內建)" in cameras, listing
        for camera in cameras:  # each line pasted back is accepted
            sounds = run(["--list-sounds", "--camera", camera], env)[0]
            print("--list-sounds --camera %r: status %d, %s" % (camera, sounds.returncode, sounds.stdout.decode().splitlines()))
            assert sounds.returncode == 0 and sounds.stdout, sounds
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main_guard(test)
