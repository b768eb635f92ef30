#!/usr/bin/env bash
# Runs a command with a throwaway PostgreSQL server: a new cluster in a temporary folder, listening
# only on a local socket there, run as an unprivileged user, stopped and removed on every exit path.
# The command sees its connection in NMICENT_TEST_PG (libpq keyword form). Without PostgreSQL's
# server programs the command runs alone and the PostgreSQL tests skip.
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ] || [ -n "${NMICENT_TEST_PG:-}" ]; then
  exec "$@"
fi

runas=()
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || { echo "with-pg: no 'postgres' user to run the server as" >&2; exec "$@"; }
  runas=(runuser -u postgres --)
fi

dir=$(mktemp -d /tmp/nmicent-pg.XXXXXX)
chmod 700 "$dir"
[ ${#runas[@]} -eq 0 ] || chown postgres "$dir"
port=$((20000 + RANDOM % 20000))

stop() {
  "${runas[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT INT TERM

"${runas[@]}" "$bindir/initdb" -D "$dir/data" -U nmtest --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
  || { cat "$dir/initdb.log" >&2; exit 1; }
"${runas[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
  -o "-k $dir -p $port -c listen_addresses='' -c fsync=off -c max_connections=200" start >/dev/null \
  || { cat "$dir/server.log" >&2; exit 1; }
chmod 755 "$dir"

export NMICENT_TEST_PG="host=$dir port=$port user=nmtest dbname=postgres"
echo "with-pg: PostgreSQL test server on socket $dir, port $port"
set +e
"$@"
rc=$?
set -e
exit $rc
