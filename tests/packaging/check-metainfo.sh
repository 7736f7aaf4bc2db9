#!/usr/bin/env bash
# The AppStream metainfo in both forms the build writes: the installed one, which names no
# address while the program has no public site, and one with a site's addresses. Both pass
# "appstreamcli validate --pedantic" as far as it can check without the network, and every
# screenshot named is in docs/screenshots at the size stated, wide enough for software centres.
# Usage: check-metainfo.sh <installed form> <form with a site> <screenshots folder>
set -euo pipefail

installed=$1 published=$2 shots=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for file in "$installed" "$published"; do
  echo "== $(basename "$file")"
  appstreamcli validate --pedantic --no-net "$file" || fail "appstreamcli validate $file"
done
if grep -n -E '<url |<image' "$installed"; then fail "the installed metainfo names addresses that do not exist"; fi

found=0
while read -r width height name; do
  found=$((found + 1))
  png="$shots/$name"
  [ -f "$png" ] || { fail "$name is not in $shots"; continue; }
  actual=$(file -b "$png" | sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1 \2/p')
  [ "$actual" = "$width $height" ] || fail "$name is ${actual:-not a PNG}, the metainfo says $width x $height"
  [ "$width" -ge 1248 ] || fail "$name is $width wide; software centres want at least 1248"
  echo "ok   $name $width x $height"
done < <(sed -n 's/.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">.*\/\([^/<]*\)<\/image>.*/\1 \2 \3/p' "$published")
[ "$found" -gt 0 ] || fail "no screenshots in $published"
[ $failures -eq 0 ] || exit 1
