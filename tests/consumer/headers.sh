#!/usr/bin/env bash
# The installed headers as a consumer meets them: installed into a prefix
# of the build folder, exactly the list of cmake/QorvbaseInstallHeaders.cmake
# is there; each compiles alone from the installed tree, and the list of
# what it depends on (-MD, system headers included) names no header of the
# Linux layer (platform/), of ICU (unicode/) or of Xerces-C (xercesc/). The
# package files ask for neither library. Writes each header's counts to
# BUILD_DIR/installed-headers.txt.
# Usage: headers.sh BUILD_DIR SOURCE_DIR [CXX]
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
cxx=${3:-c++}
fail() {
  echo "installed headers: $*" >&2
  exit 1
}

work=$build/installed-headers
rm -rf "$work"
mkdir -p "$work/deps"
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
includedir=$prefix/include/qorvbase

listed=$(sed -n 's/^ *\([a-z_]*\/[A-Za-z0-9_/]*\.h\)$/\1/p' "$source_dir/cmake/QorvbaseInstallHeaders.cmake" | sort)
[ -n "$listed" ] || fail "cmake/QorvbaseInstallHeaders.cmake lists no header"
installed=$(cd "$includedir" && find . -type f | sed 's|^\./||' | sort)
[ "$listed" = "$installed" ] || fail "installed is not the list:
$(diff <(echo "$listed") <(echo "$installed") | grep '^[<>]' | head -20)"

# One compile per header, two at a time; a failed one leaves its compiler's
# words beside its dependency list.
check() {
  local header=$1 name
  name=$(tr / . <<<"$header")
  printf '#include "%s"\n' "$header" >"$work/deps/$name.cpp"
  "$cxx" -std=c++20 -fsyntax-only -I"$includedir" -MD -MF "$work/deps/$name.d" "$work/deps/$name.cpp" \
    2>"$work/deps/$name.err" || echo "$header" >"$work/deps/$name.failed"
}
export -f check
export cxx includedir work
xargs -P 2 -I{} bash -c 'check "$@"' _ {} <<<"$listed"
failed=$(cat "$work"/deps/*.failed 2>/dev/null || true)
[ -z "$failed" ] || fail "do not compile alone from the installed tree:
$failed
$(cat "$work/deps/$(head -1 <<<"$failed" | tr / .).err" | head -20)"

report=$build/installed-headers.txt
printf '%-50s %5s %9s %4s %9s\n' header deps platform icu xerces-c >"$report"
broken=
while read -r header; do
  name=$(tr / . <<<"$header")
  deps=$(sed -e 's/\\$//' -e 's/^[^:]*://' "$work/deps/$name.d" | tr ' ' '\n' | grep -v "^$" | grep -v "/deps/$name.cpp$")
  count=$(grep -c . <<<"$deps" || true)
  platform=$(grep -c '/platform/' <<<"$deps" || true)
  icu=$(grep -c '/unicode/' <<<"$deps" || true)
  xerces=$(grep -c '/xercesc/' <<<"$deps" || true)
  printf '%-50s %5d %9d %4d %9d\n' "$header" "$count" "$platform" "$icu" "$xerces" >>"$report"
  [ $((platform + icu + xerces)) -eq 0 ] || broken+="$header: $(grep -E '/(platform|unicode|xercesc)/' <<<"$deps" | head -3 | tr '\n' ' ')
"
done <<<"$listed"
[ -z "$broken" ] || fail "headers that reach the Linux layer, ICU or Xerces-C:
$broken"

# Neither the CMake package nor the pkg-config file asks for ICU or Xerces-C.
asking=$(grep -rlE 'find_dependency\((ICU|XercesC)|ICU::|XercesC::' "$prefix/lib"*/cmake/qorvbase || true)
asking+=$(grep -lE '^Requires.*(icu|xerces)' "$prefix/lib"*/pkgconfig/qorvbase.pc || true)
[ -z "$asking" ] || fail "the package asks the consumer for ICU or Xerces-C: $asking"
echo "installed headers: $(grep -c . <<<"$listed") headers, each alone; 0 platform, 0 ICU, 0 Xerces-C"
