#!/usr/bin/env bash
# Whole generation run against the sqlite3 shell exporting the same grouped rows.
set -euo pipefail
build=${1:?build folder}
"$build/bench/generation/nm_generation_compare" --movements "${NM_BENCH_MOVEMENTS:-1000000}"
