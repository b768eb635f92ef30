#!/usr/bin/env bash
# 50 clients at once, each a process of its own running a whole generation against one
# nmicent-server on PostgreSQL (the throwaway server of scripts/with-pg.sh); then 200 clients over
# four servers on the same PostgreSQL server.
set -euo pipefail
build=${1:?build folder}
"$build/bench/load/nm_load_test" --clients "${NM_LOAD_CLIENTS:-50}" \
  --seconds "${NM_LOAD_SECONDS:-600}"
"$build/bench/load/nm_load_test" --clients "${NM_LOAD_MANY_CLIENTS:-200}" --servers 4 \
  --seconds "${NM_LOAD_SECONDS:-600}"
