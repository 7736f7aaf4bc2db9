#!/usr/bin/env bash
# Configures and builds the recorder, its tests and benchmarks into build/ (or $BUILD_DIR).
# Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DBUILD_TESTING=ON -DRECORDER_BENCH=ON "$@" >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)"
