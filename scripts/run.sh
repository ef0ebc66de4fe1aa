#!/usr/bin/env bash
# Starts the client from a build folder (default build/dev).
# With a display it runs in the foreground. Without one it runs on a private desktop
# (scripts/with-private-desktop: Xvfb, a D-Bus session and an unlocked throw-away
# keyring), waits a few seconds, saves a screenshot of the screen with the popup and
# prints its path.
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

SHOT="$PWD/$BUILD_DIR/corvane-popup.png"
export CORVANE_RUN_EXE="$PWD/$EXE" CORVANE_RUN_SHOT="$SHOT"
scripts/with-private-desktop bash -c '
  set -u
  log=$(mktemp "${TMPDIR:-/tmp}/corvane-run.XXXXXX")
  trap "rm -f \"\$log\"" EXIT
  "$CORVANE_RUN_EXE" >"$log" 2>&1 &
  pid=$!
  sleep "${CORVANE_RUN_WAIT:-5}"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run: the client ended early; its output:" >&2
    cat "$log" >&2
    exit 1
  fi
  import -window root "$CORVANE_RUN_SHOT"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 0
'
echo "$SHOT"
