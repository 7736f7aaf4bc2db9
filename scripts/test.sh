#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, widget (offscreen) and
# end-to-end (the real program under Xvfb), also under sanitizers (scripts/sanitize.sh).
#
# Two lanes share the machine. The test lane runs the tests in the foreground; the build lane
# compiles the trees the test lane needs next, at the lowest priority (SCHED_IDLE, nice 19), so
# it takes only the CPU that the tests leave: most of an end-to-end test's time is spent waiting
# on the recording's clock. The tests never wait for a compiler, and no test is run twice:
#   test lane:  AddressSanitizer build, its tests; ThreadSanitizer tests; the normal build's
#               end-to-end, io and packaging tests; the fuzz targets
#   build lane: ThreadSanitizer build; the normal build; the fuzz targets' build
# Each step of the build lane writes its output to build-lanes/, which the test lane prints
# when it needs the step, so the output reads in order.
set -euo pipefail
cd "$(dirname "$0")/.."
phase() { echo "== $1 ($SECONDS s since the start)"; }
build_lane=
# The build lane is a process group of its own: it goes when this script goes.
# (Every command here must succeed: under set -e a failing one would end the script with 1.)
trap 'status=$?; [[ -z $build_lane ]] || kill -- "-$build_lane" 2>/dev/null || true
      echo "== scripts/test.sh ended after $SECONDS s"; exit $status' EXIT
trap 'exit 130' INT TERM
scripts/install-deps.sh test

lanes=$PWD/build-lanes
rm -rf "$lanes" && mkdir -p "$lanes"

# step <name> <command>...: runs one step of the build lane, its output and status kept.
step() {
    local name=$1 status=0
    shift
    "$@" >"$lanes/$name.log" 2>&1 || status=$?
    echo "$status" >"$lanes/$name.status"
}

# await <name>: waits for a step of the build lane, prints its output, returns its status.
await() {
    local name=$1
    phase "waiting for the build lane: $name"
    while [[ ! -f $lanes/$name.status ]]; do
        kill -0 "$build_lane" 2>/dev/null || { echo "the build lane ended before $name" >&2; return 1; }
        sleep 1
    done
    cat "$lanes/$name.log"
    return "$(cat "$lanes/$name.status")"
}

# The normal build: the program, the tools and benchmarks, and the test programs of the tests
# labelled io, which run only here. The unit and widget tests run in the sanitizers' builds
# (all of them under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded ones also under
# ThreadSanitizer); compiling them a third time would cost minutes and find nothing more.
normal_build() {
    cmake -S . -B build -G Ninja -DRECORDER_UNITY=ON -DBUILD_TESTING=ON -DRECORDER_BENCH=ON >/dev/null
    cmake --build build --parallel "$(nproc)" --target recorder pipewire_test_camera font_probe benchmarks \
      unit_recorder_kills_tests unit_recorder_tests unit_avi_writer_tests
}

set -m
(
    # The lane and every process it starts yield the CPU to the test lane.
    renice -n 19 -p "$BASHPID" >/dev/null || true
    chrt --idle -p 0 "$BASHPID" || true
    step tsan-build scripts/sanitize.sh tsan:build
    step normal-build normal_build
    step fuzz-build scripts/fuzz.sh --build-only
) &
build_lane=$!
set +m

sanitizers=passed
phase "AddressSanitizer + UndefinedBehaviorSanitizer build, in the test lane"
if scripts/sanitize.sh asan:build; then
    phase "AddressSanitizer + UndefinedBehaviorSanitizer tests"
    scripts/sanitize.sh asan:test || sanitizers=FAILED
else
    sanitizers=FAILED
fi
if await tsan-build; then
    phase "ThreadSanitizer tests"
    scripts/sanitize.sh tsan:test || sanitizers=FAILED
else
    sanitizers=FAILED
fi
echo "== sanitizer runs: $sanitizers"

# The end-to-end tests that do not run under AddressSanitizer (label "plain": the memory
# measurement, the full disk, the PipeWire camera), the io tests and the package check.
normal=passed
if await normal-build; then
    phase "end-to-end (plain), io and packaging tests in the normal build"
    (cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -L 'plain|io|packaging') || normal=FAILED
else
    normal=FAILED
fi

fuzzing=passed
if await fuzz-build; then
    phase "fuzzing"
    scripts/fuzz.sh --run-only 30 || fuzzing=FAILED
else
    fuzzing=FAILED
fi
wait "$build_lane" || true

echo "== sanitizer runs: $sanitizers; normal build's tests: $normal; fuzzing: $fuzzing"
if [[ $sanitizers != passed || $normal != passed ]]; then
    echo "== why tests failed (their own words; the whole output is above)"
    scripts/ctest-failures.sh "${ASAN_BUILD_DIR:-build-asan-ci}" "${TSAN_BUILD_DIR:-build-tsan-ci}" build
fi
[[ $sanitizers == passed ]] ||
    echo "sanitizer runs FAILED: see the reports above, under \"== AddressSanitizer\" and \"== ThreadSanitizer\"" >&2
[[ $sanitizers == passed && $normal == passed && $fuzzing == passed ]]
