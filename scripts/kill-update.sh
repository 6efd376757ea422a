#!/usr/bin/env bash
# The updater's promise under SIGKILL: KILLS times (100), an update of a
# large bundle (FILES files of KIB KiB; 2,000 of 32 KiB by default) is
# killed at a random moment of its run, and the install path is then
# compared file by file with the old and the new bundle. Prints the count
# of each outcome; exits non-zero when the install path held anything but
# the whole old or the whole new bundle, or when a later run leaves a stage
# of a killed one behind.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/update-bundles.sh
build_updater

kills=${KILLS:-100}
files=${FILES:-2000}
kib=${KIB:-32}
work_folder qorv-kill-update
echo "making two bundles of $files files of $kib KiB in $work"
make_large_bundle "$work/Old.app" 1 "$files" "$kib"
make_large_bundle "$work/New.app" 2 "$files" "$kib"
# The new version also drops and adds files.
rm -rf "$work/New.app/Contents/Resources/data/0"
mkdir -p "$work/New.app/Contents/Resources/added" && echo added >"$work/New.app/Contents/Resources/added/file"
old_manifest=$(tree_manifest "$work/Old.app")
new_manifest=$(tree_manifest "$work/New.app")

install="$work/Applications/App.app"
reset() {
  rm -rf "$work/Applications" "$XDG_DATA_HOME/Trash"
  mkdir -p "$work/Applications"
  cp -a "$work/Old.app" "$install"
}
run_updater() {
  "$updater" --pid=-1 --silent "$install" "$work/New.app" >/dev/null 2>&1
}
now_ms() { date +%s%3N; }

# How long a whole run takes: the kills fall within it.
reset
start=$(now_ms)
run_updater
span=$(($(now_ms) - start))
echo "a whole update takes $span ms; killing at random moments within $((span + 50)) ms"

old=0
new=0
other=0
for ((i = 1; i <= kills; i++)); do
  reset
  delay=$((RANDOM % (span + 50)))
  "$updater" --pid=-1 --silent "$install" "$work/New.app" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v d="$delay" 'BEGIN { printf "%.3f", d / 1000 }')"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ ! -e "$install" ]; then
    manifest="(nothing)"
  else
    manifest=$(tree_manifest "$install")
  fi
  if [ "$manifest" = "$old_manifest" ]; then
    old=$((old + 1))
  elif [ "$manifest" = "$new_manifest" ]; then
    new=$((new + 1))
  else
    other=$((other + 1))
    echo "kill $i at $delay ms: the install path holds neither bundle whole" >&2
    diff <(echo "$old_manifest") <(echo "$manifest") | head -5 >&2 || true
  fi
done

# A later run, after the last kill, installs the new bundle and removes
# what the killed one left beside the install path.
leftover=0
run_updater || true
[ "$(tree_manifest "$install")" = "$new_manifest" ] || leftover=1
if grep -q '\.staging-' <<<"$(ls -a "$work/Applications")"; then leftover=1; fi

echo "kills: $kills  old bundle whole: $old  new bundle whole: $new  anything else: $other"
[ "$leftover" -eq 0 ] || echo "a later run left a stage of a killed run behind" >&2
[ "$other" -eq 0 ] && [ "$leftover" -eq 0 ]
