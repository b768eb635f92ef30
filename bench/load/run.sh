#!/usr/bin/env bash
# 50 clients at once, each a process of its own running a whole generation against one
# nmicent-server on PostgreSQL (the throwaway server of scripts/with-pg.sh).
set -euo pipefail
build=${1:?build folder}
"$build/bench/load/nm_load_test" --clients "${NM_LOAD_CLIENTS:-50}" \
  --seconds "${NM_LOAD_SECONDS:-600}"
