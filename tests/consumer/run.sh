#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as another project
# would: the consumer program built through the CMake package and through
# pkg-config, and run; every installed header compiled from the installed
# tree alone (no header may need one that is not installed), each exporting
# what it declares, its inline functions linked against the library; the
# library's soname; the manual page against the updater's own help, when
# the build has the updater. Then the checkout added to another project as
# a subproject: its build is the library alone, and its install installs
# nothing of the toolbox.
# Usage: run.sh BUILD_DIR [CXX [WITH_UPDATER]] (WITH_UPDATER: ON or OFF).
set -euo pipefail
build=$1
cxx=${2:-c++}
with_updater=${3:-ON}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qorv-consumer-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "consumer: $*" >&2
  exit 1
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name qorvbase.pc)
[ -n "$pc" ] || fail "no qorvbase.pc installed"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir qorvbase)
updater_app=$prefix/libexec/qorvbase/Updater.app
updater_define=()
[ "$with_updater" = ON ] && updater_define=(-DUPDATER_APP="\"$updater_app\"")

# Through the CMake package.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$scratch/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  "${launcher[@]}" >/dev/null
cmake --build "$scratch/build" >/dev/null
mkdir "$scratch/run-cmake"
"$scratch/build/consumer" "$scratch/run-cmake"

# Through pkg-config.
read -r -a cflags <<<"$(pkg-config --cflags qorvbase)"
read -r -a libs <<<"$(pkg-config --libs qorvbase)"
"$cxx" -std=c++20 "${cflags[@]}" "${updater_define[@]}" "$here/main.cpp" -o "$scratch/consumer-pc" \
  "${libs[@]}" -Wl,-rpath,"$libdir"
mkdir "$scratch/run-pc"
"$scratch/consumer-pc" "$scratch/run-pc"

# Every installed header, from the installed tree alone; and every inline
# function they hold, each made whether called or not (g++), links against
# the library: what they call of it is exported.
includedir=$(pkg-config --variable=includedir qorvbase)
(cd "$includedir" && find . -name '*.h' | sort | sed 's|^\./\(.*\)$|#include "\1"|') >"$scratch/headers.cpp"
keep_inline=(-fkeep-inline-functions)
"$cxx" --version | grep -qi clang && keep_inline=()
"$cxx" -std=c++20 -fPIC "${keep_inline[@]}" "${cflags[@]}" -c "$scratch/headers.cpp" -o "$scratch/headers.o" ||
  fail "an installed header does not compile"
# The sanitizers a sanitized build's package asks for are left out: clang
# puts no sanitizer runtime in a shared object, and the object is not
# instrumented anyway.
read -r -a all_libs <<<"$(pkg-config --libs qorvbase icu-uc xerces-c | sed -E 's/(^| )-fsanitize=[^ ]*//g')"
"$cxx" -shared "$scratch/headers.o" -o "$scratch/headers.so" -Wl,--no-undefined "${all_libs[@]}" ||
  fail "inline functions of the installed headers call what the library does not export"
[ -z "$(find "$includedir" -name 'VUpdateEngine*')" ] || fail "the updater's headers were installed"
# Every installed header of the toolbox exports what it declares.
unexported=$(cd "$includedir" && find . -name '*.h' ! -path './platform/*' ! -name QorvAPI.h -exec grep -L '^QORV_API_BEGIN$' {} + || true)
[ -z "$unexported" ] || fail "headers that do not export their declarations (QORV_API_BEGIN): $unexported"

# While the version is 0.x, the soname names the minor version.
version=$(pkg-config --modversion qorvbase)
soname=$(readelf -d "$libdir/libqorvbase.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$version" in
  0.*) expected=libqorvbase.so.$(echo "$version" | cut -d. -f1,2) ;;
  *) expected=libqorvbase.so.${version%%.*} ;;
esac
[ "$soname" = "$expected" ] || fail "the soname is $soname, not $expected"

# The manual page names every option the updater's help names.
page=$prefix/share/man/man1/updater.1
if [ "$with_updater" = ON ]; then
  [ -s "$page" ] || fail "no manual page installed"
  options=$("$updater_app/Contents/MacOS/updater" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || fail "the updater's help names no option"
  for option in $options; do
    grep -qF -- "\\-\\-${option#--}" "$page" || fail "the manual page lacks $option"
  done
else
  [ ! -e "$page" ] && [ ! -e "$updater_app" ] || fail "the updater was installed though not built"
fi
echo "consumer: package ok"

# As a subproject (configured, not built): its build has the library and
# none of the updater's programs, bundle or manual page, and its install,
# before anything is built, has nothing to install.
cmake -S "$here" -B "$scratch/sub" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DQORV_SOURCE_DIR="$source_dir" >/dev/null
targets=$(ninja -C "$scratch/sub" -t targets all | cut -d: -f1)
grep -qx 'qorvbase/libqorvbase\.so' <<<"$targets" || fail "a subproject's build lacks the library"
extra=$(grep -E '^qorvbase/(updater/|Updater\.app/|sample/|updater\.1$)' <<<"$targets" | grep -v /CMakeFiles/ || true)
[ -z "$extra" ] || fail "a subproject's build makes the updater:
$(head -10 <<<"$extra")"
cmake --install "$scratch/sub" --prefix "$scratch/sub-prefix" >/dev/null 2>&1 ||
  fail "a subproject's install wants what was not built"
[ ! -e "$scratch/sub-prefix" ] || fail "a subproject's install installs: $(cd "$scratch/sub-prefix" && find . -type f | head -5)"
echo "consumer: subproject ok"
