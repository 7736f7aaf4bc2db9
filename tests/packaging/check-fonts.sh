#!/usr/bin/env bash
# The package needs one Traditional Chinese Ming font, either of two packages. For each one
# alone, the program's font substitution must pick it for the forms' "細明體" and it must draw
# every Chinese character the program shows. Without either, the check must fail: that shows
# it looks at the glyphs rather than trusting a fallback.
# Usage: check-fonts.sh <font_probe> <files holding the program's texts>...
set -euo pipefail

probe=$1
shift
texts=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/recorder-fonts.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# run_with <font folder> : runs the probe seeing only that folder and DejaVu (for Latin text).
run_with() {
    cat >"$work/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>$1</dir>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$work/cache</cachedir>
</fontconfig>
CONF
    rm -rf "$work/cache"
    FONTCONFIG_FILE="$work/fonts.conf" QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" "$probe" "${texts[@]}"
}

# package | its font folder | the family the substitution must choose
while IFS='|' read -r package folder family; do
    if [ ! -d "$folder" ]; then
        echo "FAIL: $package is not installed ($folder missing)" >&2
        failures=$((failures + 1))
        continue
    fi
    if out=$(run_with "$folder") && [ "$(head -n1 <<<"$out")" = "$family" ]; then
        echo "ok   only $package: $family draws every character"
    else
        echo "FAIL: only $package: expected $family drawing every character, got: $out" >&2
        failures=$((failures + 1))
    fi
done <<'CASES'
fonts-arphic-uming|/usr/share/fonts/truetype/arphic|AR PL UMing TW
fonts-noto-cjk|/usr/share/fonts/opentype/noto|Noto Serif CJK TC
CASES

# Exit status 1: characters missing (2 would be a probe that could not run).
status=0
out=$(run_with "$work/no-such-folder") || status=$?
if [ $status -eq 1 ]; then
    echo "ok   without a Chinese font: $(tail -n1 <<<"$out" | cut -c1-60)..."
else
    echo "FAIL: without a Chinese font the probe gave status $status: $out" >&2
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] || exit 1
