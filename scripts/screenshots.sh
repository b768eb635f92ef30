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
# The error report of a company-2 run with errors.
bash "$xvfb" env DEMO_HEADLESS=1 DEMO_PLATFORM=xcb DEMO_COMPANY=2 DEMO_DIR="$work/dos" \
  bash "$root/scripts/demo.sh" 2003 || true
pdftoppm -png -r 70 -f 1 -l 1 -singlefile "$work/dos/salida/RptErrores-2003.pdf" \
  "$out/reporte-errores"
echo "Imágenes en $out"
