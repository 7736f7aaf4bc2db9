#!/usr/bin/env bash
# Builds the Debian package from debian/ and checks it as a Debian maintainer would:
#   - dpkg-buildpackage builds it from a clean copy of the source tree (the files git tracks or
#     would track), and lintian --pedantic finds nothing: every remaining tag is overridden in
#     debian/*.lintian-overrides with its reason;
#   - the desktop entry and the AppStream metainfo pass their validators;
#   - dpkg installs it into an empty temporary folder tree (never system-wide), and its files
#     are listed and checked; the program carries Debian's hardening;
#   - its dependencies, computed by dpkg-shlibdeps, cover every library the program links, and
#     apt can install it here (simulated);
#   - the installed program finds all its libraries and starts, and the package's own test
#     (debian/tests, run by autopkgtest after an installation) records with it;
#   - the source package builds from the release tarball of the committed tree and is
#     lintian-clean too.
# The package is built with DEB_BUILD_OPTIONS=nocheck: the unit and widget tests that its
# build would run are the ones scripts/test.sh runs anyway, and twice would cost minutes.
# tests/packaging/check-fresh-system.sh builds it with them, on a fresh system.
# Usage: check-package.sh <source dir> <work dir> <application id> <version>
set -euo pipefail

source_dir=$1 out=$2 id=$3 version=$4
package=camera-avi-recorder
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
section() { printf '\n== %s\n' "$*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/recorder-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

section "building the package"
# The copy sits at the same place every time, so the compiler cache finds its objects again.
# The package build itself never uses ccache; this test asks for it, through CMake's launcher
# variable, only to save minutes. debhelper gives the build its own HOME, so the cache's folder
# and settings are passed on.
copy="$out/$package-$version"
rm -rf "$out" && mkdir -p "$copy"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && xargs -0 tar --no-recursion -cf - --ignore-failed-read) | tar -xf - -C "$copy"
cache_env=()
if command -v ccache >/dev/null; then
  cache_env=(CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR="$(ccache -k cache_dir)")
  for config in "${CCACHE_CONFIGPATH:-}" "${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf"; do
    [ -n "$config" ] && [ -f "$config" ] && { cache_env+=(CCACHE_CONFIGPATH="$config"); break; }
  done
fi
started=$SECONDS
# The compile runs at the lowest priority (SCHED_IDLE, nice 19): the tests that ctest runs beside
# this one wait on the clock, and a compiler must not make them late.
(cd "$copy" && env "${cache_env[@]}" DEB_BUILD_OPTIONS=nocheck nice -n 19 chrt --idle 0 dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 ||
  { tail -n 25 "$out/build.log" | cut -c1-400 >&2; echo "FAIL: dpkg-buildpackage (log: $out/build.log)" >&2; exit 1; }
debs=("$out"/"$package"_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, built in $((SECONDS - started)) s"
# The compiler flags must be Debian's, hardening included.
grep -q -- '-fstack-protector-strong' "$out/build.log" && grep -q -- '-D_FORTIFY_SOURCE=2' "$out/build.log" &&
  grep -q -- '-z,now' "$out/build.log" || fail "the build log does not show Debian's hardening flags"
# debian/rules turns the compiler cache off, and builds and runs no tests under nocheck.
cmake_cache=$(ls "$copy"/obj-*/CMakeCache.txt)
grep -qx 'RECORDER_USE_CCACHE:BOOL=OFF' "$cmake_cache" && ! grep -q '^CCACHE_PROGRAM:' "$cmake_cache" ||
  fail "the package build looked for ccache"
grep -qx 'BUILD_TESTING:BOOL=OFF' "$cmake_cache" && ! grep -q '^ *ctest ' "$out/build.log" ||
  fail "tests were built or run under DEB_BUILD_OPTIONS=nocheck"

section "lintian --pedantic"
# Every tag of every severity fails, unless debian/ overrides it with a reason.
# (--show-overrides would count the overridden tags as found.)
lintian --pedantic --display-info --display-experimental \
  --fail-on error,warning,info,pedantic,experimental "$deb" || fail "lintian"

section "dpkg-deb -I"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "package name is '$(field Package)'"
[ "$(field Section)" = video ] || fail "section is '$(field Section)'"
deb_version=$(field Version)
[ "${deb_version%-*}" = "$version" ] || fail "package version '$deb_version' is not $version-<revision>"
[ -n "$(field Maintainer)" ] || fail "no maintainer"

# One dependency per line, alternatives kept together: "libc6 (>= 2.34)", "a | b".
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$')
dep_names=$(printf '%s\n' "$depends" | tr '|' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u)
# Any Traditional Chinese Ming font will do; the program's font substitution picks either.
grep -qx 'fonts-arphic-uming | fonts-noto-cjk' <<<"$depends" ||
  fail "the font dependency is not \"fonts-arphic-uming | fonts-noto-cjk\""

section "installed into an empty folder tree"
# dpkg installs into its own empty database under $root. Dependencies are left to apt below;
# here they are missing on purpose. No root is needed, and nothing outside $root changes.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$root" --log=/dev/null "$@"; }
dpkg_root --force-not-root --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; echo "FAIL: dpkg cannot install the package" >&2; exit 1; }
[ "$(dpkg_root -s "$package" | sed -n 's/^Status: //p')" = "install ok installed" ] ||
  fail "dpkg does not report the package as installed"
dpkg_root -L "$package" | while read -r path; do [ -d "$root$path" ] || echo "$path"; done | sort | tee "$work/files"

expect_file() { [ -f "$root/$1" ] || fail "missing /$1"; }
expect_file "usr/bin/recorder"
expect_file "usr/share/applications/$id.desktop"
expect_file "usr/share/metainfo/$id.metainfo.xml"
expect_file "usr/share/icons/hicolor/scalable/apps/$id.svg"
expect_file "usr/share/man/man1/recorder.1.gz"
expect_file "usr/share/doc/$package/copyright"
expect_file "usr/share/doc/$package/changelog.gz"
expect_file "usr/share/doc/$package/changelog.Debian.gz"
expect_file "usr/lib/systemd/user/recorder-monitor@.service"
expect_file "usr/share/doc/$package/examples/recorder-autostart.desktop"
expect_file "usr/share/doc/$package/README.md" # what the window's link opens
for size in 16 32 48 64 128 256; do
  png="usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  expect_file "$png"
  if [ -f "$root/$png" ]; then
    file -b "$root/$png" | grep -q "PNG image data, $size x $size," ||
      fail "/$png is not a ${size}x${size} PNG: $(file -b "$root/$png")"
  fi
done
# Everything belongs to the program's own places: nothing from the build or test tree.
if stray=$(grep -v -E "^/usr/(bin/recorder|lib/systemd/user/recorder-monitor@\\.service\$|share/(applications|metainfo|icons/hicolor|doc/$package)/|share/lintian/overrides/$package\$|share/man/man1/recorder\\.1\\.gz)" "$work/files"); then
  fail "unexpected files in the package:"$'\n'"$stray"
fi

section "installed desktop integration"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --pedantic --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
# Checks the metainfo against the desktop entry it launches and the installed tree.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/$id.desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
icon_name=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/$id.desktop")
[ "$icon_name" = "$id" ] || fail "Icon=$icon_name is not $id"
newest_release=$(grep -o '<release [^>]*version="[^"]*"' "$root/usr/share/metainfo/$id.metainfo.xml" |
  head -n1 | sed 's/.*version="\([^"]*\)"/\1/')
[ "$newest_release" = "$version" ] || fail "newest release in the metainfo is '$newest_release', the program is $version"

if [ -f "$root/usr/share/doc/$package/changelog.Debian.gz" ]; then
  zcat "$root/usr/share/doc/$package/changelog.Debian.gz" >"$work/changelog"
  changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
  [ "$changelog_version" = "$deb_version" ] ||
    fail "newest changelog entry is '$changelog_version', the package is $deb_version"
fi
# The upstream changelog, the metainfo's releases and the program agree on the newest version
# (an "Unreleased" section at the top gathers what the next release will bring).
if [ -f "$root/usr/share/doc/$package/changelog.gz" ]; then
  upstream_version=$(zcat "$root/usr/share/doc/$package/changelog.gz" | sed -n 's/^## \([^ ]*\).*/\1/p' |
    grep -vx Unreleased | head -n1)
  [ "$upstream_version" = "$version" ] ||
    fail "newest entry of the upstream changelog is '$upstream_version', the program is $version"
fi
if [ -f "$root/usr/share/man/man1/recorder.1.gz" ]; then
  if ! man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/recorder.1.gz" 2>&1 >/dev/null) ||
    [ -n "$man_warnings" ]; then
    fail "manual page: $man_warnings"
  fi
fi

section "the program"
bin="$root/usr/bin/recorder"
file -b "$bin"
file -b "$bin" | grep -q 'ELF .* pie executable' || fail "not a position-independent ELF program: $(file -b "$bin")"
# Control-flow protection is not among Debian 12's hardening flags.
hardening-check --nocfprotection "$bin" || fail "hardening-check"
file -b "$bin" | grep -q ', stripped' || fail "the program is not stripped"
if readelf -d "$bin" | grep -E '\((RPATH|RUNPATH)\)'; then fail "the program carries a library search path"; fi
ldd "$bin" >"$work/ldd" || fail "ldd"
if grep 'not found' "$work/ldd"; then fail "libraries not found"; fi

# Every library the program links must come from a package the .deb depends on.
while read -r lib; do
  # "libfoo.so.1 => /path (addr)", or for the dynamic loader "/path/ld-linux.so.2 (addr)".
  path=$(awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 }
                          $2 != "=>" && substr($1, length($1) - length(l)) == "/" l { print $1 }' "$work/ldd")
  [ -n "$path" ] || { fail "ldd does not resolve $lib"; continue; }
  owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null) ||
    { fail "no package owns $path"; continue; }
  owner=${owner%%:*}
  grep -qx "$owner" <<<"$dep_names" || fail "$lib comes from $owner, which is not a dependency"
done < <(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')

section "installing, simulated by apt"
# apt resolves the dependencies against this machine and its package lists, as a real
# installation would; the simulation changes nothing.
apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt cannot install the package"; }
grep -E '^(Inst|Conf) ' "$work/apt.log" || true

section "starting the installed program"
# It must still be running when the timeout stops it; an early exit means it failed to start.
mkdir -m 700 "$work/home"
set +e
HOME="$work/home" XDG_RUNTIME_DIR="$work/home" QT_QPA_PLATFORM=offscreen \
  timeout -s TERM 5 "$bin" >"$work/run.log" 2>&1
status=$?
set -e
if [ $status -eq 124 ]; then echo "ran until stopped"; else cat "$work/run.log" >&2; fail "the program exited with $status"; fi

section "the package's own test (debian/tests) on the installed program"
mkdir -p "$out/autopkgtest"
AUTOPKGTEST_TMP="$out/autopkgtest" RECORDER_BIN="$bin" "$copy/debian/tests/record" || fail "debian/tests/record"

section "the source package"
# From the release tarball of the committed tree (as of a tag) and this tree's debian/.
mkdir -p "$out/source"
orig=$(cd "$source_dir" && scripts/make-release-tarball.sh HEAD "$out/source")
tar -xJf "$orig" -C "$out/source"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard -- debian |
  (cd "$source_dir" && xargs -0 tar --no-recursion -cf -) | tar -xf - -C "$out/source/$package-$version"
(cd "$out/source/$package-$version" && dpkg-buildpackage -S -us -uc -d) >"$out/source.log" 2>&1 ||
  { tail -n 20 "$out/source.log" >&2; fail "dpkg-buildpackage -S (log: $out/source.log)"; }
for dsc in "$out/source/$package"_*.dsc; do
  [ -f "$dsc" ] || { fail "no .dsc made"; break; }
  echo "$(basename "$dsc")"
  lintian --pedantic --display-info --display-experimental \
    --fail-on error,warning,info,pedantic,experimental "$dsc" || fail "lintian on the source package"
done

if [ $failures -ne 0 ]; then
  printf '\n%d check(s) failed\n' "$failures" >&2
  exit 1
fi
printf '\nall package checks passed\n'
