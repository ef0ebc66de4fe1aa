#!/usr/bin/env python3
"""The popup under GNOME Shell (mutter), headless with two virtual monitors.

mutter offers no wlr-layer-shell, so the client must choose X11 through Xwayland, where
every window request is honoured: the popup starts at the bottom right of the primary
monitor, kept above and off the task list, and a tray click on the second monitor
opens it there. The shell is asked through org.gnome.Shell.Eval, which a small test
extension opens by switching on the shell's unsafe mode.

Usage: popup_on_gnome.py CLIENT_EXECUTABLE
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from processes import stop_all, web_process_environment

APP_ID = "example.corvane.desktop"
EXTENSION = "corvane-test-eval@example.corvane.desktop"
POPUP = (320, 300)
MONITOR = (1920, 1080)
PATIENCE = 120

SYSTEM_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
"""

EXTENSION_JS = """function init() {
  return {
    enable() { global.context.unsafe_mode = true; },
    disable() { global.context.unsafe_mode = false; },
  };
}
"""


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def until(what, condition, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.3)
    fail(f"timed out waiting for {what}")


def gdbus(env, *args):
    p = subprocess.run(["gdbus", "call", "--session"] + list(args), env=env, capture_output=True, text=True, timeout=30)
    return p.stdout.strip() if p.returncode == 0 else None


def shell_eval(env, script):
    """The value of a script run inside the shell (the shell sends it as JSON), or None
    before unsafe mode is on."""
    out = gdbus(env, "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.gnome.Shell.Eval", script)
    if not out:
        return None
    m = re.match(r"^\((true|false), '(.*)'\)$", out, re.S)
    if not m or m.group(1) != "true":
        return None
    text = m.group(2).replace("\\'", "'").replace("\\\\", "\\")
    return json.loads(text) if text else None


POPUP_STATE = (
    "global.get_window_actors().map(a => a.meta_window)"
    f".filter(w => w.get_wm_class() === '{APP_ID}' && w.get_title() === 'Corvane')"
    ".map(w => { const r = w.get_frame_rect(); return {x: r.x, y: r.y, width: r.width, height: r.height,"
    " above: w.is_above(), skip_taskbar: w.is_skip_taskbar(), monitor: w.get_monitor(), shown: w.showing_on_its_workspace(),"
    " x11: w.get_client_type() === 1}; })"
)


def bus_name_of(env, pid):
    names = gdbus(env, "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.ListNames")
    for name in re.findall(r"'(:[0-9.]+)'", names or ""):
        out = gdbus(env, "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                    "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        if out and re.search(rf"\b{pid}\b", out):
            return name
    return None


def main():
    client = os.path.abspath(sys.argv[1])
    for tool in ("gnome-shell", "dbus-daemon", "gdbus", "gsettings"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 77

    root = tempfile.mkdtemp(prefix="corvane-gnome.")
    os.chmod(root, 0o700)
    procs = []
    logs = {}
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND",
                                                                 "DBUS_SESSION_BUS_ADDRESS")}
        for sub in ("runtime", "config", "data", "state", "cache"):
            os.makedirs(os.path.join(root, sub), mode=0o700)
        env.update(HOME=root, XDG_RUNTIME_DIR=os.path.join(root, "runtime"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_DATA_HOME=os.path.join(root, "data"), XDG_STATE_HOME=os.path.join(root, "state"),
                   XDG_CACHE_HOME=os.path.join(root, "cache"), NO_AT_BRIDGE="1")

        system_config = os.path.join(root, "system-bus.conf")
        with open(system_config, "w") as f:
            f.write(SYSTEM_BUS_CONFIG.format(path=os.path.join(root, "system_bus_socket")))
        system = subprocess.Popen(["dbus-daemon", "--config-file", system_config, "--nofork", "--print-address=1"],
                                  env=env, stdout=subprocess.PIPE)
        procs.append(system)
        env["DBUS_SYSTEM_BUS_ADDRESS"] = system.stdout.readline().decode().strip()
        session = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                   stdout=subprocess.PIPE)
        procs.append(session)
        env["DBUS_SESSION_BUS_ADDRESS"] = session.stdout.readline().decode().strip()

        folder = os.path.join(root, "data", "gnome-shell", "extensions", EXTENSION)
        os.makedirs(folder)
        with open(os.path.join(folder, "metadata.json"), "w") as f:
            json.dump({"uuid": EXTENSION, "name": "Test eval", "description": "Opens Eval for the tests",
                       "shell-version": ["43"]}, f)
        with open(os.path.join(folder, "extension.js"), "w") as f:
            f.write(EXTENSION_JS)
        subprocess.run(["gsettings", "set", "org.gnome.shell", "enabled-extensions", f"['{EXTENSION}']"], env=env,
                       check=True)
        subprocess.run(["gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"], env=env, check=True)

        logs["gnome-shell"] = os.path.join(root, "gnome-shell.log")
        log = open(logs["gnome-shell"], "w")
        shell = subprocess.Popen(["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "%dx%d" % MONITOR,
                                  "--virtual-monitor", "%dx%d" % MONITOR], env=env, stdout=log, stderr=log)
        procs.append(shell)
        until("the shell's Eval", lambda: shell_eval(env, "1") == 1)
        displays = shell_eval(env, "['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY'].map(v => imports.gi.GLib.getenv(v))")
        monitors = shell_eval(env, "[0, 1].map(i => global.display.get_monitor_geometry(i)).map(r => [r.x, r.y, r.width, r.height])")
        primary = shell_eval(env, "global.display.get_primary_monitor()")
        work = shell_eval(env, f"(r => [r.x, r.y, r.width, r.height])(global.workspace_manager.get_active_workspace().get_work_area_for_monitor({primary}))")

        # Xwayland's display and its cookie, as the shell gives them to what it starts.
        client_env = dict(env, DISPLAY=displays[0], WAYLAND_DISPLAY=displays[1], XAUTHORITY=displays[2] or "")
        # A value the user set for software drawing is kept as it is.
        client_env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "yes"

        logs["client"] = os.path.join(root, "client.log")
        client_log = open(logs["client"], "w")
        popup = subprocess.Popen([client], env=client_env, stdout=client_log, stderr=client_log)
        procs.append(popup)

        def state():
            windows = shell_eval(env, POPUP_STATE)
            return windows[0] if windows else None

        def settled(what, want):
            return until(what, lambda: (lambda s: s if s and want(s) else None)(state()))

        # The start: the primary monitor's bottom right, inside its work area.
        px, py, pw, ph = monitors[primary]
        start = settled("the popup at its start", lambda s: s["shown"] and s["width"] == POPUP[0])
        expected = (min(px + pw, work[0] + work[2]) - 8 - POPUP[0],
                    min(py + ph - 48, work[1] + work[3] - 8) - POPUP[1])
        if not start["x11"]:
            fail("the popup is not an X11 window under GNOME")
        if (start["x"], start["y"]) != expected or start["monitor"] != primary:
            fail(f"popup at {start}, expected {expected} on monitor {primary}")
        if not start["above"] or not start["skip_taskbar"]:
            fail(f"popup not kept above or not off the task list: {start}")
        drawing = until("the web process", lambda: web_process_environment(popup.pid))
        if drawing.get("WEBKIT_DISABLE_COMPOSITING_MODE") != "yes":
            fail(f"the user's WEBKIT_DISABLE_COMPOSITING_MODE became {drawing.get('WEBKIT_DISABLE_COMPOSITING_MODE')}")

        # A tray click on the other monitor: the first hides the popup, the second
        # opens it next to the click there.
        other = 1 - primary
        ox, oy, ow, oh = monitors[other]
        item = until("the tray item on the bus", lambda: bus_name_of(env, popup.pid))
        click = (ox + ow // 2, oy + 200)
        for _ in range(2):
            gdbus(env, "-d", item, "-o", "/StatusNotifierItem", "-m", "org.kde.StatusNotifierItem.Activate",
                  str(click[0]), str(click[1]))
            time.sleep(0.5)
        moved = settled("the popup on the other monitor", lambda s: s["shown"] and s["monitor"] == other)
        expected = (click[0] - POPUP[0] // 2, click[1] + 6)
        if (moved["x"], moved["y"]) != expected:
            fail(f"popup at {moved}, expected {expected} on monitor {other}")
        print("ok: X11 window at the primary's bottom right, opened on the clicked monitor")
        return 0
    except SystemExit:
        for name, path in logs.items():
            if os.path.exists(path):
                print(f"--- {name}", open(path, errors="replace").read()[-4000:], sep="\n")
        raise
    finally:
        stop_all(procs)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
