"""One end-to-end session: a private desktop, fake services and the real client.

The client is run from a folder of its own (the executable linked in, the edge agent
placed in its "resources" folder), so each session chooses which agent the client
finds; an installed tree's program runs in place, its agent in the installed resource
folder. The user is played through the tray (StatusNotifierItem and dbusmenu calls on
the test bus) and through the page (pointer and keys with xdotool on the popup).
"""

import json
import os
import platform
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from .harness import Desktop, wait_for  # noqa: E402

HERE = Path(__file__).resolve().parent
ARCH = {"x86_64": "amd64", "aarch64": "arm64"}.get(platform.machine(), "amd64")
AGENT_NAME = f"corvane-edge-linux-{ARCH}"
CREDENTIAL_SERVICE = "example.corvane.desktop"

# Colours of the status dot on the page.
DOT = {
    "green": (0x3D, 0xDC, 0x84),
    "grey": (0x6C, 0x73, 0x84),
    "red": (0xFF, 0x5C, 0x5C),
    "amber": (0xF7, 0xB9, 0x55),
}

# The popup's main view, in logical pixels: panel padding, header row and the gap before
# the first action button, and the height of one button with the gap after it.
PANEL_PADDING = 14
HEADER_HEIGHT = 28
SECTION_GAP = 10
BUTTON_HEIGHT = 33
BUTTON_GAP = 6
ERROR_BOX = 45  # a one-line error box with the gap after it
SETTINGS_HEIGHT = 440
TITLE_REGION = (30, 14, 200, 24)  # the header's title, in either view


def secret_kind(secret):
    """Names a secret by its kind, so a failure report never repeats any of it."""
    return {"pat_": "a token", "ak_": "an access key", "sk_": "a secret key"}.get(
        secret[:4] if secret.startswith("pat_") else secret[:3], "a secret")


class Skip(Exception):
    """The scenario cannot run on this machine or build; the reason says why."""


class FakeService:
    """fake_service.py in a process of its own, on ports the system picks."""

    def __init__(self, workdir, name="service", host="127.0.0.1", manager_port=0):
        self.dir = Path(tempfile.mkdtemp(prefix=f"{name}-", dir=workdir))
        port_file = self.dir / "ports.json"
        self.log = open(self.dir / "service.out", "wb")
        self.host = host
        self.proc = subprocess.Popen(
            [sys.executable, str(HERE / "fake_service.py"), "--port-file", str(port_file),
             "--host", host, "--manager-port", str(manager_port)],
            stdout=self.log, stderr=subprocess.STDOUT)
        try:
            ports = json.loads(wait_for(
                lambda: port_file.exists() and port_file.read_text() or self.proc.poll() is not None,
                15, what="the fake service to listen") and port_file.read_text())
        except (TimeoutError, ValueError, OSError):
            self.stop()
            raise TimeoutError(f"the fake service on {host} did not start") from None
        self.http_port = ports["http"]
        self.manager_port = ports["manager"]
        self.base_url = f"http://{host}:{self.http_port}"
        self.manager_addr = f"{host}:{self.manager_port}"

    def _call(self, path, body=None, timeout=10):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base_url + path, data=data,
                                         method="GET" if data is None else "POST")
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return json.loads(reply.read() or b"null")

    def control(self, **faults):
        self._call("/_control", faults)

    def state(self):
        return self._call("/_state")

    def online_edges(self):
        return [k for k, n in self.state()["connected"].items() if n > 0]

    def secrets(self):
        """Every token, access key and secret key this service handed out."""
        state = self.state()
        found = set(state["tokens"])
        for edge in state["edges"]:
            found.update([edge["access_key"], edge["secret_key"]])
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()


class Session:
    def __init__(self, name, exe, agent):
        if not exe or not Path(exe).is_file():
            raise Skip("the corvane executable is not built")
        self.name = name
        self.exe = Path(exe)
        self.agent = Path(agent) if agent and Path(agent).is_file() else HERE / "agent_stub.py"
        self.desktop = Desktop(name)
        self.root = self.desktop.root
        self.work = Path(tempfile.mkdtemp(prefix="work-", dir=self.root.parent))
        self.services = []
        self.client = None
        self.outputs = []
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        installed = self.exe.parent.parent / "lib" / "corvane"
        if self.exe.parent.name == "bin" and installed.is_dir():
            # An installed tree (<prefix>/bin/corvane): run it in place, with the agent in
            # its own resource folder.
            self.app_dir = installed
            self.program = self.exe
            (self.app_dir / "resources").mkdir(exist_ok=True)
        else:
            self.app_dir = self.root / "app"
            self.program = self.app_dir / "corvane"
            (self.app_dir / "resources").mkdir(parents=True)
            try:
                os.link(self.exe, self.program)
            except OSError:
                shutil.copy2(self.exe, self.program)
        self.install_agent(self.agent)
        self.secrets_seen = set()

    # --- set-up -------------------------------------------------------------------
    def install_agent(self, source=None, script=None):
        """Places the edge agent the client will find: a program, a script text, or none."""
        target = self.app_dir / "resources" / AGENT_NAME
        if target.exists() or target.is_symlink():
            target.unlink()
        if script is not None:
            target.write_text(script)
            target.chmod(0o755)
        elif source is not None:
            shutil.copy2(source, target)
            target.chmod(0o755)
        return target

    def agent_path(self):
        return self.app_dir / "resources" / AGENT_NAME

    def service(self, name="service", **kwargs):
        s = FakeService(self.work, name, **kwargs)
        self.services.append(s)
        return s

    # --- the client ---------------------------------------------------------------
    def start(self, service=None, env=None, args=(), wait_tray=True):
        extra = {"CORVANE_FAKE_EDGE_CONNECT": "1"}
        if service is not None:
            extra.update({"CORVANE_BASE_URL": service.base_url,
                          "CORVANE_MANAGER_ADDR": service.manager_addr})
        extra.update(env or {})
        # A new instance registers a new tray icon; forget the one of an earlier run.
        with self.desktop.panel.lock:
            self.desktop.panel.items.clear()
        out = self.root / f"client-{len(self.outputs)}.out"
        self.outputs.append(out)
        with open(out, "wb") as log:
            self.client = subprocess.Popen([str(self.program), *args],
                                           env={**self.desktop.env, **extra},
                                           stdout=log, stderr=subprocess.STDOUT,
                                           cwd=self.root)
        self.desktop.procs.append(self.client)
        if wait_tray:
            self.wait_tray()
            self.wait_popup()
            self.wait_painted()
        return self.client

    def wait_painted(self, timeout=90):
        """Waits for the page's first status: the popup is mapped before it paints."""
        return wait_for(self.dot_colour, timeout, interval=0.3, what="the page to show a status")

    def run_client(self, args=(), env=None, timeout=30):
        """Runs the program to its end (clean-up switch, second launch) and returns it."""
        out = self.root / f"client-{len(self.outputs)}.out"
        self.outputs.append(out)
        with open(out, "wb") as log:
            proc = subprocess.run([str(self.program), *args],
                                  env={**self.desktop.env, **(env or {})},
                                  stdout=log, stderr=subprocess.STDOUT, timeout=timeout,
                                  cwd=self.root)
        proc.output = out.read_text(errors="replace")
        return proc

    def output(self):
        return "".join(p.read_text(errors="replace") for p in self.outputs if p.exists())

    def alive(self):
        return self.client is not None and self.client.poll() is None

    def debug_log(self):
        return self.desktop.debug_log()

    def wait_log(self, pattern, timeout=30, after=0):
        """Waits for a debug-log line matching the pattern; `after` skips earlier text."""
        rx = re.compile(pattern)

        def found():
            return rx.search(self.debug_log()[after:])
        return wait_for(found, timeout, interval=0.2, what=f"debug log line /{pattern}/")

    def log_mark(self):
        return len(self.debug_log())

    def wait_output(self, pattern, timeout=30):
        rx = re.compile(pattern)
        return wait_for(lambda: rx.search(self.output()), timeout, interval=0.2,
                        what=f"client output /{pattern}/")

    # --- processes ------------------------------------------------------------------
    def agent_pids(self):
        """Processes running the agent this session installed (by executable or script)."""
        target = str(self.agent_path())
        pids = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                argv = (entry / "cmdline").read_bytes().split(b"\0")
                if (entry / "stat").read_text().split()[2] == "Z":
                    continue
            except OSError:
                continue
            if any(a.decode(errors="replace") == target for a in argv[:2]):
                pids.append(int(entry.name))
        return pids

    def process_tree(self, pid):
        children = {}
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                    children.setdefault(int(fields[1]), []).append(int(entry.name))
                except (OSError, IndexError):
                    pass
        tree, todo = [], [pid]
        while todo:
            p = todo.pop()
            tree.append(p)
            todo.extend(children.get(p, []))
        return tree

    # --- tray ---------------------------------------------------------------------
    def wait_tray(self, timeout=30):
        self.tray = self.desktop.panel.item(timeout)
        return self.tray

    def _call(self, dest, path, iface, method, args, reply=None):
        return self.bus.call_sync(dest, path, iface, method, args,
                                  GLib.VariantType.new(reply) if reply else None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def tray_property(self, name):
        dest, path = self.tray
        value = self._call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return value.unpack()[0]

    def tray_click(self, x=1200, y=790):
        """A left click on the tray icon at a screen position (the panel's Activate)."""
        dest, path = self.tray
        self._call(dest, path, "org.kde.StatusNotifierItem", "Activate",
                   GLib.Variant("(ii)", (x, y)))

    def menu_items(self):
        """The tray menu as (dbusmenu id, label, type) in menu order."""
        dest, _ = self.tray
        menu_path = self.tray_property("Menu")
        layout = self._call(dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        items = []
        for child in layout[1][2]:
            item_id, props, _ = child
            items.append((item_id, props.get("label", ""), props.get("type", "standard")))
        return items

    def menu_click(self, label):
        dest, _ = self.tray
        menu_path = self.tray_property("Menu")
        for item_id, text, _ in self.menu_items():
            if text == label:
                self._call(dest, menu_path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))
                return
        raise AssertionError(f"no tray menu item {label!r} in {self.menu_items()}")

    # --- the popup ------------------------------------------------------------------
    def _window_geometry(self, wid):
        r = self.desktop.run(["xdotool", "getwindowgeometry", "--shell", wid])
        g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
        try:
            return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])
        except (KeyError, ValueError):  # the window went away meanwhile
            return None

    def popup_window(self):
        """The popup: of the visible windows with its title, the largest, since a
        tooltip of the page (the gear's, under a resting pointer) may carry it too."""
        r = self.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "^Corvane$"])
        best, best_area = None, -1
        for wid in r.stdout.split():
            g = self._window_geometry(wid)
            if g and g[2] * g[3] > best_area:
                best, best_area = wid, g[2] * g[3]
        return best

    def popup_geometry(self):
        wid = self.popup_window()
        if not wid:
            return None
        return self._window_geometry(wid)

    def wait_popup(self, visible=True, timeout=20):
        if visible:
            return wait_for(self.popup_geometry, timeout, what="the popup to show")
        return wait_for(lambda: self.popup_geometry() is None, timeout, what="the popup to hide")

    def grab(self):
        """The screen as (width, height, RGB bytes)."""
        r = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                           env=self.desktop.env, capture_output=True, timeout=20)
        data = r.stdout
        # Binary PPM: "P6\n<w> <h>\n255\n" then the pixels.
        parts = data.split(maxsplit=4)
        return int(parts[1]), int(parts[2]), parts[4][:int(parts[1]) * int(parts[2]) * 3]

    def region(self, dx, dy, w, h):
        """The pixels of a rectangle of the popup (offsets from its top left corner)."""
        x0, y0, _, _ = self.wait_popup()
        width, _, pixels = self.grab()
        return b"".join(pixels[((y0 + dy + row) * width + x0 + dx) * 3:
                               ((y0 + dy + row) * width + x0 + dx + w) * 3] for row in range(h))

    def dot_colour(self):
        """The colour name of the status dot in the popup's header, or None."""
        geometry = self.popup_geometry()
        if not geometry:
            return None
        x0, y0, w, _ = geometry
        width, _, pixels = self.grab()
        counts = {name: 0 for name in DOT}
        for y in range(y0, y0 + PANEL_PADDING + HEADER_HEIGHT):
            row = y * width
            for x in range(max(x0, 0), x0 + w):
                i = (row + x) * 3
                p = pixels[i:i + 3]
                if len(p) < 3:
                    continue
                for name, (r, g, b) in DOT.items():
                    if abs(p[0] - r) + abs(p[1] - g) + abs(p[2] - b) <= 12:
                        counts[name] += 1
        best = max(counts, key=counts.get)
        return best if counts[best] >= 8 else None

    def wait_dot(self, colour, timeout=30):
        return wait_for(lambda: self.dot_colour() == colour, timeout, interval=0.3,
                        what=f"a {colour} status dot")

    def screenshot(self, name):
        path = self.root / f"{name}.png"
        self.desktop.screenshot(path)
        keep = os.environ.get("CORVANE_E2E_SHOTS")
        if keep:
            Path(keep).mkdir(parents=True, exist_ok=True)
            shutil.copy(path, Path(keep) / f"{self.name}-{name}.png")
        return path

    def click(self, x, y):
        # The pointer rests a moment before the press, as a hand would: a busy web process
        # otherwise may see the press before it knows the pointer is there.
        self.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        time.sleep(0.3)
        self.desktop.run(["xdotool", "mousedown", "1", "sleep", "0.08", "mouseup", "1"])

    def click_button(self, index, error_box=False):
        """Clicks the index-th action button of the main view (0 is the top one); with
        `error_box` the buttons stand below the one-line box of an error status."""
        x0, y0, w, _ = self.wait_popup()
        y = (y0 + PANEL_PADDING + HEADER_HEIGHT + SECTION_GAP + (ERROR_BOX if error_box else 0)
             + index * (BUTTON_HEIGHT + BUTTON_GAP) + BUTTON_HEIGHT // 2)
        self.click(x0 + w // 2, y)

    def click_gear(self):
        x0, y0, _, h = self.wait_popup()
        self.click(x0 + PANEL_PADDING + 13, y0 + h - PANEL_PADDING - 13)

    def settled_region(self, dx, dy, w, h, timeout=20):
        """The pixels of a rectangle of the popup once two looks in a row agree, so a
        view still being drawn is not taken for the finished one."""
        last = [None]

        def steady():
            now = self.region(dx, dy, w, h)
            same, last[0] = now == last[0], now
            return now if same else None
        return wait_for(steady, timeout, interval=0.2, what="the popup's drawing to settle")

    def open_settings(self, timeout=20):
        """Clicks the gear and waits until the settings view is drawn (its title in
        place of the main view's), which is when its address field takes the focus.
        Returns the title's pixels."""
        main_title = self.settled_region(*TITLE_REGION)
        self.click_gear()
        wait_for(lambda: (self.popup_geometry() or (0, 0, 0, 0))[3] == SETTINGS_HEIGHT, timeout,
                 what="the popup to take the settings view's height")

        def settings_title():
            title = self.settled_region(*TITLE_REGION)
            return title if title != main_title else None
        return wait_for(settings_title, timeout, what="the settings view to be drawn")

    def keys(self, *keys):
        self.desktop.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, text):
        self.desktop.run(["xdotool", "type", "--delay", "20", text])

    # --- sign-in shortcuts --------------------------------------------------------------
    def sign_in_tray(self, service, timeout=40):
        mark = self.log_mark()
        self.menu_click("Sign in")
        self.wait_log(r"poller: list_edges total=\d+, picked=Some\(\(\d+, \"Corvane Desktop\", 1\)\)",
                      timeout, after=mark)
        self.remember_secrets(service)

    def remember_secrets(self, service):
        try:
            self.secrets_seen |= service.secrets()
        except OSError:
            pass

    # --- files ------------------------------------------------------------------------
    def data_dir(self):
        return self.desktop.data_dir()

    def config_file(self):
        return self.data_dir() / "corvane-edge.yaml"

    def state_json(self):
        return self.desktop.state_json()

    def token(self, service):
        return self.desktop.secret_lookup(f"pat@{service.host}")

    def legacy_token(self):
        return self.desktop.secret_lookup("pat")

    def mode(self, path):
        return stat.S_IMODE(os.stat(path).st_mode)

    # --- the secret scan ------------------------------------------------------------------
    def secret_scan(self):
        """Every file of the session except the keyring and the edge configuration, and
        everything the client printed, must be free of every token and key handed out."""
        for s in self.services:
            self.remember_secrets(s)
        secrets = {s for s in self.secrets_seen if s}
        if not secrets:
            return
        allowed = {self.config_file()}
        keyrings = self.root / "data" / "keyrings"
        leaks = []
        for path in self.root.rglob("*"):
            if path in allowed or keyrings in path.parents or not path.is_file() \
                    or path.is_symlink() or path.parent == self.app_dir \
                    or path.parent == self.app_dir / "resources":
                continue
            try:
                data = path.read_bytes()
            except OSError:
                continue
            for secret in secrets:
                if secret.encode() in data:
                    leaks.append(f"{path.relative_to(self.root)} holds {secret_kind(secret)}")
        if leaks:
            raise AssertionError("secrets outside the keyring and the edge configuration:\n  "
                                 + "\n  ".join(leaks))

    # --- tear-down ------------------------------------------------------------------------
    def close(self):
        if self.client is not None and self.client.poll() is None:
            self.client.send_signal(signal.SIGTERM)
            try:
                self.client.wait(5)
            except subprocess.TimeoutExpired:
                self.client.kill()
        for pid in self.agent_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for s in self.services:
            s.stop()
        self.desktop.close()
        shutil.rmtree(self.work, ignore_errors=True)
