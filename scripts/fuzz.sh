#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz-ci and runs each one for the given seconds (default 30) on its seed corpus, the
# targets side by side. Exits non-zero when a target crashes, leaks or trips a sanitizer; the
# input that did it is left in build-fuzz-ci/fuzz-artifacts/.
# Usage: scripts/fuzz.sh [--build-only | --run-only] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz-ci
targets=(str_to_int mjpeg_frame camera_frame)
mode=all
case ${1:-} in
  --build-only | --run-only) mode=${1#--}; shift ;;
esac
seconds="${1:-30}"

if [[ $mode != run-only ]]; then
  if [[ ! -f "$build/build.ninja" ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRECORDER_FUZZ=ON -DRECORDER_SANITIZE=address,undefined -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j"$(nproc)"
fi
[[ $mode != build-only ]] || exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
mkdir -p "$build/fuzz-artifacts"
# Each target runs in one process; side by side they share the cores, so each gets its seconds
# of CPU time rather than of the clock: max_total_time counts the clock.
cores=$(nproc)
wall=$(( (seconds * ${#targets[@]} + cores - 1) / cores ))
(( wall >= seconds )) || wall=$seconds
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus in the build folder; the committed seeds stay as they are.
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  "$build/fuzz/fuzz_$target" -max_total_time="$wall" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" "$corpus" "fuzz/corpus/$target" \
    >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  result=0
  wait "${pids[$i]}" || result=$?
  # libFuzzer's progress lines are many; its findings and final statistics are what count.
  echo "== fuzz_${target} for ${wall}s beside the other targets"
  if [[ $result -ne 0 ]]; then
    cat "$build/fuzz-$target.log"
    echo "fuzz_$target FAILED" >&2
    status=1
  else
    grep -E '^(INFO: seed corpus|stat::|Done )' "$build/fuzz-$target.log" || true
  fi
done
exit $status
