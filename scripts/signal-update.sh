#!/usr/bin/env bash
# The updater under quit signals and kills, phase by phase. An update of a
# bundle of 100 folders of FILES_PER_FOLDER files (1,000 by default: 100,000
# files) on an ext4 file system of its own (a loop-mounted image, so that the
# disk's pace counts) is signalled in each phase of its run: the wait for the
# caller, early and late in the copy, right after the exchange, at the trash,
# and during the deletion of an old bundle that the trash refused; with
# SIGTERM, SIGINT, SIGQUIT and SIGKILL (SIGNALS to choose). For each it prints
# what the install path holds, what is left beside it, the exit code and the
# milliseconds from the signal to the end of the process; then a second run,
# and what that one leaves. Needs root (the loop mount). Outside CI: it
# measures.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/update-bundles.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "needs root, to mount a file system of its own" >&2
  exit 1
fi
build_updater
per_folder=${FILES_PER_FOLDER:-1000}
signals=${SIGNALS:-"TERM INT QUIT KILL"}
phases=${PHASES:-"waiting early-copy late-copy after-exchange trash deletion"}

work_folder qorv-signal-update
disk=$work/disk
image=$work/disk.img
truncate -s "$((per_folder * 100 * 16 / 1024 + 512))M" "$image"
mkfs.ext4 -q -N $((per_folder * 400 + 10000)) "$image"
mkdir -p "$disk"
mount -o loop "$image" "$disk"
trap 'umount -l "$disk" 2>/dev/null; rm -rf "$work"' EXIT

# A bundle of the sample with 100 folders of files, marked with its version.
make_tree() {
  local bundle=$1 version=$2 group
  make_bundle "$bundle" "$version"
  for ((group = 0; group < 100; group++)); do
    mkdir -p "$bundle/Contents/Resources/data/$group"
    head -c $((per_folder * 1024)) /dev/urandom |
      split -b 1024 -d -a 5 - "$bundle/Contents/Resources/data/$group/f"
  done
}
echo "making two bundles of $((per_folder * 100)) files"
make_tree "$work/Old.app" 1
make_tree "$work/New.app" 2
old_count=$(find "$work/Old.app" | wc -l)
new_count=$(find "$work/New.app" | wc -l)
apps=$disk/Applications
install=$apps/App.app

reset() {
  rm -rf "$apps" "$disk/.Trash-0" "$XDG_DATA_HOME/Trash" "$work/record.txt"
  mkdir -p "$apps"
  cp -a "$work/Old.app" "$install"
  sync -f "$disk"
}
# What the install path holds: the old or the new bundle whole, or what else.
state() {
  if [ ! -d "$install" ]; then
    echo "nothing"
    return
  fi
  local version count
  version=$(cat "$install/Contents/Resources/readme.txt" 2>/dev/null || true)
  count=$(find "$install" | wc -l)
  case "$version" in
    "resources of version 1") [ "$count" -eq "$old_count" ] && echo "old, whole" || echo "old, $count entries" ;;
    "resources of version 2") [ "$count" -eq "$new_count" ] && echo "new, whole" || echo "new, $count entries" ;;
    *) echo "neither ($count entries)" ;;
  esac
}
# The names beside the install path a run leaves only while it runs.
leftovers() {
  local names
  names=$(ls -A "$apps" | grep -v -x -e App.app -e record.txt | sed -e 's/staging-[0-9-]*[0-9a-f-]*$/staging-…/' |
    sort | uniq -c | awk '{ printf "%s%s x%d", (NR > 1 ? ", " : ""), $2, $1 }')
  echo "${names:-none}"
}
now_ns() { date +%s%N; }
staged_folders() {
  local stage
  stage=$(ls -A "$apps" | grep -m1 '\.staging-' || true)
  [ -n "$stage" ] && ls "$apps/$stage/Contents/Resources/data" 2>/dev/null | wc -l || echo 0
}

# Waits until the phase begins, for the run $pid; false when it ended first.
reach() {
  local phase=$1
  while kill -0 "$pid" 2>/dev/null; do
    case "$phase" in
      waiting) [ -s "$work/caller-line" ] && return 0 ;;
      early-copy) [ "$(staged_folders)" -ge 1 ] && return 0 ;;
      late-copy) [ "$(staged_folders)" -ge 96 ] && return 0 ;;
      after-exchange) ls "$apps" | grep -q '_old' && return 0 ;;
      # The trash folder of the disk is made as the trash step begins.
      trash) [ -d "$disk/.Trash-0" ] && return 0 ;;
      deletion) ! ls "$apps" | grep -q '_old' && ls -A "$apps" | grep -q '\.staging-' &&
        [ -s "$work/record.txt" ] && return 0 ;;
    esac
    sleep 0.002
  done
  return 1
}

printf '%-15s %-8s %-12s %-40s %-5s %-9s %s\n' phase signal "install" "left beside it" exit "ms" "after a second run"
for phase in $phases; do
  for signal in $signals; do
    reset
    env_args=()
    if [ "$phase" = deletion ]; then
      # No trash takes it: the home trash is a file, and so is the disk's.
      : >"$work/no-data"
      : >"$disk/.Trash-0"
      env_args=(XDG_DATA_HOME="$work/no-data")
    fi
    : >"$work/caller-line"
    caller=
    args=(--pid=-1 --silent)
    if [ "$phase" = waiting ]; then
      sleep 600 &
      caller=$!
      args=(--pid "$caller" --caller-log 1 --silent)
    fi
    env "${env_args[@]}" "$updater" "${args[@]}" --log-dir "$work/logs" "$install" "$work/New.app" \
      >"$work/caller-line" 2>/dev/null &
    pid=$!
    if reach "$phase"; then
      sent=$(now_ns)
      kill -s "$signal" "$pid" 2>/dev/null || true
      status=0
      wait "$pid" 2>/dev/null || status=$?
      ms=$((($(now_ns) - sent) / 1000000))
    else
      status=0
      wait "$pid" 2>/dev/null || status=$?
      ms="(ended first)"
    fi
    [ -n "$caller" ] && kill "$caller" 2>/dev/null && wait "$caller" 2>/dev/null || true
    held=$(state)
    left=$(leftovers)
    # The next run, as a user would start it again.
    rm -rf "$disk/.Trash-0"
    "$updater" --pid=-1 --silent --log-dir "$work/logs" "$install" "$work/New.app" >/dev/null 2>&1 || true
    printf '%-15s %-8s %-12s %-40s %-5s %-9s %s\n' "$phase" "SIG$signal" "$held" "$left" "$status" "$ms" \
      "$(state); left: $(leftovers)"
  done
done
