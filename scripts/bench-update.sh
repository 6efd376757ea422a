#!/usr/bin/env bash
# The speed of an update of a large bundle (FILES files of KIB KiB; 10,000
# of 30 KiB, 300 MB, by default), optimised build: from the caller's exit to
# the restarted application's start (which includes the 500 ms poll and the
# 1000 ms settle), beside the time from that exit to the updater's own end,
# each the median of ROUNDS runs (3) on a warm page cache. The install step
# itself (stage, write to the disk, exchange) against cp -a, cp -a with
# sync -f and rsync -a is bench/bench_InstallStep.cpp: a log line's time is
# that of its writing, which the logger may do up to 100 ms (or the whole
# run) after the event.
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
median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# From the caller's exit to the restart.
printf '\n%-22s %16s %20s\n' "caller exit ->" "restart ms" "updater's end ms"
gaps=()
ends=()
for ((round = 0; round < rounds; round++)); do
  rm -rf "$work/Applications/App.app" "$work/Applications"/App_old* "$work/logs" "$XDG_DATA_HOME/Trash" "$SAMPLE_APP_RECORD"
  cp -a "$work/Old.app" "$work/Applications/App.app"
  sleep 1 &
  caller=$!
  "$updater" --pid "$caller" --silent --log-dir "$work/logs" "$work/Applications/App.app" "$work/New.app" \
    >/dev/null 2>&1 &
  updater_pid=$!
  wait "$caller"
  exited=$(now_ms)
  wait "$updater_pid"
  ended=$(now_ms)
  for _ in $(seq 1 200); do
    grep -q "^version 2 " "$SAMPLE_APP_RECORD" 2>/dev/null && break
    sleep 0.05
  done
  started=$(awk '/^version 2 / { print $6 }' "$SAMPLE_APP_RECORD")
  gaps+=($((started - exited)))
  ends+=($((ended - exited)))
done
g=$(echo "${gaps[*]}" | median)
i=$(echo "${ends[*]}" | median)
printf '%-22s %16d %20d\n' "median of $rounds" "$g" "$i"
