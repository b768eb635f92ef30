#!/usr/bin/env bash
# Runs every benchmark of a build: the *_bench programs and each bench/<name>/run.sh (among them
# bench/load, the load test against one server on PostgreSQL).
set -euo pipefail
build=${1:?build folder}
top=$(cd "$(dirname "$0")/.." && pwd)
ran=0
# Each program runs through nm_bench_report, which adds the ratio of every benchmark against its
# peer (bench/peers.txt) and the memory peaks.
report=$build/bench/report/nm_bench_report
while IFS= read -r program; do
  echo "== $(basename "$program")"
  if [ -x "$report" ]; then
    "$report" "$top/bench/peers.txt" "$program"
  else
    "$program"
  fi
  ran=$((ran + 1))
done < <(find "$build/bench" -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
for script in "$top"/bench/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build"
  ran=$((ran + 1))
done
echo "bench: $ran benchmark(s) run"
