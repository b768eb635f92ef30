#!/usr/bin/env bash
# `nmicent-server import movements` of a CSV file of 1,000,000 movements (every row checked,
# one transaction) against the sqlite3 shell's .import of the same file into the same table, and,
# with the PostgreSQL test server of scripts/with-pg.sh, against psql's \copy of it. Each side
# starts from the same database (the company, its parameters, no movements); the median of the
# paired runs' ratios; the rows each side leaves are compared.
#   NM_BENCH_IMPORT_ROWS (1000000), NM_BENCH_IMPORT_REPEAT (3)
set -euo pipefail
build=${1:?build folder}
server=$build/appserver/nmicent-server
rows=${NM_BENCH_IMPORT_ROWS:-1000000}
repeat=${NM_BENCH_IMPORT_REPEAT:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export NMICENT_CONFIG=$work/none.ini QT_LOGGING_RULES='*.debug=false'

columns=COD_EMPR,NRO_DOCU,COD_CONT,COD_IPRO,FEC_PROC,COD_CUEN,TIP_CONT,NAT_TRAN,COD_CCOS,COD_TERC,CAM_RELA,VAL_TRAN,ACT_HORA,ACT_ESTA
# 100 documents of movements over 28 days, 4 accounts, 20 cost centres, 5,000 third parties,
# amounts with cents; the audit columns given, so both sides store the very same rows.
awk -v n="$rows" -v cols="$columns" 'BEGIN {
  print cols
  split("510506 250505 237005 510530", acct, " ")
  for (i = 0; i < n; i++) {
    printf "10,B%03d,1,%d,2027-01-%02d 00:00:00.000,%s,N,%s,%d,%d,R%d,%d.%02d,2027-01-02 08:00:00.000,A\n",
      i % 100, 1 + i % 3, 1 + i % 28, acct[1 + i % 4], (i % 2 ? "C" : "D"), 100 + (i % 20),
      79000000 + i % 5000, i % 7, 1000 + (i * 7919) % 5000000, i % 100
  }
}' >"$work/movimientos.csv"
{
  echo 'COD_CONT,COD_CUEN,MAN_CCOS'
  for a in 510506 250505 237005 510530; do echo "1,$a,S"; done
} >"$work/cuentas.csv"
{
  echo 'COD_CONT,COD_CCOS,COD_CREL'
  for c in $(seq 100 119); do echo "1,$c,250595"; done
} >"$work/centros.csv"
printf 'COD_IPRO,NOM_IPRO\n1,Quincena\n2,Prima\n3,Vacaciones\n' >"$work/procesos.csv"
size_mb=$(du -m "$work/movimientos.csv" | cut -f1)

# The database both sides start from, on the options given.
prepare() {
  "$server" init "$@" >/dev/null
  "$server" addcompany 10 --name Bench --nit 900111222 "$@" >/dev/null
  "$server" import accounts "$work/cuentas.csv" --company 10 "$@" >/dev/null 2>&1
  "$server" import cost-centres "$work/centros.csv" --company 10 "$@" >/dev/null 2>&1
  "$server" import processes "$work/procesos.csv" --company 10 "$@" >/dev/null 2>&1
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# The median of the ratios of the pairs: a busy moment slows both runs of a pair alike.
paired() {
  local -n x=$1 y=$2
  local r=() i
  for i in "${!x[@]}"; do r+=("$(ratio "${x[$i]}" "${y[$i]}")"); done
  median "${r[@]}"
}
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g ? "met" : "NOT MET") }'; }

echo "import bench: $rows movements, ${size_mb} MB of CSV, $repeat paired runs"

# ---- SQLite -----------------------------------------------------------------------------
prepare --database "$work/template.db"
ours=() peer=()
for _ in $(seq "$repeat"); do
  cp "$work/template.db" "$work/ours.db"
  t=$(now)
  "$server" import movements "$work/movimientos.csv" --company 10 --database "$work/ours.db" \
    >/dev/null 2>"$work/ours.err" || { cat "$work/ours.err" >&2; exit 1; }
  ours+=("$(elapsed "$t")")
  cp "$work/template.db" "$work/peer.db"
  t=$(now)
  # The shell's way into an existing table whose first column the database numbers: .import into
  # a table of its own (named by the header), then one INSERT ... SELECT, in one transaction.
  sqlite3 -bail "$work/peer.db" >/dev/null <<SQL
BEGIN;
.import --csv --schema temp $work/movimientos.csv csv_rows
INSERT INTO NM_NCMOV ($columns) SELECT $columns FROM temp.csv_rows;
COMMIT;
SQL
  peer+=("$(elapsed "$t")")
done
query="SELECT COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN,
  COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN, ACT_HORA, ACT_ESTA FROM NM_NCMOV ORDER BY RMT_NCMO"
if [ "$(sqlite3 "$work/ours.db" "$query" | md5sum)" != "$(sqlite3 "$work/peer.db" "$query" | md5sum)" ]; then
  echo "import bench: the import and sqlite3 .import left different rows" >&2
  exit 1
fi
a=$(median "${ours[@]}")
b=$(median "${peer[@]}")
r=$(paired ours peer)
echo "SQLite: import ${ours[*]} s; sqlite3 .import ${peer[*]} s"
echo "goal: import of $rows movements (checked, one transaction) / sqlite3 .import of the same CSV into NM_NCMOV = $r (goal <= 1.5; median of paired runs; medians $a s against $b s) $(verdict "$r" 1.5)"

# ---- PostgreSQL -------------------------------------------------------------------------
if [ -z "${NMICENT_TEST_PG:-}" ]; then
  echo "import bench: no PostgreSQL test server (NMICENT_TEST_PG): psql \\copy skipped"
  exit 0
fi
key() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$NMICENT_TEST_PG"; }
host=$(key host) port=$(key port) user=$(key user)
db=nm_bench_import_$$
psql "$NMICENT_TEST_PG" -qAt -c "DROP DATABASE IF EXISTS $db" -c "CREATE DATABASE $db" >/dev/null 2>&1
trap 'psql "$NMICENT_TEST_PG" -qAt -c "DROP DATABASE IF EXISTS $db" >/dev/null 2>&1; rm -rf "$work"' EXIT
pgopts=(--driver PG --database "$db" --db-server "$host" --db-port "$port" --db-user "$user")
prepare "${pgopts[@]}"
conn="host=$host port=$port user=$user dbname=$db"
ours=() peer=()
for _ in $(seq "$repeat"); do
  psql "$conn" -qAt -c "TRUNCATE NM_NCMOV" -c "VACUUM ANALYZE NM_NCMOV" >/dev/null
  t=$(now)
  "$server" import movements "$work/movimientos.csv" --company 10 "${pgopts[@]}" \
    >/dev/null 2>"$work/ours.err" || { cat "$work/ours.err" >&2; exit 1; }
  ours+=("$(elapsed "$t")")
  ours_rows=$(psql "$conn" -qAt -c "$query" | md5sum)
  psql "$conn" -qAt -c "TRUNCATE NM_NCMOV" -c "VACUUM ANALYZE NM_NCMOV" >/dev/null
  t=$(now)
  psql "$conn" -qAt -v ON_ERROR_STOP=1 \
    -c "\\copy NM_NCMOV ($columns) FROM '$work/movimientos.csv' WITH (FORMAT csv, HEADER true)" \
    >/dev/null
  peer+=("$(elapsed "$t")")
done
if [ "$ours_rows" != "$(psql "$conn" -qAt -c "$query" | md5sum)" ]; then
  echo "import bench: the import and psql \\copy left different rows" >&2
  exit 1
fi
a=$(median "${ours[@]}")
b=$(median "${peer[@]}")
r=$(paired ours peer)
echo "PostgreSQL: import ${ours[*]} s; psql \\copy ${peer[*]} s"
echo "goal: import of $rows movements (checked, one transaction) / psql \\copy of the same CSV into NM_NCMOV = $r (goal <= 1.5; median of paired runs; medians $a s against $b s) $(verdict "$r" 1.5)"
