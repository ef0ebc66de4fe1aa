#!/usr/bin/env bash
# Runs a command against a private Secret Service: a D-Bus session of its own and a
# gnome-keyring-daemon whose login keyring lives in a temporary home, unlocked with a
# test password. Nothing of the user's own session or keyring is touched.
# Usage: with_test_keyring.sh <command> [args...]
set -euo pipefail

if [ -z "${CORVANE_INSIDE_TEST_SESSION:-}" ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/corvane-keyring.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/home" "$root/run"
  chmod 700 "$root/run"
  # The keyring's prompters are replaced by one that only notes that it was asked
  # for, so a test can tell whether the client made the keyring prompt the user;
  # with no prompter to show it, every prompt then fails at once.
  services="$root/home/.local/share/dbus-1/services"
  mkdir -p "$services"
  prompt_mark="$root/prompt-requested"
  printf '#!/bin/sh\n: > "%s"\nexit 1\n' "$prompt_mark" > "$root/prompter.sh"
  chmod +x "$root/prompter.sh"
  for name in SystemPrompter PrivatePrompter; do
    printf '[D-BUS Service]\nName=org.gnome.keyring.%s\nExec=%s\n' "$name" "$root/prompter.sh" \
      > "$services/org.gnome.keyring.$name.service"
  done
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$root/home" XDG_RUNTIME_DIR="$root/run" \
    XDG_DATA_HOME="$root/home/.local/share" XDG_CONFIG_HOME="$root/home/.config" \
    XDG_STATE_HOME="$root/home/.local/state" XDG_CACHE_HOME="$root/home/.cache" \
    CORVANE_INSIDE_TEST_SESSION=1 CORVANE_TEST_PROMPT_MARK="$prompt_mark" \
    dbus-run-session -- "$0" "$@" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi

printf '%s' "corvane-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
# The daemon forks and claims its bus name some time after; the tests need it to
# answer with the login keyring open, which on a loaded machine can take seconds.
login_open() {
  local locked
  locked=$(gdbus call --session --dest org.freedesktop.secrets \
    --object-path /org/freedesktop/secrets/collection/login \
    --method org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked 2>/dev/null) || return 1
  [ "$locked" = "(<false>,)" ]
}
deadline=$((SECONDS + 60))
until login_open; do
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "with_test_keyring.sh: the test keyring did not open" >&2
    exit 1
  fi
  sleep 0.1
done
exec "$@"
