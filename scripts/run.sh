#!/usr/bin/env bash
# Starts the client from a build folder (default build/dev).
# With a display it runs in the foreground. Without one it runs on a private Xvfb
# display with its own D-Bus session and an unlocked throw-away keyring, waits a few
# seconds, saves a screenshot of the screen with the popup and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build/dev}
EXE="$BUILD_DIR/src/entry/corvane"
if [ ! -x "$EXE" ]; then
  echo "run: $EXE not found; build it first (make build)" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$EXE"
fi

RUN_DIR=$(mktemp -d "${TMPDIR:-/tmp}/corvane-run.XXXXXX")
SHOT="$PWD/$BUILD_DIR/corvane-popup.png"
XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$RUN_DIR"
}
trap cleanup EXIT

# Xvfb picks a free display number and reports it on the given descriptor.
mkfifo "$RUN_DIR/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$RUN_DIR/display" >"$RUN_DIR/xvfb.log" 2>&1 &
XVFB_PID=$!
DISPLAY_NUM=""
read -r -t 15 DISPLAY_NUM <"$RUN_DIR/display" || true
if [ -z "$DISPLAY_NUM" ]; then
  echo "run: Xvfb did not start (see $RUN_DIR/xvfb.log)" >&2
  exit 1
fi
export DISPLAY=":$DISPLAY_NUM"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# The keyring of this session lives in the run folder and is thrown away afterwards;
# its password is random and never leaves this script.
export XDG_DATA_HOME="$RUN_DIR/data"
mkdir -p "$XDG_DATA_HOME"
export CORVANE_RUN_DIR="$RUN_DIR" CORVANE_RUN_EXE="$PWD/$EXE" CORVANE_RUN_SHOT="$SHOT"

dbus-run-session -- bash -c '
  set -u
  head -c 24 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets --daemonize >"$CORVANE_RUN_DIR/keyring.env" 2>/dev/null || true
  while IFS="=" read -r key value; do [ -n "$key" ] && export "$key=$value"; done <"$CORVANE_RUN_DIR/keyring.env"
  "$CORVANE_RUN_EXE" >"$CORVANE_RUN_DIR/corvane.log" 2>&1 &
  pid=$!
  sleep "${CORVANE_RUN_WAIT:-5}"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run: the client ended early; its output:" >&2
    cat "$CORVANE_RUN_DIR/corvane.log" >&2
    exit 1
  fi
  import -window root "$CORVANE_RUN_SHOT"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  exit 0
'
echo "$SHOT"
