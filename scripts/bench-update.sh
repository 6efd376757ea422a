#!/usr/bin/env bash
# The speed of an update of a large bundle (FILES files of KIB KiB; 10,000
# of 30 KiB, 300 MB, by default), optimised build:
# - the install step (the up-to-date bundle copied whole and written to the
#   disk beside the install path, then swapped in), timed by the updater's
#   own log lines, against `cp -a` of the same tree in the same run, and
#   against `cp -a` followed by `sync -f` (a copy as sure to be on the disk),
#   on all processors and on two (taskset); the ratios are ours / theirs;
# - from the caller's exit to the restarted application's start, against
#   the install step plus 1.6 s (the 500 ms poll and the 1000 ms settle).
# Each figure is the median of ROUNDS runs (3) on a warm page cache.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/update-bundles.sh
build_updater

files=${FILES:-10000}
kib=${KIB:-30}
rounds=${ROUNDS:-3}
work_folder qorv-bench-update
echo "making a bundle of $files files of $kib KiB in $work"
make_large_bundle "$work/New.app" 2 "$files" "$kib"
make_large_bundle "$work/Old.app" 1 10 1
du -sh "$work/New.app" | sed 's/^/  /'

now_ms() { date +%s%3N; }
# Milliseconds between two log lines' times (UTC, with milliseconds).
log_ms() {
  local log=$1 from=$2 to=$3
  awk -v from="$from" -v to="$to" '
    function ms(t) { split(substr(t, 12), p, ":"); return ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 }
    index($0, from) { a = ms($2) } index($0, to) { b = ms($2) }
    END { d = b - a; if (d < 0) d += 86400000; printf "%d", d }' "$log"
}
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One update: the small old bundle at the install path, the large one
# installed over it. Prints the install step's milliseconds.
update_once() {
  local run=("$@")
  rm -rf "$work/Applications/App.app" "$work/Applications"/App_old* "$work/logs" "$XDG_DATA_HOME/Trash"
  cp -a "$work/Old.app" "$work/Applications/App.app"
  sync -f "$work"
  "${run[@]}" "$updater" --pid=-1 --silent --log-dir "$work/logs" "$work/Applications/App.app" "$work/New.app" \
    >/dev/null 2>&1
  log_ms "$work"/logs/*_1.txt "Proceeding with up-to-date application install" \
    "Proceeding with up-to-date application restart"
}
# cp -a, then with "sync" the file system written to the disk.
copy_once() {
  local sync=$1
  shift
  local run=("$@")
  rm -rf "$work/copy"
  sync -f "$work"
  local start
  start=$(now_ms)
  "${run[@]}" cp -a "$work/New.app" "$work/copy"
  if [ "$sync" = sync ]; then sync -f "$work/copy"; fi
  echo $(($(now_ms) - start))
}
ratio() { awk -v o="$1" -v t="$2" 'BEGIN { printf "%.2f", o / t }'; }

nproc_all=$(nproc)
printf '\n%-16s %10s %9s %6s %7s %14s %6s\n' "install step" "updater ms" "cp -a ms" "ratio" "goal" "cp+sync -f ms" "ratio"
for mode in all two; do
  run=()
  goal=0.4
  label="$nproc_all processors"
  if [ "$mode" = two ]; then
    run=(taskset -c 0,1)
    goal=0.7
    label="2 processors"
  fi
  copy_once nosync "${run[@]}" >/dev/null  # warms the page cache
  ours=()
  plain=()
  synced=()
  for ((round = 0; round < rounds; round++)); do
    ours+=("$(update_once "${run[@]}")")
    plain+=("$(copy_once nosync "${run[@]}")")
    synced+=("$(copy_once sync "${run[@]}")")
  done
  o=$(echo "${ours[*]}" | median)
  p=$(echo "${plain[*]}" | median)
  y=$(echo "${synced[*]}" | median)
  printf '%-16s %10d %9d %6s %7s %14d %6s\n' "$label" "$o" "$p" "$(ratio "$o" "$p")" "<= $goal" "$y" "$(ratio "$o" "$y")"
done

# From the caller's exit to the restart.
printf '\n%-22s %12s %12s %8s\n' "caller exit -> restart" "measured ms" "install ms" "limit ms"
gaps=()
installs=()
for ((round = 0; round < rounds; round++)); do
  rm -rf "$work/Applications/App.app" "$work/Applications"/App_old* "$work/logs" "$XDG_DATA_HOME/Trash" "$SAMPLE_APP_RECORD"
  cp -a "$work/Old.app" "$work/Applications/App.app"
  sleep 1 &
  caller=$!
  "$updater" --pid "$caller" --silent --log-dir "$work/logs" "$work/Applications/App.app" "$work/New.app" \
    >/dev/null 2>&1 &
  wait "$caller"
  exited=$(now_ms)
  wait $!
  for _ in $(seq 1 200); do
    grep -q "^version 2 " "$SAMPLE_APP_RECORD" 2>/dev/null && break
    sleep 0.05
  done
  started=$(awk '/^version 2 / { print $6 }' "$SAMPLE_APP_RECORD")
  gaps+=($((started - exited)))
  installs+=("$(log_ms "$work"/logs/*_1.txt "Proceeding with up-to-date application install" \
    "Proceeding with up-to-date application restart")")
done
g=$(echo "${gaps[*]}" | median)
i=$(echo "${installs[*]}" | median)
printf '%-22s %12d %12d %8d\n' "median of $rounds" "$g" "$i" $((i + 1600))
