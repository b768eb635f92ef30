#!/usr/bin/env bash
# The committed formatting and lint configurations over our own sources: clang-format in check
# mode (nothing is rewritten) and clang-tidy, whose findings are errors (.clang-tidy). Needs the
# compile commands of a configured build folder (default build/dev).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
jobs=${JOBS:-$(nproc)}

# Both stages run, so one pass shows every fault; the script fails when either found one.
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/fuzz/corpus/')
echo "lint: clang-format on ${#sources[@]} files"
clang-format --dry-run --Werror "${sources[@]}" || {
  echo "lint: clang-format found the faults above (fix with clang-format -i FILE)"
  status=1
}

# The libraries and programs, not the tests (their headers are checked through the sources).
mapfile -t units < <(git ls-files '*.cpp' |
  grep -E '^(platform|framework|library|monitor|worker|screen|module|appserver|host)/')
echo "lint: clang-tidy on ${#units[@]} files, $jobs at a time"
run-clang-tidy -quiet -p "$build" -j "$jobs" "${units[@]/#/$PWD/}" > "$build/clang-tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/clang-tidy.log" | sort -u
  echo "lint: clang-tidy found the faults above (whole output: $build/clang-tidy.log)"
  status=1
}
if [ "$status" -eq 0 ]; then
  echo "lint: clean"
fi
exit "$status"
