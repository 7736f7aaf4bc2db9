#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz-ci and runs each one for the given seconds (default 30) on its seed corpus.
# Exits non-zero when a target crashes, leaks or trips a sanitizer; the input that did it
# is left in build-fuzz-ci/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
build=build-fuzz-ci

if [[ ! -f "$build/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRECORDER_FUZZ=ON -DRECORDER_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target fuzz_str_to_int fuzz_mjpeg_frame fuzz_camera_frame -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
mkdir -p "$build/fuzz-artifacts"
status=0
for target in str_to_int mjpeg_frame camera_frame; do
  # New inputs go to a scratch corpus in the build folder; the committed seeds stay as they are.
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$target-" "$corpus" "fuzz/corpus/$target"; then
    echo "fuzz_$target FAILED" >&2
    status=1
  fi
done
exit $status
