#!/usr/bin/env bash
# Renders the hand-drawn SVG icon into the PNG sizes of the hicolor theme.
# The PNGs are committed, so building never needs rsvg-convert; run this after editing the SVG.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
id=org.example.Recorder
for size in 16 32 48 64 128 256; do
  dir="$here/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "$here/$id.svg" -o "$dir/$id.png"
done
