#!/usr/bin/env bash
# The client against the fake service with the fake edge agent, to see the whole road
# (sign-in, Online, pause, resume) locally without a real service.
#
# With a display the client runs in the foreground on it; sign in from the popup or the
# tray, your browser follows the fake sign-in page. Its files go to a throw-away folder,
# never to your real Corvane folders. Without a display, a private desktop is started,
# the road is driven from the tray and a screenshot of each step is saved.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build/dev}
EXE="$BUILD_DIR/src/entry/corvane"
AGENT="$BUILD_DIR/tests/fixtures/fake_edge/corvane_fake_edge"
for f in "$EXE" "$AGENT"; do
  if [ ! -x "$f" ]; then
    echo "demo: $f not found; build it first (make build)" >&2
    exit 1
  fi
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec env PYTHONPATH="$PWD/tests/support" scripts/with-private-desktop \
    /usr/bin/python3 -m e2e.demo "$BUILD_DIR" "$BUILD_DIR/demo"
fi

DEMO_DIR=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
SERVICE_PID=""
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null || true
  rm -rf "$DEMO_DIR"
}
trap cleanup EXIT

/usr/bin/python3 tests/support/e2e/fake_service.py --port-file "$DEMO_DIR/ports.json" &
SERVICE_PID=$!
for _ in $(seq 100); do [ -s "$DEMO_DIR/ports.json" ] && break; sleep 0.1; done
HTTP_PORT=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["http"])' "$DEMO_DIR/ports.json")
MANAGER_PORT=$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["manager"])' "$DEMO_DIR/ports.json")

# The client finds the agent in "resources" beside its executable.
mkdir -p "$DEMO_DIR/app/resources"
ln "$EXE" "$DEMO_DIR/app/corvane" 2>/dev/null || cp "$EXE" "$DEMO_DIR/app/corvane"
arch=$(uname -m); case "$arch" in aarch64) arch=arm64 ;; *) arch=amd64 ;; esac
cp "$AGENT" "$DEMO_DIR/app/resources/corvane-edge-linux-$arch"

# Keep the desktop's choice of browser although the configuration folder is a new one.
mkdir -p "$DEMO_DIR/config"
user_mimeapps="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
[ -f "$user_mimeapps" ] && ln -s "$user_mimeapps" "$DEMO_DIR/config/mimeapps.list"

echo "demo: fake service on http://127.0.0.1:$HTTP_PORT, manager 127.0.0.1:$MANAGER_PORT"
echo "demo: files in $DEMO_DIR (removed at the end); quit from the tray menu to finish"
XDG_CONFIG_HOME="$DEMO_DIR/config" XDG_STATE_HOME="$DEMO_DIR/state" \
CORVANE_BASE_URL="http://127.0.0.1:$HTTP_PORT" CORVANE_MANAGER_ADDR="127.0.0.1:$MANAGER_PORT" \
CORVANE_FAKE_EDGE_CONNECT=1 "$DEMO_DIR/app/corvane"
