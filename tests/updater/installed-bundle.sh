#!/usr/bin/env bash
# The updater's bundle as `cmake --install` installs it from a build with
# tests: its own files only (no link back into the build), no seam of the
# tests in any of them (the names of the variables the seams read are
# nowhere in it), and, run as root, it uses none of those variables nor
# anything else its environment names: the updater's tests of a build
# without tests (the runs as root, the clock that no variable shortens) run
# on the installed bundle. Prints what the install installed.
# Usage: installed-bundle.sh BUILD_DIR TEST_UPDATER
set -euo pipefail
build=$1
test_updater=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qorv-installed-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The tests run the installed programs as other users too.
chmod 0755 "$scratch"
fail() {
  echo "installed-bundle: $*" >&2
  exit 1
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed-bundle: installed, besides $(find "$prefix/include" -type f | wc -l) headers:"
(cd "$prefix" && find . ! -type d ! -path './include/*' | LC_ALL=C sort | sed 's/^\./  /')
app=$prefix/libexec/qorvbase/Updater.app
[ -x "$app/Contents/MacOS/updater" ] || fail "no updater installed at $app"
links=$(find "$app" -type l)
[ -z "$links" ] || fail "the installed bundle holds links: $links"
for seam in QORV_UPDATER_TIME_DIVISOR QORV_UPDATER_STOP_AT QORV_UPDATER_LOCK_FOLDER QORV_UPDATER_STATE_FOLDER \
  QORV_UPDATER_START_SECOND \
  SAMPLE_APP_LIFETIME_MS SAMPLE_APP_RECORD; do
  found=$(grep -rlaF "$seam" "$app" || true)
  [ -z "$found" ] || fail "the installed bundle reads $seam: $found"
done
echo "installed-bundle: no seam in $app"

QORV_TEST_PLAIN_UPDATER_APP=$app "$test_updater" --gtest_brief=1 \
  --gtest_filter='UpdaterRootRun.*:UpdaterEnvironment.OnlyTheTestsBundleLetsTheEnvironmentShortenItsWaitsAndPlaceItsFolders:OpenHelper.WhatItStartsAsRootGetsNothingOfItsStarter'
