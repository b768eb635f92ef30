#!/usr/bin/env bash
# Runs a program under a private Xvfb server with Qt's X11 (xcb) platform and a window manager
# (openbox), for the widget tests that must see what a real X server and a real desktop deliver
# (keys sent through XTest, focus, window activation). The server gets a free display number and
# its own authorisation cookie; server and window manager are stopped when the program ends.
set -uo pipefail

if ! command -v Xvfb >/dev/null 2>&1 || ! command -v xauth >/dev/null 2>&1; then
  echo "with-xvfb: Xvfb and xauth are needed (scripts/deps.sh installs them)" >&2
  exit 1
fi
if ! command -v openbox >/dev/null 2>&1; then
  echo "with-xvfb: openbox is needed (scripts/deps.sh installs it)" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/nm-xvfb-XXXXXX")
xvfb=
wm=
cleanup() {
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT

export XAUTHORITY=$dir/Xauthority
: >"$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
for display in $(seq 90 190); do
  [ -e "/tmp/.X$display-lock" ] && continue
  xauth -q -f "$XAUTHORITY" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie"
  rm -f "$dir/ready"
  # With -displayfd the server writes its display number once it accepts clients.
  Xvfb ":$display" -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 -displayfd 3 \
    3>"$dir/ready" 2>"$dir/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$dir/ready" ] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$dir/ready" ]; then
    export DISPLAY=:$display
    break
  fi
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
  xvfb=
done
if [ -z "$xvfb" ]; then
  echo "with-xvfb: no X server could be started" >&2
  cat "$dir/xvfb.log" >&2 2>/dev/null
  exit 1
fi

# The window manager, with a configuration of its own (no user settings); it runs its start-up
# command once it manages the screen.
mkdir -p "$dir/config/openbox"
XDG_CONFIG_HOME=$dir/config openbox --sm-disable --startup "touch $dir/wm-ready" \
  >"$dir/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  [ -e "$dir/wm-ready" ] && break
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$dir/wm-ready" ]; then
  echo "with-xvfb: the window manager did not start" >&2
  cat "$dir/openbox.log" >&2 2>/dev/null
  exit 1
fi

export QT_QPA_PLATFORM=xcb
rc=0
"$@" || rc=$?
exit "$rc"
