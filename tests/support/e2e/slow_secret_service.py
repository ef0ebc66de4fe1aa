#!/usr/bin/python3
"""A Secret Service that takes its time: slow_secret_service.py BUS_ADDRESS

An in-memory stand-in for the desktop keyring on a private session bus, with the few
methods of org.freedesktop.Secret that libsecret uses to store, look up and delete a
password (plain sessions only, one always-unlocked "login" collection). Every Secret
method call can be held back, to show how the client behaves while its keyring is slow:

  org.corvane.Test.SlowSecrets at /org/corvane/Test
    SetDelay(d seconds)  answer each call that many seconds after it came (0: at once)
    Hold()               keep every later call unanswered until Release()
    Release()            answer the held calls, and answer later ones as SetDelay says
    HoldMethod(s name)   keep later calls of that method alone unanswered until Release()
    Pending() -> u       calls taken but not yet answered
    Answered() -> u      calls answered so far

A held call is answered anyway after HOLD_LIMIT seconds, so a forgotten Release cannot
keep a client waiting past its own time-outs.
"""

import sys
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HOLD_LIMIT = 60
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"

XML = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/><arg name="results" type="ao" direction="out"/>
    </method>
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/>
    </method>
    <method name="SetSecret"><arg name="secret" type="(oayays)" direction="in"/></method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.corvane.Test.SlowSecrets">
    <method name="SetDelay"><arg name="seconds" type="d" direction="in"/></method>
    <method name="Hold"/>
    <method name="Release"/>
    <method name="HoldMethod"><arg name="name" type="s" direction="in"/></method>
    <method name="Pending"><arg name="count" type="u" direction="out"/></method>
    <method name="Answered"><arg name="count" type="u" direction="out"/></method>
  </interface>
</node>
"""
NODE = Gio.DBusNodeInfo.new_for_xml(XML)
IFACE = {i.name: i for i in NODE.interfaces}


class Item:
    def __init__(self, path, label, attributes, secret, content_type):
        self.path, self.label, self.attributes = path, label, attributes
        self.secret, self.content_type = secret, content_type
        self.created = int(time.time())
        self.registration = None


class Service:
    def __init__(self, bus):
        self.bus = bus
        self.items = {}
        self.next_item = 1
        self.next_session = 1
        self.delay = 0.0
        self.holding = False
        self.hold_method = None
        self.method = None
        self.held = []
        self.pending = 0
        self.answered = 0
        for path, name in [(ROOT, "org.freedesktop.Secret.Service"),
                           (COLLECTION, "org.freedesktop.Secret.Collection"),
                           (ROOT + "/aliases/default", "org.freedesktop.Secret.Collection"),
                           ("/org/corvane/Test", "org.corvane.Test.SlowSecrets")]:
            bus.register_object(path, IFACE[name], self.on_call, self.on_get, None)

    # --- answering, now or later ---------------------------------------------------------
    def answer(self, invocation, work):
        def run():
            self.pending -= 1
            self.answered += 1
            try:
                result = work()
            except KeyError as missing:
                invocation.return_dbus_error("org.freedesktop.Secret.Error.NoSuchObject", str(missing))
                return False
            invocation.return_value(result)
            return False
        self.pending += 1
        if self.holding or self.method == self.hold_method:
            self.held.append(run)
            GLib.timeout_add_seconds(HOLD_LIMIT, lambda: self.release_one(run))
        elif self.delay > 0:
            GLib.timeout_add(int(self.delay * 1000), run)
        else:
            run()

    def release_one(self, run):
        if run in self.held:
            self.held.remove(run)
            run()
        return False

    # --- the methods -------------------------------------------------------------------------
    def on_call(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        self.method = method
        if iface == "org.corvane.Test.SlowSecrets":
            return self.control(method, args, invocation)
        if iface == "org.freedesktop.Secret.Service" and method == "OpenSession":
            if args[0] != "plain":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported",
                                             "only plain sessions here")
                return
            session = f"{ROOT}/session/s{self.next_session}"
            self.next_session += 1
            self.bus.register_object(session, IFACE["org.freedesktop.Secret.Session"],
                                     lambda *a: a[-1].return_value(None), None, None)
            return self.answer(invocation, lambda: GLib.Variant("(vo)", (GLib.Variant("s", ""), session)))
        if method == "SearchItems" and iface == "org.freedesktop.Secret.Service":
            return self.answer(invocation, lambda: GLib.Variant("(aoao)", (self.search(args[0]), [])))
        if method == "SearchItems":
            return self.answer(invocation, lambda: GLib.Variant("(ao)", (self.search(args[0]),)))
        if method == "Unlock":
            return self.answer(invocation, lambda: GLib.Variant("(aoo)", (args[0], "/")))
        if method == "GetSecrets":
            return self.answer(invocation, lambda: GLib.Variant(
                "(a{o(oayays)})", ({p: self.secret_of(self.items[p], args[1]) for p in args[0]
                                    if p in self.items},)))
        if method == "ReadAlias":
            return self.answer(invocation, lambda: GLib.Variant("(o)", (COLLECTION if args[0] in ("default", "login")
                                                                      else "/",)))
        if method == "CreateItem":
            return self.answer(invocation, lambda: GLib.Variant("(oo)", (self.create(*args), "/")))
        if method == "Delete":
            return self.answer(invocation, lambda: self.delete(path))
        if method == "GetSecret":
            return self.answer(invocation, lambda: GLib.Variant(
                "((oayays))", (self.secret_of(self.items[path], args[0]),)))
        if method == "SetSecret":
            return self.answer(invocation, lambda: self.set_secret(path, args[0]))
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def control(self, method, args, invocation):
        if method == "SetDelay":
            self.delay = max(0.0, args[0])
        elif method == "Hold":
            self.holding = True
        elif method == "HoldMethod":
            self.hold_method = args[0]
        elif method == "Release":
            self.holding = False
            self.hold_method = None
            held, self.held = self.held, []
            for run in held:
                run()
        elif method == "Pending":
            return invocation.return_value(GLib.Variant("(u)", (self.pending,)))
        elif method == "Answered":
            return invocation.return_value(GLib.Variant("(u)", (self.answered,)))
        invocation.return_value(None)

    def search(self, attributes):
        return [p for p, item in self.items.items()
                if all(item.attributes.get(k) == v for k, v in attributes.items())]

    @staticmethod
    def secret_of(item, session):
        return (session, b"", item.secret, item.content_type)

    def create(self, properties, secret, replace):
        attributes = dict(properties.get("org.freedesktop.Secret.Item.Attributes", {}))
        label = properties.get("org.freedesktop.Secret.Item.Label", "")
        value = bytes(secret[2])
        if replace:
            for item in self.items.values():
                if item.attributes == attributes:
                    item.secret, item.label, item.content_type = value, label, secret[3]
                    return item.path
        path = f"{COLLECTION}/i{self.next_item}"
        self.next_item += 1
        item = Item(path, label, attributes, value, secret[3])
        item.registration = self.bus.register_object(path, IFACE["org.freedesktop.Secret.Item"],
                                                     self.on_call, self.on_get, None)
        self.items[path] = item
        return path

    def delete(self, path):
        item = self.items.pop(path)
        self.bus.unregister_object(item.registration)
        return GLib.Variant("(o)", ("/",))

    def set_secret(self, path, secret):
        self.items[path].secret = bytes(secret[2])
        self.items[path].content_type = secret[3]
        return None

    # --- properties --------------------------------------------------------------------------
    def on_get(self, conn, sender, path, iface, prop):
        if iface == "org.freedesktop.Secret.Service":
            return GLib.Variant("ao", [COLLECTION])
        if iface == "org.freedesktop.Secret.Collection":
            values = {"Items": GLib.Variant("ao", list(self.items)), "Label": GLib.Variant("s", "Login"),
                      "Locked": GLib.Variant("b", False), "Created": GLib.Variant("t", 0),
                      "Modified": GLib.Variant("t", 0)}
            return values[prop]
        item = self.items.get(path)
        if item is None:
            return None
        values = {"Locked": GLib.Variant("b", False), "Attributes": GLib.Variant("a{ss}", item.attributes),
                  "Label": GLib.Variant("s", item.label), "Created": GLib.Variant("t", item.created),
                  "Modified": GLib.Variant("t", item.created)}
        return values[prop]


def main():
    bus = Gio.DBusConnection.new_for_address_sync(
        sys.argv[1], Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    Service(bus)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                                   None, lambda *a: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
