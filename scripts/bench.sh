#!/usr/bin/env bash
# Runs every benchmark of a build: the *_bench programs and each bench/<name>/run.sh (among them
# bench/load, the load test against one server on PostgreSQL), then prints the summary: every
# measure that has a goal, next to it, as the benchmarks printed them ("goal:" lines).
set -euo pipefail
build=${1:?build folder}
top=$(cd "$(dirname "$0")/.." && pwd)
ran=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Each program runs through nm_bench_report, which adds the ratio of every benchmark against its
# peer (bench/peers.txt), the goal lines and the memory peaks.
report=$build/bench/report/nm_bench_report
while IFS= read -r program; do
  echo "== $(basename "$program")"
  if [ -x "$report" ]; then
    "$report" "$top/bench/peers.txt" "$program" 2>&1 | tee -a "$log" || failed=$((failed + 1))
  else
    "$program" 2>&1 | tee -a "$log" || failed=$((failed + 1))
  fi
  ran=$((ran + 1))
done < <(find "$build/bench" -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
for script in "$top"/bench/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build" 2>&1 | tee -a "$log" || failed=$((failed + 1))
  ran=$((ran + 1))
done
echo
echo "== Summary: each measure against its goal"
grep -a '^goal: ' "$log" | sed 's/^goal: /  /' || echo "  (no benchmark printed a goal)"
echo "bench: $ran benchmark(s) run, $failed failed"
