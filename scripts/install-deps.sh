#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given purposes
# (and those named in QORV_EXTRA_PACKAGES):
#   build   building the library and the updater, and running the updater
#   test    the tests
#   bench   the benchmarks and their peers (the test build compiles them too)
# The tests and the benchmarks also switch to a German locale (de_DE.UTF-8,
# a decimal comma), made when missing.
# Without a purpose: all three.
set -euo pipefail

purposes=("$@")
[ ${#purposes[@]} -gt 0 ] || purposes=(build test bench)

# Every purpose builds.
packages=(cmake ninja-build g++ pkg-config libicu-dev libsystemd-dev libxerces-c-dev)
need_locale=0
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    build) ;;
    test)
      packages+=(libgtest-dev libgmock-dev googletest tzdata locales ccache)
      packages+=(dbus-daemon libglib2.0-bin gvfs xdg-utils)  # gio lists the trash through gvfs; xdg-open shows folders
      packages+=(e2fsprogs)  # mkfs.ext4, for disk images of the copy's tests
      packages+=(xfsprogs btrfs-progs)  # the power cut's other file systems
      packages+=(libfuse3-dev)  # a disk that fails on demand, served by the updater's tests
      packages+=(sudo)  # a root run asked for through the real sudo, by a user a test names
      need_locale=1
      ;;
    bench)
      packages+=(libbenchmark-dev libssl-dev)
      packages+=(icu-devtools gettext libgettextpo-dev)  # the localization benchmark's peers (genrb, msgfmt, the PO reader)
      packages+=(rapidjson-dev nlohmann-json3-dev libsimdjson-dev)  # the peers of bench/bench_JSON.cpp (simdjson the second)
      packages+=(libspdlog-dev)  # the logger benchmark's peer
      packages+=(libglib2.0-bin)  # gio, the trash of the folder-tree benchmark
      packages+=(rsync)  # a peer of the install step's benchmark
      need_locale=1  # gettext's catalog is read in German
      ;;
    *)
      echo "usage: scripts/install-deps.sh [build|test|bench]..." >&2
      exit 2
      ;;
  esac
done
# Packages only some modes need, named by the caller.
read -r -a extra <<<"${QORV_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$need_locale" -eq 1 ] && ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
  echo "making the locale de_DE.UTF-8"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
