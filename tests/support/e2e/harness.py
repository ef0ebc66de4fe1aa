"""The private desktop of the end-to-end suite, set up for the client.

scripts/with-private-desktop provides the display, the session bus and an unlocked
keyring (Secret Service). On top of them the harness adds, in a temporary folder that
dies with it, XDG folders, the fake browser registered as the default http/https
handler, and a StatusNotifierWatcher that plays the panel, so tests can click the tray
icon and its menu over D-Bus.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = Path(__file__).resolve().parent

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise TimeoutError(f"timed out after {timeout}s waiting for {what}")


class Panel:
    """A StatusNotifierWatcher on the test bus that remembers registered items."""

    def __init__(self, address):
        self.items = []  # (bus name, object path)
        self.lock = threading.Lock()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        self.address = address
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()
        self.ready.wait(10)

    def _run(self):
        self.context.push_thread_default()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.register_object("/StatusNotifierWatcher", node.interfaces[0],
                                 self._on_call, self._on_get, None)
        Gio.bus_own_name_on_connection(self.bus, "org.kde.StatusNotifierWatcher",
                                       Gio.BusNameOwnerFlags.NONE, None, None)
        self.ready.set()
        self.loop.run()

    def _on_call(self, conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            obj = "/StatusNotifierItem"
            name = sender
            if service.startswith("/"):
                obj = service
            else:
                name = service
            with self.lock:
                self.items.append((name, obj))
        invocation.return_value(None)

    def _on_get(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [f"{n}{p}" for n, p in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def item(self, timeout=20):
        def latest():
            with self.lock:
                return self.items[-1] if self.items else None
        return wait_for(latest, timeout, what="a tray icon to register")

    def stop(self):
        if self.bus.is_closed():  # stopped already (a test that plays a panel restart)
            return
        self.loop.quit()
        self.thread.join(10)
        # Leave the bus, so that the next desktop's watcher on it gets the name.
        self.bus.close_sync(None)


class SlowSecrets:
    """The desktop's Secret Service replaced by slow_secret_service.py, and its controls."""

    def __init__(self, desktop):
        self.bus = Gio.DBusConnection.new_for_address_sync(
            desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.proc = desktop.spawn([sys.executable, str(HERE / "slow_secret_service.py"),
                                   desktop.env["DBUS_SESSION_BUS_ADDRESS"]])
        wait_for(lambda: self._owner() is not None and self._call("Pending") is not None, 20,
                 what="the slow Secret Service")

    def _owner(self):
        try:
            return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetNameOwner", GLib.Variant("(s)", ("org.freedesktop.secrets",)),
                                      GLib.VariantType.new("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error:
            return None

    def _call(self, method, args=None):
        try:
            reply = self.bus.call_sync("org.freedesktop.secrets", "/org/corvane/Test", "org.corvane.Test.SlowSecrets",
                                       method, args, None, Gio.DBusCallFlags.NONE, 5000, None)
        except GLib.Error:
            return None
        values = reply.unpack()
        return values[0] if values else True

    def set_delay(self, seconds):
        self._call("SetDelay", GLib.Variant("(d)", (seconds,)))

    def hold(self):
        self._call("Hold")

    def release(self):
        self._call("Release")

    def pending(self):
        return self._call("Pending")

    def answered(self):
        return self._call("Answered")


class Desktop:
    def __init__(self, name="e2e"):
        if not (os.environ.get("CORVANE_PRIVATE_DESKTOP") and os.environ.get("DISPLAY")
                and os.environ.get("DBUS_SESSION_BUS_ADDRESS")):
            raise RuntimeError("run on a private desktop: scripts/with-private-desktop COMMAND")
        self.root = Path(tempfile.mkdtemp(prefix=f"corvane-{name}-"))
        self.home = self.root / "home"
        self.env = dict(os.environ)
        self.procs = []
        for sub in ["home", "config", "state", "data", "runtime", "cache"]:
            (self.root / sub).mkdir(mode=0o700)
        self.env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.root / "config"),
            "XDG_STATE_HOME": str(self.root / "state"),
            "XDG_DATA_HOME": str(self.root / "data"),
            "XDG_CACHE_HOME": str(self.root / "cache"),
            "XDG_RUNTIME_DIR": str(self.root / "runtime"),
            "CORVANE_FAKE_BROWSER_LOG": str(self.root / "browser.log"),
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        })
        for key in ["LC_ALL", "LC_MESSAGES", "CORVANE_BASE_URL", "CORVANE_MANAGER_ADDR",
                    "CORVANE_INSECURE_TLS", "WAYLAND_DISPLAY"]:
            self.env.pop(key, None)
        self._register_browser()
        self.panel = Panel(self.env["DBUS_SESSION_BUS_ADDRESS"])

    # --- set-up -----------------------------------------------------------------
    def _register_browser(self):
        subprocess.run([str(HERE.parent / "register-browser"), f"{sys.executable} {HERE / 'fake_browser.py'}"],
                       env=self.env, check=True)

    def slow_secrets(self):
        """Stops this desktop's keyring and puts the controllable stand-in in its place."""
        bus = Gio.DBusConnection.new_for_address_sync(
            self.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

        def ask(method, arg, reply):
            return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 method, GLib.Variant("(s)", (arg,)), GLib.VariantType.new(reply),
                                 Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        if ask("NameHasOwner", "org.freedesktop.secrets", "(b)"):
            # The keyring does not always report its process id; the bus knows it.
            owner = ask("GetNameOwner", "org.freedesktop.secrets", "(s)")
            pid = ask("GetConnectionUnixProcessID", owner, "(u)")
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            if getattr(self, "keyring_pid", None) == pid:
                self.keyring_pid = None
            wait_for(lambda: not ask("NameHasOwner", "org.freedesktop.secrets", "(b)"), 20,
                     what="the keyring to leave the bus")
        return SlowSecrets(self)

    # --- the client -------------------------------------------------------------
    def data_dir(self):
        return self.root / "config" / "Corvane"

    def log_dir(self):
        return self.root / "state" / "Corvane" / "logs"

    def debug_log(self):
        p = self.log_dir() / "corvane-desktop-debug.log"
        return p.read_text(errors="replace") if p.exists() else ""

    def state_json(self):
        p = self.data_dir() / "state.json"
        return json.loads(p.read_text()) if p.exists() else None

    def spawn(self, argv, **kwargs):
        log = open(self.root / f"{Path(argv[0]).name}-{len(self.procs)}.out", "wb")
        proc = subprocess.Popen(argv, env={**self.env, **kwargs.pop("env", {})},
                                stdout=log, stderr=subprocess.STDOUT, **kwargs)
        self.procs.append(proc)
        return proc

    def run(self, argv, timeout=30, **kwargs):
        return subprocess.run(argv, env={**self.env, **kwargs.pop("env", {})},
                              capture_output=True, text=True, timeout=timeout, **kwargs)

    def secret_lookup(self, account, service="example.corvane.desktop"):
        r = self.run(["secret-tool", "lookup", "service", service, "account", account])
        return r.stdout if r.returncode == 0 else None

    def screenshot(self, path):
        self.run(["import", "-window", "root", str(path)])
        return path

    def gdbus_call(self, dest, path, method, *args):
        return self.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                         "--method", method, *args])

    def close(self):
        self.panel.stop()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        if os.environ.get("CORVANE_E2E_KEEP"):
            print(f"kept {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)
