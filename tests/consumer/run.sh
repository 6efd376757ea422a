#!/usr/bin/env bash
# Installs the build into a scratch prefix, which is not one the system
# looks in, and uses it as another project would: the consumer program
# built through the CMake package and through pkg-config (with no run path
# or library path of its own), and run; every installed header compiled
# from the installed
# tree alone (no header may need one that is not installed), each exporting
# what it declares, its inline functions linked against the library and
# nothing else; the library's soname; no header of the Linux layer;
# the manual page against the updater's own help, when the build has the
# updater. Then the checkout added to another project as a subproject: its
# build is the library alone, its install installs nothing of the toolbox,
# and the other project's program, installed, starts (the library is in
# it). The subproject is built with this build's options.
# Usage: run.sh BUILD_DIR [CXX [WITH_UPDATER]] (WITH_UPDATER: ON or OFF).
set -euo pipefail
build=$1
cxx=${2:-c++}
with_updater=${3:-ON}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qorv-consumer-XXXXXX")
# The subproject's build lies beside this build, as deep under the checkout,
# so that a compiler cache with its base in the checkout sees the same
# commands as this build's and serves them.
sub=$(mktemp -d "$(cd "$build/.." && pwd)/qorv-consumer-sub-XXXXXX")
trap 'rm -rf "$scratch" "$sub"' EXIT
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
"$cxx" -std=c++20 "${cflags[@]}" "${updater_define[@]}" "$here/main.cpp" -o "$scratch/consumer-pc" "${libs[@]}"
mkdir "$scratch/run-pc"
env -u LD_LIBRARY_PATH "$scratch/consumer-pc" "$scratch/run-pc" ||
  fail "a program linked through pkg-config from $prefix does not start by itself"

# The README's example program, compiled as it is shown and run with its
# log folder in the scratch folder: it logs, and tells a missing file's
# error in words.
awk '/^```cpp$/ { block = ""; inside = 1; next } /^```$/ { if (inside && block ~ /^\/\/ myapp\.cpp\n/) printf "%s", block; inside = 0; next } inside { block = block $0 "\n" }' \
  "$source_dir/README.md" | sed "s|/var/log/myapp/|$scratch/myapp-logs/|" >"$scratch/myapp.cpp"
[ -s "$scratch/myapp.cpp" ] || fail "the README shows no program beginning with // myapp.cpp"
"$cxx" -std=c++20 "${cflags[@]}" "$scratch/myapp.cpp" -o "$scratch/myapp" "${libs[@]}" ||
  fail "the README's example program does not compile"
told=$(env -u LD_LIBRARY_PATH -u LANGUAGE LC_ALL=C.UTF-8 "$scratch/myapp" 2>&1) || fail "the README's example program failed: $told"
[ "$told" = "myapp: The file /etc/myapp/settings.json was not found." ] ||
  fail "the README's example program said: $told"
grep -q '\[MyApp\] INFO - started ()$' "$scratch/myapp-logs/myapp_1.txt" ||
  fail "the README's example program logged: $(cat "$scratch/myapp-logs/myapp_1.txt" 2>&1)"

# Every installed header, from the installed tree alone; and every inline
# function they hold, each made whether called or not (g++), links against
# the library alone: what they call of it is exported, and nothing of ICU or
# Xerces-C is called from them.
includedir=$(pkg-config --variable=includedir qorvbase)
(cd "$includedir" && find . -name '*.h' | sort | sed 's|^\./\(.*\)$|#include "\1"|') >"$scratch/headers.cpp"
keep_inline=(-fkeep-inline-functions)
grep -qi clang <<<"$("$cxx" --version)" && keep_inline=()
"$cxx" -std=c++20 -fPIC "${keep_inline[@]}" "${cflags[@]}" -c "$scratch/headers.cpp" -o "$scratch/headers.o" ||
  fail "an installed header does not compile"
# The sanitizers a sanitized build's package asks for are left out: clang
# puts no sanitizer runtime in a shared object, and the object is not
# instrumented anyway.
read -r -a all_libs <<<"$(pkg-config --libs qorvbase | sed -E 's/(^| )-fsanitize=[^ ]*//g')"
"$cxx" -shared "$scratch/headers.o" -o "$scratch/headers.so" -Wl,--no-undefined "${all_libs[@]}" ||
  fail "inline functions of the installed headers call what the library does not export"
[ -z "$(find "$includedir" -name 'VUpdateEngine*')" ] || fail "the updater's headers were installed"
# Every installed header of the toolbox exports what it declares.
unexported=$(cd "$includedir" && find . -name '*.h' ! -name QorvAPI.h -exec grep -L '^QORV_API_BEGIN$' {} + || true)
[ -z "$unexported" ] || fail "headers that do not export their declarations (QORV_API_BEGIN): $unexported"

# While the version is 0.x, the soname names the minor version.
version=$(pkg-config --modversion qorvbase)
soname=$(readelf -d "$libdir/libqorvbase.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
case "$version" in
  0.*) expected=libqorvbase.so.$(echo "$version" | cut -d. -f1,2) ;;
  *) expected=libqorvbase.so.${version%%.*} ;;
esac
[ "$soname" = "$expected" ] || fail "the soname is $soname, not $expected"

# The Linux layer stays private.
[ ! -e "$includedir/platform" ] || fail "headers of the Linux layer were installed: $(ls "$includedir/platform")"

# The manual page names every option the updater's help names, and has the
# sections a reader looks for.
page=$prefix/share/man/man1/updater.1
if [ "$with_updater" = ON ]; then
  [ -s "$page" ] || fail "no manual page installed"
  for section in SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES; do
    grep -qx "\.SH $section" "$page" || fail "the manual page has no $section section"
  done
  options=$("$updater_app/Contents/MacOS/updater" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$options" ] || fail "the updater's help names no option"
  for option in $options; do
    grep -qF -- "\\-\\-${option#--}" "$page" || fail "the manual page lacks $option"
  done
else
  [ ! -e "$page" ] && [ ! -e "$updater_app" ] || fail "the updater was installed though not built"
fi
echo "consumer: package ok"

# As a subproject: its build has the library and none of the updater's
# programs, bundle or manual page; the other project's install installs its
# own program alone, which starts from there.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
build_type=$(cache CMAKE_BUILD_TYPE)
type_flags=CMAKE_CXX_FLAGS_$(tr '[:lower:]' '[:upper:]' <<<"$build_type")
cmake -S "$here" -B "$sub" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DQORV_SOURCE_DIR="$source_dir" \
  -DCMAKE_BUILD_TYPE="$build_type" "-D$type_flags=$(cache "$type_flags")" -DQORV_SANITIZE="$(cache QORV_SANITIZE)" \
  -DQORV_TSAN="$(cache QORV_TSAN)" "${launcher[@]}" >/dev/null
targets=$(ninja -C "$sub" -t targets all | cut -d: -f1)
grep -qx 'qorvbase/libqorvbase\.so' <<<"$targets" || fail "a subproject's build lacks the library"
extra=$(grep -E '^qorvbase/(updater/|Updater\.app/|sample/|updater\.1$)' <<<"$targets" | grep -v /CMakeFiles/ || true)
[ -z "$extra" ] || fail "a subproject's build makes the updater:
$(head -10 <<<"$extra")"
cmake --build "$sub" --target consumer >/dev/null
cmake --install "$sub" --prefix "$scratch/sub-prefix" >/dev/null
installed=$(cd "$scratch/sub-prefix" && find . -type f | sort)
[ "$installed" = "./bin/consumer" ] || fail "a subproject's install installs more than the program: $installed"
mkdir "$scratch/run-sub"
env -u LD_LIBRARY_PATH "$scratch/sub-prefix/bin/consumer" "$scratch/run-sub" ||
  fail "a program installed by a project that added the toolbox does not start"
echo "consumer: subproject ok"

# A project that sets no build type: the library's objects are optimised
# all the same (its own build's default), the project's own as it chose.
cmake -S "$here" -B "$scratch/no-build-type" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DQORV_SOURCE_DIR="$source_dir" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
commands=$scratch/no-build-type/compile_commands.json
for target in qorvbase qorv_platform_objects; do
  compiled=$(grep -c "\"command\": .*[ /]CMakeFiles/$target\.dir/" "$commands" || true)
  [ "$compiled" -gt 0 ] || fail "a project with no build type compiles nothing of $target"
  bare=$(grep "\"command\": .*[ /]CMakeFiles/$target\.dir/" "$commands" | grep -v -- ' -O2 ' | head -3 || true)
  [ -z "$bare" ] || fail "a project with no build type compiles $target unoptimised:
$bare"
done
own=$(grep "\"command\": .*[ /]CMakeFiles/consumer\.dir/" "$commands" || true)
[ -n "$own" ] || fail "a project with no build type compiles nothing of its own program"
! grep -q -- ' -O2 ' <<<"$own" ||
  fail "a project with no build type has its own program compiled with the library's optimisation"
echo "consumer: no build type ok"
