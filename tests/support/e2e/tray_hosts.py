"""Real tray hosts from Debian, each started by the test on private buses and displays.

GnomeShell runs GNOME Shell headless (Wayland, one virtual monitor) on a private system
bus and the session bus of scripts/with-private-desktop, with the AppIndicator
extension (GNOME's StatusNotifierItem host, as Ubuntu ships it) and a small extension
of the test's own that switches on the shell's unsafe mode, so that org.gnome.Shell.Eval
can look into the panel and at the windows.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

APPINDICATOR_UUID = "ubuntu-appindicators@ubuntu.com"
TEST_EXTENSION_UUID = "corvane-test@example.corvane.desktop"

SYSTEM_BUS_CONF = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
  </policy>
</busconfig>
"""

TEST_EXTENSION_JS = """
/* exported init */
function init() {
    return {
        enable() { global.context.unsafe_mode = true; },
        disable() {},
    };
}
"""


def wait_for(predicate, timeout, interval=0.2, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError(f"timed out after {timeout}s waiting for {what}")


class GnomeShell:
    def __init__(self, root):
        if not shutil.which("gnome-shell") or not Path(
                f"/usr/share/gnome-shell/extensions/{APPINDICATOR_UUID}").is_dir():
            raise RuntimeError("gnome-shell or its AppIndicator extension is not installed")
        self.root = Path(root)
        self.root.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.bus = None
        self.env = dict(os.environ)
        for sub in ["home", "config", "data", "cache", "run", "sysbus"]:
            (self.root / sub).mkdir(mode=0o700, exist_ok=True)
        self.env.update({
            "HOME": str(self.root / "home"),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(self.root / "run"),
            "NO_AT_BRIDGE": "1",
            # The settings in a file of this folder: dconf's service on the shared
            # session bus would keep them in the bus's own home.
            "GSETTINGS_BACKEND": "keyfile",
        })
        for key in ["DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"]:
            self.env.pop(key, None)
        ext = self.root / "data" / "gnome-shell" / "extensions" / TEST_EXTENSION_UUID
        ext.mkdir(parents=True)
        (ext / "metadata.json").write_text(json.dumps({
            "uuid": TEST_EXTENSION_UUID, "name": "Corvane test", "description": "unsafe mode for tests",
            "shell-version": ["43"]}))
        (ext / "extension.js").write_text(TEST_EXTENSION_JS)

        conf = self.root / "sysbus.conf"
        conf.write_text(SYSTEM_BUS_CONF.format(dir=self.root / "sysbus"))
        bus = subprocess.run(["dbus-daemon", f"--config-file={conf}", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, timeout=30, check=True)
        address, pid = bus.stdout.split()[:2]
        self.system_bus_pid = int(pid)
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = address

        self.shell = None
        self.log = None
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        for key, value in [("disable-user-extensions", "false"),
                           ("enabled-extensions", repr([APPINDICATOR_UUID, TEST_EXTENSION_UUID]))]:
            subprocess.run(["gsettings", "set", "org.gnome.shell", key, value], env=self.env, check=True,
                           timeout=30)
        self.log_path = self.root / "gnome-shell.log"
        self.log = open(self.log_path, "wb")
        self.shell = subprocess.Popen(
            ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "1920x1080"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        # On a loaded machine the shell takes a while to come up.
        wait_for(lambda: self.eval("1") == "1", 180, what="GNOME Shell's Eval")
        wait_for(lambda: self.has_owner("org.kde.StatusNotifierWatcher"), 60,
                 what="the AppIndicator extension's watcher")
        # The shell starts in the overview, which holds the keyboard focus itself.
        wait_for(lambda: self.eval("imports.ui.main.layoutManager._startingUp") == "false", 60,
                 what="the shell's start-up to end")
        self.eval("imports.ui.main.overview.hide(); 1")
        wait_for(lambda: self.eval("imports.ui.main.overview.visible") == "false", 30, what="the overview to close")
        # Without a keyboard mutter never gives a client the keyboard focus.
        self.eval("const Clutter = imports.gi.Clutter; global._corvaneKeyboard = Clutter.get_default_backend()"
                  ".get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); 1")

    @property
    def wayland_display(self):
        return str(self.root / "run" / "wayland-0")

    def gdbus(self, *args, timeout=30):
        return subprocess.run(["gdbus", "call", "--session", *args], env=self.env, capture_output=True,
                              text=True, timeout=timeout)

    def has_owner(self, name):
        r = self.gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
                       "--method", "org.freedesktop.DBus.NameHasOwner", name)
        return r.returncode == 0 and "true" in r.stdout

    def eval(self, script):
        """The shell's JSON text of the script's value, or None when it could not run it."""
        if self.bus is None:
            self.bus = Gio.DBusConnection.new_for_address_sync(
                self.env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        try:
            ok, text = self.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                          GLib.Variant("(s)", (script,)), GLib.VariantType.new("(bs)"),
                                          Gio.DBusCallFlags.NONE, 30000, None).unpack()
        except GLib.Error:
            return None
        return text if ok else None

    def eval_json(self, script):
        text = self.eval(script)
        return None if not text else json.loads(text)

    def panel_items(self):
        """The keys of the AppIndicator icons the shell's top bar holds."""
        return self.eval_json("Object.keys(imports.ui.main.panel.statusArea)"
                              ".filter(k => k.startsWith('appindicator-') && imports.ui.main.panel.statusArea[k])")

    def activate_item(self, key):
        """What the host does on a double click: ProvideXdgActivationToken, then Activate."""
        return self.eval(f"imports.ui.main.panel.statusArea[{json.dumps(key)}]._indicator"
                         ".open(0, 0, global.display.get_current_time_roundtrip()); 1")

    def windows_of(self, pid):
        return self.eval_json(f"global.get_window_actors().map(a => a.meta_window)"
                              f".filter(w => w.get_pid() === {int(pid)}).map(w => w.get_title() || '')")

    def focused_pid(self):
        return self.eval_json("global.display.focus_window ? global.display.focus_window.get_pid() : 0")

    def log_text(self):
        if self.log is None:
            return ""
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def close(self):
        if self.shell is not None and self.shell.poll() is None:
            self.shell.terminate()
            try:
                self.shell.wait(10)
            except subprocess.TimeoutExpired:
                self.shell.kill()
        try:
            os.kill(self.system_bus_pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
