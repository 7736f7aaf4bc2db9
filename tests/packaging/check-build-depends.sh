#!/usr/bin/env bash
# Checks that debian/control's Build-Depends name every package the build takes something from,
# so that "apt-get build-dep" on a fresh system installs all a package build needs:
#   - each pkg-config module the CMake files ask for (its .pc file's package);
#   - each CMake package found through its config file (Qt6Core_DIR, GTest_DIR, ...);
#   - each system header the sources include directly, found as the compiler finds it.
# A package counts when Build-Depends names it (any alternative) or when build-essential needs
# it (the C and C++ libraries' headers, the kernel's, the compiler's). A header that comes only
# through another package's dependencies does not count: a dependency of a library's -dev
# package may change without notice.
# It reads what a configured build tree found, so it runs in seconds.
# Packages named after the control file are left out of Build-Depends, to show that the check
# finds what they provide.
# Usage: check-build-depends.sh <source dir> <configured build dir> <control file> [package...]
set -euo pipefail

source_dir=$(readlink -f "$1") build_dir=$(readlink -f "$2") control=$3
shift 3
left_out=$(printf '%s\n' "$@")
cache="$build_dir/CMakeCache.txt" commands="$build_dir/compile_commands.json"
for f in "$cache" "$commands" "$control"; do [ -f "$f" ] || { echo "missing $f" >&2; exit 2; }; done

# Package names of the Build-Depends fields: versions, architectures, profiles and ":any" dropped.
declared=$(sed -n '/^Build-Depends\(-Arch\|-Indep\)\?:/,/^[^ ]/{/^Build-Depends\(-Arch\|-Indep\)\?:/{s/^[^:]*://;p;n};/^ /p}' "$control" |
  tr ',|' '\n\n' | sed 's/\[[^]]*\]//g; s/<[^>]*>//g; s/([^)]*)//g; s/:any//; s/^[[:space:]]*//; s/[[:space:]]*$//' |
  grep -v '^$' | grep -v -x -F "${left_out:-^}" | sort -u)
essential=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances build-essential | grep -v '^ ' | grep -v '^<' | sort -u)
allowed=$(printf '%s\n%s\n' "$declared" "$essential" | sort -u)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Lines "<what needs it><TAB><file>", one per item; dpkg -S names their packages in one call.
items=()

# pkg-config modules
while read -r module; do
  pc=$(pkg-config --path "$module" 2>/dev/null) || { fail "pkg-config module $module not found"; continue; }
  items+=("pkg-config $module"$'\t'"$(readlink -f "$pc")")
done < <(sed -n 's/^__pkg_config_arguments_[^:]*:INTERNAL=//p' "$cache" | tr ';' '\n' |
  grep -v -x -E 'REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH' | sort -u)

# CMake packages found through their config files
while IFS='=' read -r name dir; do
  name=${name%%_DIR:PATH}
  config=$(ls "$dir/${name}Config.cmake" "$dir/$(tr '[:upper:]' '[:lower:]' <<<"$name")-config.cmake" 2>/dev/null | head -n1) || true
  [ -n "$config" ] && items+=("find_package($name)"$'\t'"$(readlink -f "$config")")
done < <(grep -E '^[A-Za-z0-9_]+_DIR:PATH=/' "$cache")

# System headers, looked up as the compiler does: its own search list, then the folders the
# build adds (-I, -isystem) outside the source and build trees.
search=$(c++ -xc++ -E -v - </dev/null 2>&1 | sed -n '/#include <...> search starts here/,/End of search list/{/^ /s/^ //p}')
search+=$'\n'$(grep -o -E '(-isystem |-I)[^ "]+' "$commands" | sed 's/^-isystem //; s/^-I//' | sort -u |
  grep -v -e "^$source_dir" -e "^$build_dir")
mapfile -t search_dirs < <(grep -v '^$' <<<"$search")
# The sources a package build compiles: the program and its unit and widget tests.
while read -r header; do
  found=
  for d in "${search_dirs[@]}"; do [ -f "$d/$header" ] && { found="$d/$header"; break; }; done
  if [ -n "$found" ]; then
    items+=("<$header>"$'\t'"$(readlink -f "$found")")
  elif ! find "$source_dir/src" "$source_dir/tests" -path "*/$header" -print -quit | grep -q .; then
    fail "<$header> is not in the compiler's search folders"
  fi
done < <(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]+>' \
  "$source_dir/src" "$source_dir/tests/unit" "$source_dir/tests/widget" "$source_dir/tests/support" \
  "$source_dir/tests/tools" 2>/dev/null | sed 's/.*<\(.*\)>.*/\1/' | sort -u)

# "package: path" for each file; a file no package ships is missing from the output.
declare -A owner_of used
while IFS=$'\t' read -r file owner; do owner_of[$file]=$owner; done < <(
  printf '%s\n' "${items[@]}" | cut -f2 | sort -u | xargs dpkg -S 2>/dev/null |
    grep -v '^diversion ' | sed 's/^\([^:,]*\)[^ ]* \(.*\)$/\2\t\1/')
declare -A allowed_set
while read -r p; do allowed_set[$p]=1; done <<<"$allowed"
for item in "${items[@]}"; do
  what=${item%%$'\t'*} file=${item#*$'\t'}
  owner=${owner_of[$file]:-}
  if [ -z "$owner" ]; then
    fail "$what -> $file, which no installed package ships"
  elif [ -n "${allowed_set[$owner]:-}" ]; then
    used[$owner]+=" $what"
  else
    fail "$what -> $file from $owner, which Build-Depends does not name"
  fi
done
for owner in $(printf '%s\n' "${!used[@]}" | sort); do
  echo "ok   $owner:${used[$owner]}" | cut -c1-160
done

if [ $failures -ne 0 ]; then
  echo "$failures item(s) come from packages that Build-Depends does not name ($control)" >&2
  exit 1
fi
echo "every module, CMake package and header comes from Build-Depends or build-essential"
