#!/usr/bin/env bash
# `nmicent-server runs verify` over records of 1,000 and 10,000 runs on SQLite: its time per row
# and its memory peak, which the check keeps flat however many runs the record holds.
set -euo pipefail
build=${1:?build folder}
"$build/bench/history/nm_verify_compare" --runs "${NM_BENCH_RUNS:-1000,10000}"
