#!/usr/bin/python3
"""The client under real tray hosts: tray_hosts.py --exe CORVANE SCENARIO.

Each scenario starts its host itself (tests/support/e2e/tray_hosts.py) under
scripts/with-private-desktop. Exit codes: 0 passed, 1 failed, 77 skipped.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import traceback
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from e2e.tray_hosts import GnomeShell, wait_for  # noqa: E402

SKIP = 77
# Starts under GNOME's host; before the item was registered under its unique name,
# about one start in four lost its icon.
GNOME_STARTS = 8
# The host re-reads an item's basic properties one second after it takes it and drops
# the item then when they are not cached; past this the item has survived that.
HOST_SETTLE_SECONDS = 3


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Client:
    """The real program with a home of its own, talking to nothing beyond 127.0.0.1."""

    def __init__(self, exe, root, env):
        self.root = Path(tempfile.mkdtemp(prefix="client-", dir=root))
        for sub in ["home", "config", "state", "data", "cache"]:
            (self.root / sub).mkdir(mode=0o700)
        self.env = {**env,
                    "HOME": str(self.root / "home"),
                    "XDG_CONFIG_HOME": str(self.root / "config"),
                    "XDG_STATE_HOME": str(self.root / "state"),
                    "XDG_DATA_HOME": str(self.root / "data"),
                    "XDG_CACHE_HOME": str(self.root / "cache"),
                    "LANG": "C.UTF-8",
                    # Nothing listens there: no request leaves the machine.
                    "CORVANE_BASE_URL": "http://127.0.0.1:9"}
        for key in ["LC_ALL", "LC_MESSAGES", "CORVANE_MANAGER_ADDR"]:
            self.env.pop(key, None)
        self.exe = exe
        self.proc = None
        self.out = None

    def start(self):
        self.out = open(self.root / "client.out", "ab")
        self.proc = subprocess.Popen([self.exe], env=self.env, stdout=self.out, stderr=subprocess.STDOUT)
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)

    def output(self):
        p = self.root / "client.out"
        return p.read_text(errors="replace") if p.exists() else ""


def session_bus(env):
    return Gio.DBusConnection.new_for_address_sync(
        env["DBUS_SESSION_BUS_ADDRESS"],
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def click_first_menu_entry(bus, owner):
    """What a host does when the menu's first entry is chosen."""
    layout = bus.call_sync(owner, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, 1, [])), None, Gio.DBusCallFlags.NONE, 10000, None)
    _, (_, _, children) = layout.unpack()
    first_id, props, _ = children[0]
    bus.call_sync(owner, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (first_id, "clicked", GLib.Variant("i", 0), 0)),
                  None, Gio.DBusCallFlags.NONE, 10000, None)
    return props.get("label")


def gnome_appindicator(exe, root):
    try:
        shell = GnomeShell(Path(root) / "gnome")
    except RuntimeError as e:
        return f"skip: {e}"
    try:
        env = {**shell.env, "WAYLAND_DISPLAY": shell.wayland_display, "GDK_BACKEND": "wayland"}
        bus = session_bus(env)
        for start in range(GNOME_STARTS):
            client = Client(exe, root, env).start()
            try:
                items = wait_for(lambda: shell.panel_items(), 60, what=f"the icon in the top bar (start {start + 1})")
                check(len(items) == 1, f"start {start + 1}: top bar icons {items}")
                time.sleep(HOST_SETTLE_SECONDS)
                check(shell.panel_items() == items,
                      f"start {start + 1}: the host dropped the icon: {shell.panel_items()}\n"
                      + "\n".join(l for l in shell.log_text().splitlines() if "StatusNotifierItem" in l))
                if start == 0:
                    key = items[0]
                    owner = key[len("appindicator-"):].split("@")[0]
                    pid = client.proc.pid
                    wait_for(lambda: shell.windows_of(pid), 60, what="the popup at start")
                    # A double click on a shown popup hides it, the next one presents it
                    # with the host's activation token, focused.
                    shell.activate_item(key)
                    wait_for(lambda: shell.windows_of(pid) == [], 20, what="the popup to hide")
                    shell.activate_item(key)
                    wait_for(lambda: shell.windows_of(pid), 20, what="the popup after ProvideXdgActivationToken, Activate")
                    try:
                        wait_for(lambda: shell.focused_pid() == pid, 20, what="the popup to have the focus")
                    except TimeoutError:
                        print("focus:", shell.eval("global.display.focus_window ? global.display.focus_window.get_title() + ' ' + global.display.focus_window.get_pid() : 'none'"),
                              shell.eval("String(global._corvaneKeyboard)"), shell.windows_of(pid))
                        raise
                    shell.activate_item(key)
                    wait_for(lambda: shell.windows_of(pid) == [], 20, what="the popup to hide again")
                    label = click_first_menu_entry(bus, owner)
                    check(label == "Open Corvane", f"first menu entry: {label!r}")
                    wait_for(lambda: shell.windows_of(pid), 20, what="the popup from the menu's first entry")
                    wait_for(lambda: shell.focused_pid() == pid, 20, what="the popup from the menu to have the focus")
            except Exception:
                print("---- client output ----")
                print(client.output()[-4000:])
                raise
            finally:
                client.stop()
            wait_for(lambda: shell.panel_items() == [], 30, what="the icon to leave with the client")
        check("While initalizing proxy" not in shell.log_text(), "the host reported a failed item")
    except Exception:
        print("---- gnome-shell log ----")
        print(shell.log_text()[-6000:])
        raise
    finally:
        shell.close()
    return None


SCENARIOS = {
    "gnome_appindicator": gnome_appindicator,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(sorted(SCENARIOS)))
        return 0
    scenario = SCENARIOS.get(args.scenario)
    if scenario is None:
        print(f"unknown scenario {args.scenario!r}", file=sys.stderr)
        return 2
    if not args.exe or not Path(args.exe).is_file():
        print(f"{args.scenario}: skipped: the corvane executable is not built")
        return SKIP
    with tempfile.TemporaryDirectory(prefix=f"corvane-{args.scenario}-") as root:
        try:
            skipped = scenario(str(Path(args.exe).resolve()), root)
        except Exception:
            traceback.print_exc()
            return 1
    if skipped:
        print(f"{args.scenario}: skipped: {skipped[len('skip: '):]}")
        return SKIP
    print(f"{args.scenario}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
