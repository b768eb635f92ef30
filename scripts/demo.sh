#!/usr/bin/env bash
# The demo: a fresh demo database, the application server and its bridge on local sockets, and the
# suite's host with the module. With a display the clerk uses the screen; without one the host
# runs the whole road headless for one demo document (the clean one unless given):
#
#   scripts/demo.sh [DOCUMENTO]        (make demo ARGS=1003)
#
# Settings: PRESET (build preset, dev), DEMO_DIR (where the database, the password file and the
# output go; build/demo), DEMO_PROTOCOL (DCOM: straight to the server; TCP: through the bridge),
# DEMO_HEADLESS=1 (headless even with a display), DEMO_SHOTS=<folder> (headless: also save images
# of the screen after the preview and of the save dialog), DEMO_COMPANY (1), DEMO_PLATFORM (the
# headless road's Qt platform, offscreen; scripts/screenshots.sh uses xcb under Xvfb),
# DEMO_SQL=<file> (SQL the sqlite3 shell runs on the fresh demo database before the server starts),
# DEMO_RUN_SHOT=<file> (headless: an image of the screen DEMO_RUN_SHOT_MS milliseconds, 1000 by
# default, after the run is started), DEMO_PREVIEW_SHOT=<file> (headless: an image of the screen
# DEMO_PREVIEW_SHOT_MS milliseconds, 1500 by default, into the preview, while its rows come;
# nothing is generated),
# DEMO_DOWN_SHOT=<file> (headless: after the preview the server is stopped and the next preview's
# error box is saved as an image; nothing is generated). Everything this script starts is stopped
# on every way out.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
preset=${PRESET:-dev}
bin=$root/build/$preset
server=$bin/appserver/nmicent-server
host=$bin/bin/nivara-host
module=$bin/bin/libCNmIcEnt.so
documento=${1:-1001}
protocolo=${DEMO_PROTOCOL:-DCOM}
demo=${DEMO_DIR:-$root/build/demo}

for f in "$server" "$host" "$module"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "demo: falta $f; ejecute primero «make build»" >&2; exit 1; }
done
case $documento in
  *[!A-Za-z0-9-]*|'') echo "demo: número de documento no válido: $documento" >&2; exit 1 ;;
esac

# Everything the demo writes is private to its user: the password file above all.
umask 077
rm -rf "$demo"
mkdir -p "$demo/nivara/Version" "$demo/salida"
chmod 700 "$demo"
# Sockets live in a short private folder of their own (socket paths have a small size limit).
sockets=$(mktemp -d "${TMPDIR:-/tmp}/nmicent-demo.XXXXXX")
runtime=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=$(mktemp -d "${TMPDIR:-/tmp}/nmicent-runtime.XXXXXX")
  export XDG_RUNTIME_DIR=$runtime
fi

pids=()
parar() {
  local rc=$?
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$sockets" ${runtime:+"$runtime"}
  exit "$rc"
}
trap parar EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export NIVARA_ROOT=$demo/nivara
export NMICENT_CONFIG=$NIVARA_ROOT/Version/nmicent-server.ini
export NIVARA_CLASS_REGISTRY=$NIVARA_ROOT/Version/Clases.ini
cat >"$NMICENT_CONFIG" <<EOF
[Database]
DriverID=SQLite
Database=$demo/nmicent.db
[Server]
Listen=
Socket=$sockets/server.sock
[Bridge]
Socket=$sockets/bridge.sock
Registry=$NIVARA_CLASS_REGISTRY
EOF
cat >"$NIVARA_CLASS_REGISTRY" <<EOF
[{CA57A568-E356-4074-B9F3-6773DE263E7A}]
ProgID=QNmIcEnt.QNmIcEntDmr
Socket=$sockets/server.sock
[{5C683EE4-3015-4673-AB74-873AB64E9A48}]
ProgID=QNmIcEntBD.QNmIcEnt
Socket=$sockets/bridge.sock
EOF
cat >"$NIVARA_ROOT/Version/Textos.ini" <<'EOF'
[Reporte]
Lema=Nómina - Interfaz Contable
Fabricante=Demostración
EOF

# The demo user's password: random, in a file only its owner reads, never on a command line.
clave=$demo/clave-demo.txt
head -c 18 /dev/urandom | base64 | tr -d '/+=\n' >"$clave"
echo >>"$clave"
chmod 600 "$clave"

"$server" init --demo
"$server" adduser DEMO --name "Usuario de demostración" --company 1 --company 2 <"$clave"
if [ -n "${DEMO_SQL:-}" ]; then sqlite3 -bail "$demo/nmicent.db" <"$DEMO_SQL"; fi

esperar_socket() {
  local pid=$1 socket=$2 i
  for ((i = 0; i < 600; i++)); do
    [ -S "$socket" ] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "demo: el proceso $pid terminó antes de atender" >&2; return 1; }
    sleep 0.1
  done
  echo "demo: nadie atiende en $socket" >&2
  return 1
}
"$server" serve >"$demo/servidor.log" 2>&1 &
pids+=($!)
esperar_socket "$!" "$sockets/server.sock" || { cat "$demo/servidor.log" >&2; exit 1; }
"$server" bridge >"$demo/puente.log" 2>&1 &
pids+=($!)
esperar_socket "$!" "$sockets/bridge.sock" || { cat "$demo/puente.log" >&2; exit 1; }
echo "Servidor y puente en $sockets (registros en $demo/servidor.log y $demo/puente.log)"
echo "Contraseña del usuario DEMO en $clave"

sesion=(--module "$module" --server "" --protocol "$protocolo" --user DEMO --company "${DEMO_COMPANY:-1}"
  --alias NOMINA --password-stdin)

if [ -z "${DEMO_HEADLESS:-}" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Abriendo la pantalla (usuario DEMO, empresa 1); documentos de demostración 1001 a 1003"
  "$host" "${sesion[@]}" <"$clave" &
  pids+=($!)
  wait "$!"
  exit $?
fi

archivo=$demo/salida/ICE-$documento.txt
pdf=$demo/salida/RptErrores-$documento.pdf
guion=$demo/demo.batch
{
  echo "# Fechas: las que la pantalla propone (el mes en curso)"
  echo "print EdtFecInic"
  echo "print EdtFecFina"
  echo "set EdtNroDocu $documento"
  if [ -n "${DEMO_PREVIEW_SHOT:-}" ]; then
    echo "resize 804 538"
    echo "later ${DEMO_PREVIEW_SHOT_MS:-1500} shot FrmNmIcEnt $DEMO_PREVIEW_SHOT"
  fi
  echo "click QSDBQbe1"
  echo "print LblNroRegistros"
  if [ -n "${DEMO_DOWN_SHOT:-}" ]; then
    # The server goes away (the script stops it once it reads this line), then the clerk asks
    # for the preview again.
    echo "wait-file $demo/servidor-detenido"
    echo "shot-box $DEMO_DOWN_SHOT"
    echo "click QSDBQbe1"
    echo "print LblNroRegistros"
  fi
  if [ -n "${DEMO_SHOTS:-}" ]; then
    echo "resize 804 538"
    echo "shot FrmNmIcEnt $DEMO_SHOTS/pantalla-vista-previa.png"
  fi
  if [ -n "${DEMO_SHOTS:-}" ]; then echo "shot-file-dialog $DEMO_SHOTS/dialogo-guardar.png"; fi
  echo "save --replace $archivo"
  if [ -n "${DEMO_RUN_SHOT:-}" ]; then
    echo "resize 804 538"
    # The monitor's own timer is slower than a demo run: "Actualizar" refreshes it first.
    echo "later $((${DEMO_RUN_SHOT_MS:-1000} - 200)) click BitBtnActualizar"
    echo "later ${DEMO_RUN_SHOT_MS:-1000} shot FrmNmIcEnt $DEMO_RUN_SHOT"
  fi
  if [ -z "${DEMO_DOWN_SHOT:-}${DEMO_PREVIEW_SHOT:-}" ]; then
    echo "click BitBtnAcepta"
    echo "print LblNroRegistros"
    echo "click-enabled BitBtnErrores"
  fi
} >"$guion"

echo "Documento $documento, sin pantalla:"
rc=0
QT_QPA_PLATFORM=${DEMO_PLATFORM:-offscreen} NIVARA_RPT_PDF=$pdf "$host" "${sesion[@]}" --batch "$guion" <"$clave" \
  > >(tee "$demo/host.log") &
pids+=($!)
hostpid=$!
if [ -n "${DEMO_DOWN_SHOT:-}" ]; then
  # Once the first preview is shown, the server (the first process started) stops.
  for ((i = 0; i < 600; i++)); do
    grep -q "Nro. Registros:" "$demo/host.log" 2>/dev/null && break
    kill -0 "$hostpid" 2>/dev/null || break
    sleep 0.1
  done
  kill "${pids[0]}" 2>/dev/null || true
  wait "${pids[0]}" 2>/dev/null || true
  touch "$demo/servidor-detenido"
fi
wait "$hostpid" || rc=$?
if [ -f "$archivo" ]; then echo "Archivo guardado: $archivo"; fi
if [ -f "$pdf" ]; then echo "Reporte de errores: $pdf"; fi
exit "$rc"
