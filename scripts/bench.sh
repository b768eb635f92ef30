#!/usr/bin/env bash
# Runs every benchmark of a build: the *_bench programs and each bench/<name>/run.sh.
set -euo pipefail
build=${1:?build folder}
top=$(cd "$(dirname "$0")/.." && pwd)
ran=0
while IFS= read -r program; do
  echo "== $(basename "$program")"
  "$program"
  ran=$((ran + 1))
done < <(find "$build/bench" -type f -name '*_bench' -perm -u+x 2>/dev/null | sort)
for script in "$top"/bench/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build"
  ran=$((ran + 1))
done
echo "bench: $ran benchmark(s) run"
