#!/usr/bin/env bash
# Ten minutes (NM_SOAK_SECONDS to shorten) of mixed clients against one nmicent-server on
# PostgreSQL (the throwaway server of scripts/with-pg.sh): logins, previews, runs, wrong passwords
# and abandoned streams, every answer checked, the server's memory, descriptors and threads printed.
set -euo pipefail
build=${1:?build folder}
"$build/bench/soak/nm_soak_test" --seconds "${NM_SOAK_SECONDS:-600}"
