#!/usr/bin/env bash
# The package installed as the README installs it, into /usr/local as
# root, and a program of another project built through find_package and
# installed beside it (install(TARGETS): no run path): it starts, the
# loader finding the library through its cache, which the install
# refreshed. A packager's install (DESTDIR) leaves the cache alone. All in
# a mount namespace of its own, /etc and /usr/local overlays whose changes
# go to a scratch tmpfs: the machine's own stay as they were, and runs at
# the same time never meet.
# Usage: system-prefix.sh BUILD_DIR [CXX]
set -euo pipefail
build=$(cd "$1" && pwd)
cxx=${2:-c++}
here=$(cd "$(dirname "$0")" && pwd)
fail() {
  echo "system-prefix: $*" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then
  echo "system-prefix: skipped: needs root, for a mount namespace of its own"
  exit 77
fi
if [ -z "${QORV_OWN_MOUNTS:-}" ]; then
  exec unshare --mount --propagation private env QORV_OWN_MOUNTS=1 "$0" "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qorv-system-prefix-XXXXXX")
cleanup() {
  umount -l /usr/local /etc "$scratch" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mount -t tmpfs tmpfs "$scratch"
for dir in /etc /usr/local; do
  name=$(basename "$dir")
  mkdir "$scratch/$name-upper" "$scratch/$name-work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$scratch/$name-upper,workdir=$scratch/$name-work" "$dir"
done

# A packager's staged install leaves the loader's cache as it was.
cache_stamp() { stat -c '%i %y' /etc/ld.so.cache 2>/dev/null || echo none; }
before=$(cache_stamp)
DESTDIR=$scratch/stage cmake --install "$build" --prefix /usr/local >/dev/null
[ -n "$(find "$scratch/stage" -name 'libqorvbase.so.*')" ] || fail "nothing was staged under DESTDIR"
[ "$(cache_stamp)" = "$before" ] || fail "an install under DESTDIR rewrote the loader's cache"

cmake --install "$build" --prefix /usr/local >/dev/null
# Read whole before the search: grep -q leaves at the first match, and
# under pipefail the SIGPIPE of the writer still going made it a failure.
cache=$(ldconfig -p)
grep -q '/usr/local/lib/libqorvbase\.so\.' <<<"$cache" ||
  fail "after the install into /usr/local the loader's cache does not list the library"

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$here" -B "$scratch/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_INSTALL_PREFIX=/usr/local \
  "${launcher[@]}" >/dev/null
cmake --build "$scratch/build" >/dev/null
cmake --install "$scratch/build" >/dev/null
program=/usr/local/bin/consumer
dynamic=$(readelf -d "$program")
if grep -qE '\((RUN|R)PATH\)' <<<"$dynamic"; then fail "the installed program carries a run path"; fi
mkdir "$scratch/run"
env -u LD_LIBRARY_PATH "$program" "$scratch/run" ||
  fail "a program built through find_package and installed into /usr/local does not start (exit $?)"
echo "system-prefix: ok"
