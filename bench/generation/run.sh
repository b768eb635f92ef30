#!/usr/bin/env bash
# Whole "Procesar" runs through a real server against the database's shell running the run's own
# statement into a file (sqlite3; psql too when NMICENT_TEST_PG names a server).
set -euo pipefail
build=${1:?build folder}
"$build/bench/generation/nm_generation_compare" --movements "${NM_BENCH_MOVEMENTS:-1000000}" \
  --repeat "${NM_BENCH_REPEAT:-3}"
