#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, widget (offscreen) and
# end-to-end (the real program under Xvfb), also under sanitizers (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
phase() { echo "== $1 ($SECONDS s since the start)"; }
trap 'echo "== scripts/test.sh ended after $SECONDS s"' EXIT
scripts/install-deps.sh
phase "normal build"
# The normal build: the program, the tools and benchmarks, and the test programs of the tests
# labelled io, which run only here. The unit and widget tests run in the sanitizers' builds
# (all of them under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded ones also under
# ThreadSanitizer); compiling them a third time would cost minutes and find nothing more.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --parallel "$(nproc)" --target recorder pipewire_test_camera font_probe benchmarks \
  unit_recorder_kills_tests unit_recorder_tests unit_avi_writer_tests
phase "fuzzing"
# A short fuzzing run of each target first, so that ctest's summary closes the output.
scripts/fuzz.sh 30
# The suite under AddressSanitizer + UndefinedBehaviorSanitizer and the threaded parts under
# ThreadSanitizer, also before the normal ctest; a finding there fails the run after it.
sanitizers=passed
phase "sanitizers"
scripts/sanitize.sh || sanitizers=FAILED
echo "== sanitizer runs: $sanitizers"
phase "end-to-end, io and packaging tests in the normal build"
cd build
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 -L 'e2e|io|packaging'
if [[ $sanitizers != passed ]]; then
  cd ..
  echo "== why the sanitizer runs failed (their tests' own words; the whole output is above)"
  scripts/ctest-failures.sh "${ASAN_BUILD_DIR:-build-asan-ci}" "${TSAN_BUILD_DIR:-build-tsan-ci}"
  echo "sanitizer runs FAILED: see the reports above, under \"== AddressSanitizer\" and \"== ThreadSanitizer\"" >&2
  exit 1
fi
