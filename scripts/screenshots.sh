#!/usr/bin/env bash
# The README's images, taken in real windows: the demo's headless road run with Qt's X11 platform
# under a private Xvfb (tests/support/with-xvfb.sh), and the first page of a company-2 error
# report rendered from its PDF (pdftoppm, poppler-utils).
#
#   scripts/screenshots.sh [FOLDER]     (docs by default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/docs}")
mkdir -p "$out"
xvfb=$root/tests/support/with-xvfb.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/nm-shots-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The screen after a preview and the Spanish save dialog of a successful run (company 1).
bash "$xvfb" env DEMO_HEADLESS=1 DEMO_PLATFORM=xcb DEMO_SHOTS="$out" DEMO_DIR="$work/uno" \
  bash "$root/scripts/demo.sh" 1001
# The progress tab during a long run: 1001's movements copied 16000 times, a third of their own
# each time, into a document 1009 of
# this throwaway database, and the image taken while the run goes on.
cat >"$work/largo.sql" <<'SQL'
INSERT INTO NM_NCMOV (COD_EMPR, NRO_DOCU, COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT,
  NAT_TRAN, COD_CCOS, COD_TERC, CAM_RELA, VAL_TRAN)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16000)
SELECT COD_EMPR, '1009', COD_CONT, COD_IPRO, FEC_PROC, COD_CUEN, TIP_CONT, NAT_TRAN, COD_CCOS,
  COD_TERC + i, CAM_RELA, VAL_TRAN FROM NM_NCMOV, n WHERE COD_EMPR = 1 AND NRO_DOCU = '1001';
SQL
bash "$xvfb" env DEMO_HEADLESS=1 DEMO_PLATFORM=xcb DEMO_DIR="$work/largo" DEMO_SQL="$work/largo.sql" \
  DEMO_RUN_SHOT="$out/pantalla-progreso.png" DEMO_RUN_SHOT_MS=1500 bash "$root/scripts/demo.sh" 1009
# The same large document's preview while its rows come: the count growing, the busy cursor and
# the button that cancels it.
bash "$xvfb" env DEMO_HEADLESS=1 DEMO_PLATFORM=xcb DEMO_DIR="$work/previa" DEMO_SQL="$work/largo.sql" \
  DEMO_PREVIEW_SHOT="$out/pantalla-consulta-en-curso.png" DEMO_PREVIEW_SHOT_MS=2500 \
  bash "$root/scripts/demo.sh" 1009
# The box of a preview asked for after the server has stopped.
bash "$xvfb" env DEMO_HEADLESS=1 DEMO_PLATFORM=xcb DEMO_DIR="$work/caido" \
  DEMO_DOWN_SHOT="$out/error-conexion.png" bash "$root/scripts/demo.sh" 1001
# The error report of a company-2 run with errors: its first page, and its footer larger.
bash "$xvfb" env DEMO_HEADLESS=1 DEMO_PLATFORM=xcb DEMO_COMPANY=2 DEMO_DIR="$work/dos" \
  bash "$root/scripts/demo.sh" 2003 || true
pdftoppm -png -r 70 -f 1 -l 1 -singlefile "$work/dos/salida/RptErrores-2003.pdf" \
  "$out/reporte-errores"
# Letter at 110 dpi is 935 x 1210 pixels; the footer sits in the page's last 10 mm.
pdftoppm -png -r 110 -f 1 -l 1 -x 0 -y 1120 -W 935 -H 70 -singlefile \
  "$work/dos/salida/RptErrores-2003.pdf" "$out/reporte-pie"
echo "Imágenes en $out"
