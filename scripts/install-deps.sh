#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need
# (and those named in QORV_EXTRA_PACKAGES), only those that are missing, and
# the one locale with a decimal comma that the tests switch to.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libicu-dev libsystemd-dev dbus-daemon libgtest-dev libgmock-dev googletest
          libbenchmark-dev libssl-dev tzdata locales ccache)
packages+=(libxerces-c-dev icu-devtools gettext libgettextpo-dev)  # the XML layer; the localization benchmark's peers (genrb, msgfmt, the PO reader)
packages+=(rapidjson-dev nlohmann-json3-dev libsimdjson-dev)  # the peers of bench/bench_JSON.cpp (simdjson the second)
packages+=(libspdlog-dev)  # the logger benchmark's peer
packages+=(libglib2.0-bin gvfs xdg-utils)  # gio lists the trash through gvfs; xdg-open shows folders
# Packages only some modes need, named by the caller.
read -r -a extra <<<"${QORV_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
  echo "making the locale de_DE.UTF-8"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
