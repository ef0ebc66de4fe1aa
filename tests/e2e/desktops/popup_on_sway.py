#!/usr/bin/env python3
"""The popup under sway (wlroots), nested in the private desktop's X server.

sway refuses to run as root, so it, its D-Bus session and the client run as an
unprivileged user. The client must choose Wayland with a layer surface there: the
popup is in no tree of toplevels, sits at the output's bottom-right corner with the
placement's margins, hides on Escape and on a focus loss, and a second launch brings
it back to the same corner.

Usage: popup_on_sway.py CLIENT_EXECUTABLE
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from processes import stop_all, web_process_environment

USER = 65534
APP_ID = "example.corvane.desktop"
POPUP = (320, 300)
EDGE_MARGIN, BOTTOM_MARGIN = 8, 48
# The output's background, a colour the page never paints.
BACKGROUND = (255, 0, 0)
# A start on a loaded machine takes a while; the checks themselves are quick.
PATIENCE = 120


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def as_user(args, env, **kw):
    return subprocess.Popen(
        ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--clear-groups", "--"] + args, env=env, **kw
    )


def run_as_user(args, env, timeout=60):
    p = as_user(args, env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate(timeout=timeout)
    if p.returncode != 0:
        fail(f"{args[0]} failed ({p.returncode}): {err.decode(errors='replace')}")
    return out


def until(what, condition, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.3)
    fail(f"timed out waiting for {what}")


def screenshot(env):
    """The output as (width, height, rows of RGB bytes), from grim's PPM."""
    data = run_as_user(["grim", "-t", "ppm", "-"], env)
    # P6\n<w> <h>\n<max>\n<bytes>
    parts = data.split(b"\n", 3)
    width, height = (int(v) for v in parts[1].split())
    return width, height, parts[3]


def popup_box(env):
    """The bounding box (x, y, w, h) of everything that is not the background, or None."""
    width, height, pixels = screenshot(env)
    xs, ys = [], []
    bg = bytes(BACKGROUND)
    for y in range(0, height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        if row == bg * width:
            continue
        for x in range(width):
            if row[x * 3:x * 3 + 3] != bg:
                xs.append(x)
                break
        for x in range(width - 1, -1, -1):
            if row[x * 3:x * 3 + 3] != bg:
                xs.append(x)
                break
        ys.append(y)
    if not ys:
        return None
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def settled_box(env):
    """The popup's box once two screenshots in a row agree."""
    last = [None]

    def same_twice():
        box = popup_box(env)
        if box and box == last[0]:
            return box
        last[0] = box
        return None

    return until("the popup to be drawn", same_twice)


def nodes(tree):
    yield tree
    for child in tree.get("nodes", []) + tree.get("floating_nodes", []):
        yield from nodes(child)


def main():
    client = os.path.abspath(sys.argv[1])
    for tool in ("sway", "swaymsg", "grim", "setpriv", "xdotool", "dbus-daemon"):
        if not shutil.which(tool):
            print(f"skipped: {tool} is not installed")
            return 77
    if "DISPLAY" not in os.environ:
        fail("needs the private desktop's X server")

    root = tempfile.mkdtemp(prefix="corvane-sway.")
    os.chown(root, USER, USER)
    os.chmod(root, 0o700)
    procs = []
    try:
        with open(os.path.join(root, "config"), "w") as f:
            f.write(f"output * bg #{bytes(BACKGROUND).hex()} solid_color\n")
        env = {
            "PATH": os.environ["PATH"],
            "HOME": root,
            "XDG_RUNTIME_DIR": root,
            "XDG_CONFIG_HOME": os.path.join(root, "config-home"),
            "XDG_STATE_HOME": os.path.join(root, "state-home"),
            "XDG_DATA_HOME": os.path.join(root, "data-home"),
            "XDG_CACHE_HOME": os.path.join(root, "cache-home"),
            "DISPLAY": os.environ["DISPLAY"],
            "WLR_BACKENDS": "x11",
            "WLR_RENDERER": "pixman",
            "NO_AT_BRIDGE": "1",
        }
        bus = as_user(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        sway_log = open(os.path.join(root, "sway.log"), "w")
        sway = as_user(["sway", "-c", os.path.join(root, "config")], env, stdout=sway_log, stderr=sway_log)
        procs.append(sway)

        def sockets():
            names = os.listdir(root)
            wayland = [n for n in names if n.startswith("wayland-") and not n.endswith(".lock")]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            return (wayland[0], ipc[0]) if wayland and ipc else None

        wayland, ipc = until("sway's sockets", sockets, 60)
        env["WAYLAND_DISPLAY"] = wayland
        env["SWAYSOCK"] = os.path.join(root, ipc)
        outputs = json.loads(run_as_user(["swaymsg", "-r", "-t", "get_outputs"], env))
        rect = outputs[0]["rect"]

        client_log = open(os.path.join(root, "client.log"), "w")
        first = as_user([client], env, stdout=client_log, stderr=client_log)
        procs.append(first)

        # The bottom-right corner with the placement's margins, whatever the output's size.
        expected = (rect["width"] - EDGE_MARGIN - POPUP[0], rect["height"] - BOTTOM_MARGIN - POPUP[1]) + POPUP
        box = settled_box(env)
        if box != expected:
            fail(f"popup at {box}, expected {expected}")
        # Software drawing is chosen through the environment, which the web process
        # inherits.
        drawing = (web_process_environment(first.pid) or {}).get("WEBKIT_DISABLE_COMPOSITING_MODE")
        if drawing != "1":
            fail(f"the web process has WEBKIT_DISABLE_COMPOSITING_MODE={drawing}")

        # A layer surface: sway lists no window of the client among its toplevels.
        tree = json.loads(run_as_user(["swaymsg", "-r", "-t", "get_tree"], env))
        listed = [n for n in nodes(tree) if n.get("app_id") == APP_ID or n.get("name") == "Corvane"]
        if listed:
            fail(f"the popup is a toplevel: {listed[0].get('type')} {listed[0].get('rect')}")

        x, y = rect["x"] + box[0], rect["y"] + box[1]
        # A click into the popup gives it the keyboard; Escape then hides it.
        subprocess.run(["xdotool", "mousemove", str(x + 160), str(y + 150), "click", "1"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        until("Escape to hide the popup", lambda: popup_box(env) is None, 30)

        # A second launch hands over and brings the popup back to its corner.
        second = as_user([client], env, stdout=client_log, stderr=client_log)
        if second.wait(timeout=PATIENCE) != 0:
            fail(f"the second launch ended with {second.returncode}")
        box = settled_box(env)
        if box != expected:
            fail(f"popup back at {box}, expected {expected}")

        # A click beside it takes the focus away, which hides it too.
        subprocess.run(["xdotool", "mousemove", str(x + 160), str(y + 150), "click", "1"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "mousemove", "40", "40", "click", "1"], check=True)
        until("a focus loss to hide the popup", lambda: popup_box(env) is None, 30)
        if first.poll() is not None:
            fail(f"the client ended with {first.returncode}")
        print("ok: layer surface at the bottom right, hidden by Escape and by a focus loss")
        return 0
    except SystemExit:
        for name in ("client.log", "sway.log"):
            path = os.path.join(root, name)
            if os.path.exists(path):
                print(f"--- {name}", open(path).read()[-4000:], sep="\n")
        raise
    finally:
        stop_all(procs)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
