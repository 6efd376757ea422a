#!/usr/bin/env bash
# The updater at work, as an application uses it. Installs what building
# and running the updater needs when it is missing, builds the updater's
# bundle (build/release, optimised, showing the build's progress), makes
# versions 1 and 2 of a small sample application in a temporary folder
# (removed at the end), starts
# version 1 (it quits after a moment), runs the updater on the two bundles
# with --pid, --log-dir and --caller-log as an application would, and shows
# what came of it: the caller line, the exit code, the installed version,
# what the restarted application wrote (its version and arguments), the old
# bundle in the trash, and the log file.
#
# The trash used is the demo folder's own ($XDG_DATA_HOME), not yours. A
# run as root keeps its trash in root's own home whatever XDG_DATA_HOME
# says: as root, the demo's application and updater run as the user nobody,
# the demo folder theirs, so that the old bundle still goes to the demo
# folder's trash.
# `cmake --install build/release --prefix PREFIX` installs what was built.
# The build runs as many jobs as Ninja chooses; CMAKE_BUILD_PARALLEL_LEVEL=N,
# which `cmake --build` reads, runs N.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/update-bundles.sh
echo "== building the updater in ${QORV_BUILD_DIR:-build/release}"
build_updater

demo=$(mktemp -d "${TMPDIR:-/tmp}/qorv-demo-XXXXXX")
trap 'rm -rf "$demo"' EXIT
export XDG_DATA_HOME=$demo/data
mkdir -p "$XDG_DATA_HOME" "$demo/Applications" "$demo/Downloads"

installed="$demo/Applications/Sample App.app"
make_bundle "$installed" 1.0
make_bundle "$demo/Downloads/Sample App.app" 2.0
echo "server link of the restarted application" >"$demo/link.RiRere"
record="$demo/Applications/sample-app-record.txt"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  # nobody reaches the updater in the demo folder, wherever the checkout is.
  cp -a "$build/Updater.app" "$demo/Updater.app"
  updater=$demo/Updater.app/Contents/MacOS/updater
  mkdir -m 700 "$demo/run"
  export HOME=$demo XDG_RUNTIME_DIR=$demo/run
  chown -R nobody:"$(id -gn nobody)" "$demo"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  echo "== as root: the application and the updater run as nobody, so that the trash is the demo folder's"
fi

echo "== starting version 1 of $installed"
SAMPLE_APP_LIFETIME_MS=1500 "${as_user[@]}" "$installed/Contents/MacOS/sample" &
app=$!

echo "== running the updater, as the application would"
args=(--pid "$app" --log-dir "$demo/logs" --caller-log 1 --restart-params "$demo/link.RiRere" --restart-headless
  "$installed" "$demo/Downloads/Sample App.app")
printf ' %q' "${as_user[@]}" "$updater" "${args[@]}"
echo
"${as_user[@]}" "$updater" "${args[@]}" >"$demo/caller-line.txt" 2>"$demo/updater-errors.txt" &
updater_pid=$!
# The application quits after a moment; the updater notices it.
wait "$app"
code=0
wait "$updater_pid" || code=$?

echo
echo "== caller line (standard output of the updater):"
cat "$demo/caller-line.txt"
echo "== exit code: $code"
echo "== installed version:"
sed -n 's:.*<key>CFBundleShortVersionString</key><string>\([^<]*\)</string>.*:  \1:p' "$installed/Contents/Info.plist"
echo "== what the application wrote, before and after the update:"
for _ in $(seq 1 100); do
  grep -q "^version 2.0" "$record" 2>/dev/null && break
  sleep 0.1
done
sed 's/^/  /' "$record"
echo "== the old bundle, in the trash ($XDG_DATA_HOME/Trash):"
for info in "$XDG_DATA_HOME"/Trash/info/*.trashinfo; do
  [ -e "$info" ] || continue
  name=$(basename "$info" .trashinfo)
  echo "  files/$name, from $(sed -n 's/^Path=//p' "$info")"
done
echo "== the log file:"
for log in "$demo"/logs/*.txt; do
  echo "  $log"
  sed 's/^/    /' "$log"
done
if [ -s "$demo/updater-errors.txt" ]; then
  echo "== standard error of the updater:"
  cat "$demo/updater-errors.txt"
fi
# The restarted application quits after a moment; its folder goes after it.
restarted=$(sed -n 's/^version 2.0 pid \([0-9]*\) .*/\1/p' "$record" 2>/dev/null | tail -n 1)
for _ in $(seq 1 50); do
  [ -n "$restarted" ] && kill -0 "$restarted" 2>/dev/null || break
  sleep 0.1
done
echo "== removing $demo"
exit "$code"
