#!/usr/bin/env bash
# Prints, for each test that failed in the last ctest run of the given build folders, the lines
# of its output that say why (gtest's failures, Python's assertions, sanitizer headlines). The
# sanitizer runs come first in scripts/test.sh; this repeats their reasons where a reader of the
# end of the output finds them.
# Usage: scripts/ctest-failures.sh <build dir>...
set -uo pipefail
for build in "$@"; do
    failed=$build/Testing/Temporary/LastTestsFailed.log
    log=$build/Testing/Temporary/LastTest.log
    [[ -s $failed && -f $log ]] || continue
    while IFS=: read -r _ name; do
        echo "---- $build: $name"
        # The test's own output, from its "Output:" line to its end marker.
        awk -v name="$name" '
            $0 ~ "^[0-9]+/[0-9]+ Test: " name "$" { inTest = 1; next }
            inTest && /^<end of output>/ { exit }
            inTest { print }' "$log" |
            grep -E -A4 'Failure$|FAILED|Error|error:|AssertionError|Traceback|SUMMARY: |WARNING: ThreadSanitizer|ERROR: AddressSanitizer|Timeout' |
            head -n 60
    done < "$failed"
done
