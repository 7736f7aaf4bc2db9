#!/usr/bin/env bash
# Builds the tests and the program with sanitizers and runs them under ctest:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer (clang, -O1): the unit, widget and
#         end-to-end tests; the end-to-end tests drive the sanitized program.
#   tsan  ThreadSanitizer (gcc, -O1): the test programs of the code that runs on several
#         threads: recorder, capture window and its recording session, sound (sources, feed,
#         window sound), device hub, preview, test pattern, V4L2 and PipeWire drivers.
# Neither runs the tests labelled io (tests/CMakeLists.txt): files of gigabytes, recordings
# killed mid-file and files cut at every moment, read back by ffprobe. Their code and threads
# are those of the tests beside them, and the normal run has them. The few other tests left out
# of one run are listed below with their reasons.
# Usage: scripts/sanitize.sh [asan] [tsan]      (no argument: both)
#        asan:build, asan:test, tsan:build, tsan:test do one half (scripts/test.sh builds one
#        tree while the other's tests run).
#
# Any finding fails the run: UBSan halts on the first error, and every report is also written to
# <build>/sanitizer-reports/, which is checked after ctest. That catches the processes whose exit
# status no test looks at, such as the program closed by the end-to-end harness. Leaks in system
# libraries are suppressed one by one in tests/sanitizers/*.supp.
# Build folders: build-asan-ci and build-tsan-ci, or $ASAN_BUILD_DIR and $TSAN_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kinds=("$@")
[[ ${#kinds[@]} -gt 0 ]] || kinds=(asan tsan)

# Tests left out under sanitizers, each with its reason. Keep this list short.
#  - The end-to-end tests labelled "plain" run in the normal build only (tests/CMakeLists.txt
#    gives each one's reason).
#  - RecorderCodecs: every codec and input format read back; the recorder's threads are the
#    same for each, and the other recorder tests run them (the frame-parallel MJPEG encoders
#    included). AddressSanitizer runs them for the encoders' memory.
tsan_exclude='^Formats/RecorderCodecs\.'
# Test programs whose every test is labelled io are not built here at all.
io_programs='unit_recorder_kills_tests'

# The test programs of one test folder kind: tests/unit/avi_writer makes unit_avi_writer_tests.
test_targets() {
    local kind=$1 folder
    for folder in tests/"$kind"/*/; do
        echo "${kind}_$(basename "$folder")_tests"
    done | grep -vxF "$io_programs"
}

# configure <build dir> <sanitizers> <cc> <c++>: -O1 keeps the build and the run short and the
# stacks readable; -g1 gives file and line numbers without full debug information. The
# program's libraries are compiled as one unit each (RECORDER_UNITY): these trees are built once.
# Compilers: clang builds the AddressSanitizer tree in about three quarters of gcc's time. Debian
# 12's clang 14 ThreadSanitizer runtime trips its own check when a threaded program forks (as
# QProcess does), so ThreadSanitizer stays with gcc.
configure() {
    local build=$1 sanitize=$2 cc=$3 cxx=$4
    if [[ ! -f "$build/build.ninja" ]]; then
        CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
            "-DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all" \
            -DRECORDER_SANITIZE="$sanitize" -DRECORDER_UNITY=ON >/dev/null
    fi
}

# Prints every report left in a folder; fails when there is one.
check_reports() {
    local reports=$1 found=0 file
    for file in "$reports"/*; do
        [[ -e "$file" ]] || continue
        found=1
        echo "---- sanitizer report $file" >&2
        cat "$file" >&2
    done
    return $found
}

# run_ctest <build dir> <ctest arguments>...: runs ctest, then looks for reports.
run_ctest() {
    local build=$1 status=0
    shift
    rm -rf "$build/test-output"
    (cd "$build" && ctest --output-on-failure --timeout 900 --parallel "$(nproc)" "$@") || status=1
    check_reports "$build/sanitizer-reports" || status=1
    return $status
}

asan_env() {
    local reports=$root/${ASAN_BUILD_DIR:-build-asan-ci}/sanitizer-reports
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
    export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
}

tsan_env() {
    local reports=$root/${TSAN_BUILD_DIR:-build-tsan-ci}/sanitizer-reports
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp:log_path=$reports/tsan"
}

build_asan() {
    local build=${ASAN_BUILD_DIR:-build-asan-ci}
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: build ($build)"
    configure "$build" address,undefined clang clang++ || return 1
    rm -rf "$build/sanitizer-reports" && mkdir -p "$build/sanitizer-reports"
    asan_env
    local started=$SECONDS
    cmake --build "$build" --target recorder $(test_targets unit) $(test_targets widget) -j"$(nproc)" || return 1
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: built in $((SECONDS - started)) s"
}

test_asan() {
    local build=${ASAN_BUILD_DIR:-build-asan-ci} status=0 started=$SECONDS
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit, widget and end-to-end tests"
    asan_env
    run_ctest "$build" -L 'unit|widget|e2e' -LE 'io|plain' -E "_NOT_BUILT\$" || status=1
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: tests ran in $((SECONDS - started)) s"
    return $status
}

tsan_targets=(unit_recorder_tests unit_capture_window_tests unit_recording_session_tests
              unit_recording_feed_tests unit_device_hub_tests unit_test_pattern_tests unit_v4l2_tests
              unit_pipewire_tests unit_sound_tests unit_preview_tests)

build_tsan() {
    local build=${TSAN_BUILD_DIR:-build-tsan-ci}
    echo "== ThreadSanitizer: build ($build)"
    configure "$build" thread gcc g++ || return 1
    rm -rf "$build/sanitizer-reports" && mkdir -p "$build/sanitizer-reports"
    tsan_env
    local started=$SECONDS
    cmake --build "$build" --target "${tsan_targets[@]}" -j"$(nproc)" || return 1
    echo "== ThreadSanitizer: built in $((SECONDS - started)) s; ${tsan_targets[*]}"
}

test_tsan() {
    local build=${TSAN_BUILD_DIR:-build-tsan-ci} status=0 started=$SECONDS
    echo "== ThreadSanitizer: tests of ${tsan_targets[*]}"
    # ctest asks each test program for its tests first, under the same options.
    tsan_env
    # ctest lists a placeholder <program>_NOT_BUILT for each test program not built here.
    run_ctest "$build" -L unit -LE io -E "$tsan_exclude|_NOT_BUILT\$" || status=1
    echo "== ThreadSanitizer: tests ran in $((SECONDS - started)) s"
    return $status
}

status=0
for kind in "${kinds[@]}"; do
    case $kind in
        asan) { build_asan && test_asan; } || status=1 ;;
        tsan) { build_tsan && test_tsan; } || status=1 ;;
        asan:build|asan:test|tsan:build|tsan:test) "${kind#*:}_${kind%:*}" || status=1 ;;
        *) echo "unknown sanitizer run: $kind (asan, tsan, or one of them with :build or :test)" >&2; exit 2 ;;
    esac
done
exit $status
