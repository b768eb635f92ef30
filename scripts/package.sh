#!/usr/bin/env bash
# Builds the Debian packages from a finished build (default build/dev), shows their contents and
# dependencies, unpacks the server's package into a temporary root and runs the installed program
# from there, away from the build tree: init on a fresh database, serve it, and status.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
work=$(mktemp -d "${TMPDIR:-/tmp}/nmicent-package.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null
for deb in "$work"/packages/*.deb; do
  echo "package: $(basename "$deb")"
  dpkg-deb --field "$deb" Package Version Depends Recommends
  dpkg-deb --contents "$deb" | awk '{print "  " $6}'
done

root=$work/root
dpkg-deb --extract "$work"/packages/nmicent-server_*.deb "$root"
dpkg-deb --extract "$work"/packages/nmicent-host_*.deb "$root"
server=$root/usr/bin/nmicent-server
# No path into the build tree: neither an RPATH nor a library the loader finds there.
for program in "$server" "$root/usr/bin/nivara-host" "$root/usr/lib/nivara/libCNmIcEnt.so"; do
  if readelf -d "$program" | grep -E 'R(UN)?PATH'; then
    echo "package: $program carries an RPATH" >&2
    exit 1
  fi
  if ldd "$program" | grep -E "not found|$PWD"; then
    echo "package: $program does not load from the system's libraries alone" >&2
    exit 1
  fi
done

mkdir -m 700 "$work/run"
# The unpacked host finds the unpacked module by itself (no server is registered: the session
# then fails to connect, after the module has loaded).
echo "print LblNroRegistros" >"$work/host.batch"
host_out=$(echo x | XDG_RUNTIME_DIR=$work/run NIVARA_ROOT=$work QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/nivara-host" --user ana --company 1 --server "" --protocol DCOM \
  --password-stdin --batch "$work/host.batch" 2>&1 || true)
if grep -q "No se pudo cargar el módulo" <<<"$host_out"; then
  echo "package: the installed host did not load its module: $host_out" >&2
  exit 1
fi
settings=(--config "$work/none.ini" --database "$work/nmicent.db")
"$server" init "${settings[@]}"
"$server" serve "${settings[@]}" --socket "$work/run/server.sock" >"$work/serve.log" 2>&1 &
server_pid=$!
for ((i = 0; i < 300; i++)); do
  [ -S "$work/run/server.sock" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/serve.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$work/run/server.sock" ] || { echo "package: the installed server did not start" >&2; cat "$work/serve.log" >&2; exit 1; }
"$server" status --config "$work/none.ini" --socket "$work/run/server.sock"
