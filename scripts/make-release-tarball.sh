#!/usr/bin/env bash
# Makes the release tarball of a tagged version: the upstream source that the Debian source
# package is built from (format 3.0 (quilt); debian/ travels beside it as debian.tar.xz).
#   <out dir>/camera-avi-recorder_<version>.orig.tar.xz, holding camera-avi-recorder-<version>/
# It is "git archive" of the tag: the files git tracks at that commit, without debian/, with the
# commit's time on every file, so one tag always gives the same bytes.
# A release is tagged v<version>, the version of project() in CMakeLists.txt at that commit.
# Usage: scripts/make-release-tarball.sh [tag or commit (default v<version>)] [out dir (default ..)]
# Then, in a clean checkout of the tag: dpkg-buildpackage -S (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."

version_at() { git show "$1:CMakeLists.txt" | sed -n 's/^project(recorder VERSION \([0-9][0-9.]*\).*/\1/p'; }
ref=${1:-v$(version_at HEAD)}
out=${2:-..}
git rev-parse --verify --quiet "$ref^{commit}" >/dev/null || { echo "no such tag or commit: $ref" >&2; exit 2; }
version=$(version_at "$ref")
[ -n "$version" ] || { echo "no project version in CMakeLists.txt at $ref" >&2; exit 1; }
case "$ref" in
  v[0-9]*) [ "$ref" = "v$version" ] || { echo "tag $ref holds version $version" >&2; exit 1; } ;;
esac
# The Debian package's version must start with it, or dpkg-source looks for another tarball.
packaged=$(git show "$ref:debian/changelog" | sed -n '1s/^[^ ]* (\([^-)]*\).*/\1/p')
[ "$packaged" = "$version" ] || echo "note: debian/changelog at $ref is for $packaged, the program is $version" >&2

mkdir -p "$out"
tarball="$out/camera-avi-recorder_$version.orig.tar.xz"
git archive --format=tar --prefix="camera-avi-recorder-$version/" "$ref" -- . ':(exclude)debian' |
  xz -9 --threads=1 >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
