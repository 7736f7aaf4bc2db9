"""The manual page says what the program does: every option --help prints has its entry under
OPTIONS and a place in the SYNOPSIS, and the page describes no option the program does not
have. The page is read as groff source, so no man program is needed."""
import os
import re
import subprocess
import tempfile

from harness import headless_env, main_guard

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGE = os.path.join(ROOT, "packaging", "recorder.1")
OPTION = re.compile(r"\\?-\\?-([a-z][a-z]*(?:\\?-[a-z]+)*)")


def sections(source):
    """The page's sections by their .SH heading, groff escapes of '-' removed."""
    parts, name = {}, None
    for line in source.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            parts[name] = []
        elif name:
            parts[name].append(line)
    return {key: "\n".join(lines) for key, lines in parts.items()}


def options_in(text):
    return {match.replace("\\", "") for match in OPTION.findall(text)}


def entries(options_section):
    """The options that head an entry (the line after each .TP)."""
    lines = options_section.splitlines()
    return set().union(*(options_in(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")))


def test():
    with open(PAGE, encoding="utf-8") as f:
        page = sections(f.read())
    help_text = subprocess.run([os.environ["RECORDER_BIN"], "--help"], env=headless_env(tempfile.gettempdir()),
                               capture_output=True, text=True, timeout=30, check=True).stdout
    printed = {m for line in help_text.splitlines() if line.lstrip().startswith("-")
               for m in re.findall(r"--([a-z][a-z-]*)", line.split("  ")[1] if line.startswith("  ") else line)}
    described = entries(page["OPTIONS"])
    print("--help:", sorted(printed))
    print("OPTIONS:", sorted(described))
    assert printed, "no option found in --help:\n" + help_text
    assert printed - described == set(), "--help prints options the page lacks: %s" % sorted(printed - described)
    assert described - printed == set(), "the page describes options --help lacks: %s" % sorted(described - printed)
    in_synopsis = options_in(page["SYNOPSIS"])
    assert printed - in_synopsis == set(), "the SYNOPSIS lacks %s" % sorted(printed - in_synopsis)
    for section in ("EXIT STATUS", "SIGNALS", "ENVIRONMENT", "SERVICE"):
        assert section in page, "the page has no %s section" % section


if __name__ == "__main__":
    main_guard(test)
