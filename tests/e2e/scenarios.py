"""The end-to-end scenarios: what a user does, and what they and their machine see.

Each function takes a fresh Session (private desktop, nothing signed in) and raises on
a failure. The suite's secret scan runs after every scenario (run_e2e.py).
"""

import os
import random
import re
import shutil
import signal
import socket
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

from e2e.harness import Panel, wait_for
from e2e.session import CREDENTIAL_SERVICE, HERE, TITLE_REGION, Skip
from gi.repository import GLib

ALL = {}

MENU_EN = ["Open Corvane", "Sign in", "Sign out", "", "Pause", "Resume", "", "Open Dashboard…", "", "Quit Corvane"]
MENU_ZH = ["打开 Corvane", "登录", "退出登录", "", "暂停连接", "继续连接", "", "打开 Dashboard…", "", "退出 Corvane"]
SCREEN_W, SCREEN_H = 1280, 800


def scenario(fn):
    ALL[fn.__name__] = fn
    return fn


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def signed_in(s, service=None, via="tray"):
    """Starts the client against a fresh service and signs in through the tray or the
    page."""
    service = service or s.service()
    s.start(service)
    if via == "page":
        mark = s.log_mark()
        s.click_button(0)
        s.wait_log(r"poller: list_edges total=\d+, picked=Some\(\(\d+, \"Corvane Desktop\", 1\)\)",
                   45, after=mark)
        s.remember_secrets(service)
    else:
        s.sign_in_tray(service)
    s.wait_dot("green")
    return service


def wait_no_agent(s, timeout=15):
    wait_for(lambda: not s.agent_pids(), timeout, what="no edge agent left running")


def menu_labels(s):
    return [label for _, label, _ in s.menu_items()]


# --- the road of a user ----------------------------------------------------------------

@scenario
def first_start(s):
    service = s.service()
    s.start(service)
    check(menu_labels(s) == MENU_EN, f"tray menu: {menu_labels(s)}")
    s.wait_dot("grey")
    s.screenshot("not-signed-in")
    s.wait_log(r"cmd_get_status: tray=LoggedOut logged_in=false base_url=" + re.escape(service.base_url))
    x, y, w, h = s.popup_geometry()
    check((x + w, y + h) == (SCREEN_W - 8, SCREEN_H - 48), f"popup at {x},{y} {w}x{h}")
    s.wait_output(r"\[corvane-desktop\] base_url=" + service.base_url.replace(".", r"\.")
                  + " manager_addr=" + service.manager_addr.replace(".", r"\."))
    # The page stores the language it detected on its first start.
    wait_for(lambda: (s.state_json() or {}).get("locale") == "en", 15, what="locale en saved")
    check(not s.config_file().exists(), "no edge configuration before a sign-in")
    check(s.token(service) is None, "no token before a sign-in")
    check(not s.agent_pids(), "no agent before a sign-in")
    check(s.alive(), "client alive")


@scenario
def sign_in_from_page(s):
    service = s.service()
    s.start(service)
    s.wait_dot("grey")
    mark = s.log_mark()
    s.click_button(0)
    s.wait_log(r"Online", 45, after=mark)
    s.wait_dot("green")
    s.remember_secrets(service)
    s.screenshot("connected")

    state = service.state()
    check(len(state["edges"]) == 1 and state["edges"][0]["name"] == "Corvane Desktop",
          f"one edge named Corvane Desktop: {state['edges']}")
    edge = state["edges"][0]
    check(service.online_edges() == [edge["access_key"]], "the agent holds the new edge's key")
    token = s.token(service)
    check(token is not None and token in state["tokens"], "the issued token is in the keyring")
    config = s.config_file()
    check(s.mode(config) == 0o600, f"configuration mode {oct(s.mode(config))}")
    text = config.read_text()
    check(edge["access_key"] in text and edge["secret_key"] in text, "configuration holds the keys")
    check(f"- {service.manager_addr}" in text, "configuration names the manager address")
    check("insecure_skip_verify: false" in text, "certificates are checked by default")
    check(s.state_json()["intended"] == "running", f"state.json {s.state_json()}")
    opened = (s.root / "browser.log").read_text().splitlines()
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(opened[0]).query)
    check(opened[0].startswith(service.base_url + "/dashboard/cli-auth?"), f"browser opened {opened[0]}")
    check({"callback", "state", "name", "mode"} <= set(query), f"sign-in query {sorted(query)}")
    check(query["callback"][0].startswith("http://127.0.0.1:"), "loopback callback")

    # The dashboard, from the page (pause, dashboard, sign out) and from the tray.
    dashboard = service.base_url + "/dashboard/"
    s.click_button(1)
    wait_for(lambda: dashboard in (s.root / "browser.log").read_text().splitlines(), 15,
             what="the dashboard to open from the page")
    s.menu_click("Open Dashboard…")
    wait_for(lambda: (s.root / "browser.log").read_text().splitlines().count(dashboard) == 2, 15,
             what="the dashboard to open from the tray")


@scenario
def sign_in_from_tray(s):
    service = s.service()
    s.start(service, env={"CORVANE_INSECURE_TLS": "1"})
    mark = s.log_mark()
    s.sign_in_tray(service)
    s.wait_dot("green")
    # The page asks again on the supervisor's events, so it offers sign-out, not sign-in.
    s.wait_log(r"cmd_get_status: tray=\w+ logged_in=true", 15, after=mark)
    check("insecure_skip_verify: true" in s.config_file().read_text(),
          "the insecure switch reaches the agent's configuration")
    check(len(service.state()["edges"]) == 1, "one edge created")
    check(len(s.agent_pids()) == 1, f"one agent: {s.agent_pids()}")
    check(s.popup_geometry() is not None, "the popup is shown after the sign-in")

    s.menu_click("Sign out")
    wait_for(lambda: s.token(service) is None, 15, what="the token to be deleted")
    wait_for(lambda: not s.config_file().exists(), 10, what="the configuration to be deleted")
    wait_no_agent(s)
    s.wait_dot("grey")


@scenario
def address_with_password(s):
    """A server address given as user:password@host works, and its password is written
    nowhere: not in a log, not on standard error, not in the address the browser gets
    (the secret scan looks for it too). The logs are the user's own."""
    service = s.service()
    password = "pa55word-of-the-address"
    s.secrets_seen.add(password)
    address = service.base_url.replace("://", f"://:{password}@", 1)
    s.start(service, env={"CORVANE_BASE_URL": address})
    mark = s.log_mark()
    s.sign_in_tray(service)
    s.wait_dot("green")
    s.wait_log(r"poller: started, base_url=" + re.escape(service.base_url + "/"), 15, after=mark)
    s.wait_log(r"cmd_get_status: tray=\w+ logged_in=true base_url=" + re.escape(service.base_url + "/"), 15,
               after=mark)
    opened = (s.root / "browser.log").read_text().splitlines()
    check(opened[0].startswith(service.base_url + "/dashboard/cli-auth?"), f"browser opened {opened[0]}")
    s.menu_click("Open Dashboard…")
    wait_for(lambda: service.base_url + "/dashboard/" in (s.root / "browser.log").read_text().splitlines(),
             15, what="the dashboard to open without the password")
    logs = s.desktop.log_dir()
    check(s.mode(logs) == 0o700, f"log folder mode {oct(s.mode(logs))}")
    for name in ("corvane-desktop-debug.log", "corvane-edge-supervisor.log"):
        check(s.mode(logs / name) == 0o600, f"{name} mode {oct(s.mode(logs / name))}")


@scenario
def pause_and_resume(s):
    service = signed_in(s, via="page")
    s.menu_click("Pause")
    s.wait_dot("grey")
    wait_no_agent(s)
    wait_for(lambda: not service.online_edges(), 10, what="the edge to go offline")
    check(s.state_json()["intended"] == "stopped", f"state.json {s.state_json()}")
    s.screenshot("paused")
    # A poll while paused must not turn the dot green again.
    mark = s.log_mark()
    s.wait_log(r"poller: list_edges", 15, after=mark)
    check(s.dot_colour() == "grey", "still paused after a poll")

    s.click_button(0)  # "Resume" heads the buttons while paused
    s.wait_dot("green", 40)
    check(len(s.agent_pids()) == 1, "the agent runs again")
    check(s.state_json()["intended"] == "running", f"state.json {s.state_json()}")

    # The page's pause button while connected.
    s.click_button(0)
    s.wait_dot("grey")
    wait_no_agent(s)


@scenario
def agent_killed_reconnects(s):
    service = signed_in(s)
    first = s.agent_pids()
    check(len(first) == 1, f"one agent: {first}")
    mark = s.log_mark()
    os.kill(first[0], signal.SIGKILL)
    s.wait_log(r"supervisor: emit Error\(.*SIGKILL", 15, after=mark)
    wait_for(lambda: s.agent_pids() and s.agent_pids() != first, 20, what="a new agent")
    s.wait_log(r"Online", 40, after=mark)
    s.wait_dot("green")
    check(len(service.online_edges()) == 1, "the new agent is connected")


@scenario
def restart_keeps_sign_in(s):
    """A signed-in user who quits finds the agent running again at the next start, and a
    paused one finds it paused."""
    service = signed_in(s, via="page")
    edges = len(service.state()["edges"])
    for intent, colour in (("running", "green"), ("stopped", "grey")):
        if intent == "stopped":
            s.menu_click("Pause")
            s.wait_dot("grey")
        s.menu_click("Quit Corvane")
        check(s.client.wait(15) == 0, "quit")
        wait_no_agent(s)
        mark = s.log_mark()
        s.start(service)
        s.wait_dot(colour, 40)
        check(s.state_json()["intended"] == intent, f"state.json {s.state_json()}")
        if intent == "running":
            wait_for(lambda: len(s.agent_pids()) == 1, 15, what="the agent to start")
        else:
            # Once the supervisor has reported itself paused it waits for a new intent,
            # so an agent it was going to start would be there by now.
            s.wait_log(r"supervisor: emit Paused", 30, after=mark)
            check("supervisor: emit Connecting" not in s.debug_log()[mark:], "no start while paused")
            check(not s.agent_pids(), "no agent while paused")
    check(len(service.state()["edges"]) == edges, "no new edge without a sign-in")


@scenario
def unusable_stored_token(s):
    """A stored token that no request can carry (a line break planted in the keyring)
    shows as an error at the next start instead of Connecting for good."""
    service = signed_in(s)
    s.menu_click("Quit Corvane")
    check(s.client.wait(15) == 0, "quit")
    wait_no_agent(s)
    r = s.desktop.run(["secret-tool", "store", "--label=planted", "service", CREDENTIAL_SERVICE,
                       "account", f"pat@{service.host}", "origin", service.base_url], input="bad\r\ntoken")
    check(r.returncode == 0, f"planting the token: {r.stderr}")
    mark = s.log_mark()
    s.start(service)
    s.wait_log(r"poller: build api client failed: ", 30, after=mark)
    s.wait_dot("red", 40)
    check(s.alive(), "client alive")


@scenario
def token_stays_with_its_origin(s):
    """A token goes only to the origin it was issued for: another port of the same host
    gets no Authorization header, and the first service still gets it."""
    first = signed_in(s)
    s.menu_click("Quit Corvane")
    check(s.client.wait(15) == 0, "quit")
    wait_no_agent(s)
    other = s.service("other")
    check(other.host == first.host and other.http_port != first.http_port, "same host, another port")

    mark = s.log_mark()
    s.start(other)
    s.wait_log(r"cmd_get_status: .* logged_in=false base_url=" + re.escape(other.base_url), 60, after=mark)
    s.wait_dot("grey")
    check("poller: started" not in s.debug_log()[mark:], "no poller for the other origin")
    sent = [r for r in other.state()["requests"] if r["auth"]]
    check(not sent, f"the other service got the token: {sent}")
    check(s.token(first) is not None, "the first service's token is kept")
    s.menu_click("Quit Corvane")
    check(s.client.wait(15) == 0, "quit")

    before = len(first.state()["requests"])
    s.start(first)
    s.wait_dot("green", 60)
    check(any(r["auth"] for r in first.state()["requests"][before:]), "the first service still gets the token")


@scenario
def second_sign_in_while_connected(s):
    """Signing in again creates a second edge, rewrites the configuration with its keys
    and restarts the agent on it: the client comes back Online with the new edge and
    one agent running."""
    service = signed_in(s)
    first_agent = s.agent_pids()
    check(len(first_agent) == 1, f"one agent after the first sign-in: {first_agent}")
    mark = s.log_mark()
    s.menu_click("Sign in")
    wait_for(lambda: len(service.state()["edges"]) == 2, 40, what="a second edge")
    s.remember_secrets(service)
    first, second = service.state()["edges"]
    wait_for(lambda: second["access_key"] in s.config_file().read_text(), 15,
             what="the configuration to hold the second edge's key")
    s.wait_log(r"poller: list_edges total=2, picked=Some\(\(" + str(second["id"])
               + r", \"Corvane Desktop\", 1\)\)", 45, after=mark)
    s.wait_dot("green")
    wait_for(lambda: service.online_edges() == [second["access_key"]], 15,
             what="only the second edge connected")
    agents = s.agent_pids()
    check(len(agents) == 1 and agents != first_agent, f"one new agent: {first_agent} -> {agents}")
    check(s.alive(), "client alive")


@scenario
def sign_out(s):
    service = signed_in(s, via="page")
    before = s.state_json()
    s.click_button(2)  # pause, dashboard, sign out
    s.wait_dot("grey")
    wait_for(lambda: s.token(service) is None, 15, what="the token to be deleted")
    check(s.legacy_token() is None, "no legacy token")
    wait_for(lambda: not s.config_file().exists(), 10, what="the configuration to be deleted")
    wait_no_agent(s)
    check(s.state_json()["intended"] == before["intended"], "sign-out leaves the intent")
    s.screenshot("signed-out")
    check(s.alive(), "client alive")

    # Signing in again brings up a new supervisor, agent and poller.
    mark = s.log_mark()
    s.click_button(0)
    s.wait_log(r"poller: list_edges total=2, picked=Some\(\(102, \"Corvane Desktop\", 1\)\)", 45, after=mark)
    s.remember_secrets(service)
    s.wait_dot("green")
    check(len(s.agent_pids()) == 1, "one agent after signing in again")


@scenario
def server_change(s):
    first = signed_in(s)
    # The server change derives the manager address as host:30012, so the second
    # service gets a loopback address of its own with its manager on that port.
    for attempt in range(5):
        host = f"127.{random.randint(1, 254)}.{random.randint(1, 254)}.{random.randint(2, 254)}"
        try:
            second = s.service("second", host=host, manager_port=30012)
            break
        except TimeoutError:  # that address's port is taken by someone else's run
            if attempt == 4:
                raise
    s.open_settings()
    # The taller settings view stays on the screen, its "Save" button included.
    def settings_on_screen():
        g = s.popup_geometry()
        return g is not None and g[3] == 440 and g[1] + g[3] <= SCREEN_H and g[0] + g[2] <= SCREEN_W
    wait_for(settings_on_screen, 10, what="the settings view inside the screen")
    s.keys("ctrl+a")
    s.type_text(second.base_url + "/")
    s.keys("Tab", "Tab", "Return")  # language selector, then "Save"
    wait_for(lambda: (s.state_json() or {}).get("base_url") == second.base_url, 15,
             what="the new server saved")
    s.wait_dot("grey")
    check(s.token(first) is None, "the first server's token is deleted")
    check(not s.config_file().exists(), "the configuration is deleted")
    wait_no_agent(s)
    check(s.state_json()["intended"] == "running", "server change records running")

    s.sign_in_tray(second)
    s.wait_dot("green")
    check(s.token(second) is not None, "token for the second server")
    check(len(second.online_edges()) == 1 and not first.online_edges(),
          "the agent is connected to the second server only")
    check(f"- {host}:30012" in s.config_file().read_text(), "derived manager address")


@scenario
def language_switch(s):
    service = s.service()
    s.start(service)
    s.wait_dot("grey")
    wait_for(lambda: (s.state_json() or {}).get("locale") == "en", 15, what="locale en saved")
    title = s.open_settings()
    s.keys("Tab", "Down")  # from the focused address field to the language selector
    wait_for(lambda: (s.state_json() or {}).get("locale") == "zh", 15, what="locale zh saved")
    wait_for(lambda: s.settled_region(*TITLE_REGION) != title, 10, what="the page's texts to switch")
    s.screenshot("settings-zh")
    check(menu_labels(s) == MENU_EN, "the tray menu keeps its language until the next start")
    s.menu_click("Quit Corvane")
    s.client.wait(15)
    s.start(service)
    check(menu_labels(s) == MENU_ZH, f"tray menu after restart: {menu_labels(s)}")


@scenario
def menu_language_from_environment(s):
    """Without a stored language the menu follows the environment's locale. (What the
    page detects depends on the locales installed, so it is not looked at here.)"""
    s.start(s.service(), env={"LANG": "zh_CN.UTF-8"})
    check(menu_labels(s) == MENU_ZH, f"tray menu: {menu_labels(s)}")


@scenario
def second_launch_raises_popup(s):
    s.start(s.service())
    s.wait_dot("grey")
    popup = s.popup_window()
    # The user works in another window: the popup hides when it loses the focus.
    s.desktop.spawn(["xlogo", "-geometry", "200x200+100+100"])
    other = wait_for(lambda: s.desktop.run(["xdotool", "search", "--onlyvisible", "--class",
                                            "xlogo"]).stdout.split(), 10, what="another window")[0]

    # Auto-hide is armed a moment after the start; a focus loss before that is
    # ignored, so the popup is given the focus and loses it again until it hides.
    def hides_when_focus_moves():
        if s.popup_geometry() is None:
            return True
        s.desktop.run(["xdotool", "windowfocus", popup])
        s.desktop.run(["xdotool", "windowfocus", "--sync", other])
        return False
    wait_for(hides_when_focus_moves, 30, interval=0.5, what="the popup to hide when the focus moves")
    registered = len(s.desktop.panel.items)
    second = s.run_client(timeout=30)
    check(second.returncode == 0, f"second launch exit code {second.returncode}")
    x, y, w, h = s.wait_popup()
    check((x + w, y + h) == (SCREEN_W - 8, SCREEN_H - 48), f"popup at {x},{y} {w}x{h}")
    check(len(s.desktop.panel.items) == registered, "no second tray icon")
    # A click on the icon hides the visible popup; the next places it next to the click.
    s.tray_click(600, 400)
    s.wait_popup(visible=False)
    s.tray_click(600, 400)
    x, y, w, h = s.wait_popup()
    check((x, y) == (600 - w // 2, 406), f"popup at {x},{y} after a click at 600,400")
    check(s.alive(), "first instance alive")


@scenario
def tray_item_for_every_host(s):
    """What hosts read of the item, the menu's open entry, the activation token, and a
    watcher that (re)starts after the client."""
    s.start(s.service())
    check(s.tray_property("IconName") == CREDENTIAL_SERVICE, f"IconName {s.tray_property('IconName')!r}")
    sizes = [(w, h, len(data)) for w, h, data in s.tray_property("IconPixmap")]
    check(sizes == [(n, n, n * n * 4) for n in (16, 22, 24, 32, 48, 64)], f"pixmaps {sizes}")
    # The menu's first entry opens a hidden popup where the start put it, and its
    # label is what a host that keeps the left click for the menu shows.
    s.tray_click(600, 400)
    s.wait_popup(visible=False)
    check(menu_labels(s)[0] == "Open Corvane", f"first entry {menu_labels(s)[0]!r}")
    s.menu_click("Open Corvane")
    x, y, w, h = s.wait_popup()
    check((x + w, y + h) == (SCREEN_W - 8, SCREEN_H - 48), f"popup at {x},{y} {w}x{h} from the menu")
    # A host hands a token over before its click; the click then works as any other.
    dest, path = s.tray
    s._call(dest, path, "org.kde.StatusNotifierItem", "ProvideXdgActivationToken",
            GLib.Variant("(s)", (f"_TIME{int(time.monotonic() * 1000) & 0x7FFFFFFF}",)))
    s.tray_click(600, 400)
    s.wait_popup(visible=False)
    s.tray_click(600, 400)
    x, y, w, h = s.wait_popup()
    check((x, y) == (600 - w // 2, 406), f"popup at {x},{y} after a token and a click at 600,400")
    # A second launch's startup id reaches the popup it presents.
    s.tray_click(600, 400)
    s.wait_popup(visible=False)
    second = s.run_client(env={"DESKTOP_STARTUP_ID": "corvane-test-launch_TIME0"})
    check(second.returncode == 0, f"second launch exit code {second.returncode}")
    s.wait_popup()
    startup_id = s.desktop.run(["xprop", "-id", s.popup_window(), "_NET_STARTUP_ID"]).stdout
    check("corvane-test-launch_TIME0" in startup_id, f"popup's startup id: {startup_id!r}")
    # A panel restart: the new watcher gets the item registered again.
    s.desktop.panel.stop()
    s.desktop.panel = Panel(s.desktop.env["DBUS_SESSION_BUS_ADDRESS"])
    s.tray = s.desktop.panel.item(30)
    check(menu_labels(s) == MENU_EN, f"menu through the new watcher: {menu_labels(s)}")
    s.tray_click(600, 400)
    s.wait_popup(visible=False)


XFCE_PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


@scenario
def xfce_panel(s):
    """xfce4-panel's tray (a StatusNotifierItem host) under xfwm4: a left click on the
    icon toggles the popup."""
    xfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
    if not (shutil.which("xfce4-panel") and shutil.which("xfwm4") and os.path.exists(xfconfd)):
        raise Skip("xfce4-panel, xfwm4 or xfconfd is not installed")
    s.desktop.panel.stop()
    channel = s.desktop.root / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml"
    channel.mkdir(parents=True)
    (channel / "xfce4-panel.xml").write_text(XFCE_PANEL_XML)
    # Started here rather than by the bus, so that it reads this desktop's settings.
    s.desktop.spawn([xfconfd])
    s.desktop.spawn(["xfwm4", "--compositor=off"])
    s.desktop.spawn(["xfce4-panel", "--disable-wm-check"])
    panel = wait_for(lambda: s.desktop.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"])
                     .stdout.split(), 60, what="xfce4-panel")
    s.start(s.service(), wait_tray=False)
    s.wait_popup()
    geometry = [g for g in (s._window_geometry(w) for w in panel) if g and g[2] > 100]
    check(geometry, f"panel windows {panel}")
    px, py, pw, ph = geometry[0]

    def click(x, y):
        s.desktop.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        s.desktop.run(["xdotool", "mousedown", "1"])
        s.desktop.run(["xdotool", "mouseup", "1"])
    # The tray plugin is the panel's only one; its first icon sits at its start.
    deadline = time.monotonic() + 60
    hidden = False
    while time.monotonic() < deadline and not hidden:
        for dx in (ph // 2, ph // 2 + ph, ph // 2 + 2 * ph):
            click(px + dx, py + ph // 2)
            try:
                s.wait_popup(visible=False, timeout=3)
                hidden = True
                icon = (px + dx, py + ph // 2)
                break
            except TimeoutError:
                pass
    check(hidden, "a left click on the panel's icon hid the popup")
    click(*icon)
    x, y, w, h = s.wait_popup()
    check(y >= py + ph or y + h <= py, f"popup at {x},{y} {w}x{h} over the panel at {px},{py} {pw}x{ph}")


@scenario
def xembed_tray(s):
    """Without a StatusNotifierWatcher the icon goes into an XEmbed tray (trayer) with
    the same clicks and menu."""
    if not shutil.which("trayer"):
        raise Skip("trayer is not installed")
    s.desktop.panel.stop()
    s.desktop.spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                     "--height", "24", "--SetDockType", "true"])
    wait_for(lambda: "_NET_SYSTEM_TRAY_S0" in s.desktop.run(["xprop", "-root"]).stdout or
             s.desktop.run(["xdotool", "search", "--class", "trayer"]).stdout.strip(), 20, what="trayer")
    s.start(s.service(), wait_tray=False)
    s.wait_popup()
    s.wait_output(r"goes into an XEmbed tray", 30)

    def embedded_icon():
        # trayer's window holds the client's icon as an embedded child window.
        for wid in s.desktop.run(["xdotool", "search", "--class", "trayer"]).stdout.split():
            children = s.desktop.run(["xwininfo", "-children", "-id", wid]).stdout
            match = re.search(r"(\d+) child(?:ren)?", children)
            if match and int(match.group(1)) > 0:
                for child in re.findall(r"^\s+(0x[0-9a-f]+)", children, re.M):
                    g = s._window_geometry(child)
                    if g and g[2] > 4 and g[3] > 4:
                        return g
        return None
    x, y, w, h = wait_for(embedded_icon, 30, what="the icon embedded in trayer")
    # A left click on the embedded icon toggles the popup as the item's Activate does.
    def click_icon():
        s.desktop.run(["xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2)])
        s.desktop.run(["xdotool", "mousedown", "1"])
        s.desktop.run(["xdotool", "mouseup", "1"])
    # The embedded icon bears the program's title too; the popup is the large window.
    def popup_shown():
        g = s.popup_geometry()
        return g is not None and g[2] > 64
    click_icon()
    wait_for(lambda: not popup_shown(), 20, what="the popup to hide")
    click_icon()
    wait_for(popup_shown, 20, what="the popup to show")


@scenario
def quit_leaves_no_agent(s):
    signed_in(s)
    check(s.agent_pids(), "an agent runs")
    s.menu_click("Quit Corvane")
    code = s.client.wait(15)
    check(code == 0, f"exit code {code}")
    wait_no_agent(s)


@scenario
def cleanup_switch(s):
    """The switch deletes the token of the server saved in state.json and the legacy one."""
    service = s.service()
    # Saved, not overridden: the clean-up follows state.json, not the environment.
    s.data_dir().mkdir(parents=True)
    (s.data_dir() / "state.json").write_text(
        '{\n  "intended": "stopped",\n  "base_url": "%s"\n}' % service.base_url)
    s.start(env={"CORVANE_MANAGER_ADDR": service.manager_addr})
    s.sign_in_tray(service)
    s.wait_dot("green")
    s.desktop.run(["secret-tool", "store", "--label", "legacy", "service", CREDENTIAL_SERVICE,
                   "account", "pat"], input="pat_legacy")
    check(s.token(service) is not None and s.legacy_token() is not None, "tokens stored")
    state_before = s.state_json()
    done = s.run_client(["--cleanup-credentials"], timeout=30)
    check(done.returncode == 0, f"clean-up exit code {done.returncode}")
    check(s.token(service) is None, "the saved server's token is deleted")
    check(s.legacy_token() is None, "the legacy token is deleted")
    check(s.state_json() == state_before, "state.json untouched")
    check(s.config_file().exists(), "the configuration stays")
    check(s.alive(), "the running instance is not touched")
    check(len(s.desktop.panel.items) == 1, "the clean-up made no tray icon")


@scenario
def first_status_then_online(s):
    """The edge turns online right after the page's first status call: the page shows
    the change, which the client emits only once, whatever the order of that reply and
    the event."""
    service = signed_in(s, via="page")
    s.menu_click("Quit Corvane")
    check(s.client.wait(15) == 0, "quit")
    wait_no_agent(s)
    log = s.desktop.log_dir() / "corvane-desktop-debug.log"
    mark = s.log_mark()
    service.control(list="after_log", list_gate={
        "path": str(log), "text": "cmd_get_status:", "offset": log.stat().st_size})
    s.start(service)
    s.wait_log(r"bridge: app\.emit Online", 40, after=mark)
    after = s.debug_log()[mark:]
    check(after.index("cmd_get_status:") < after.index("bridge: app.emit Online"),
          "the edge turned online after the page's first status call")
    # The poller emits only on change: a page that missed the event would show
    # Connecting for good.
    s.wait_dot("green", 15)
    check(s.debug_log()[mark:].count("bridge: app.emit Online") == 1, "Online was emitted once")


# --- faults --------------------------------------------------------------------------

@scenario
def poll_faults_keep_status(s):
    """Slow, failing and malformed list replies leave Online alone and the client alive."""
    service = signed_in(s)
    cases = [
        ("500", r"poller: list_edges failed: server error 500"),
        ("malformed", r"poller: list_edges failed: "),
        # The service holds the reply until the fault is cleared: the client's own time
        # limit ends the request, whatever the machine's load.
        ("slow", r"poller: list_edges failed: "),
    ]
    for fault, line in cases:
        mark = s.log_mark()
        service.control(list=fault)
        s.wait_log(line, 60, after=mark)
        check(s.alive(), f"{fault}: client alive")
        service.control(list=None)
        s.wait_log(r"poller: list_edges total=1", 60, after=s.log_mark())
        # The status the page was given never left Online; the screen shows it.
        moved = re.findall(r"bridge: app\.emit (?!Online )\S+", s.debug_log()[mark:])
        check(not moved, f"{fault}: the status moved: {moved}")
        s.wait_dot("green", 30)


@scenario
def service_down_keeps_status(s):
    s.install_agent(HERE / "agent_stub.py")  # an agent that keeps dialing the manager
    service = signed_in(s)
    mark = s.log_mark()
    service.stop()
    s.wait_log(r"poller: list_edges failed: ", 30, after=mark)
    mark = s.log_mark()
    s.wait_log(r"poller: list_edges failed: ", 30, after=mark)
    check(s.dot_colour() == "green", "a failed poll never moves the status")
    check(s.alive(), "client alive")


@scenario
def create_edge_unauthorized(s):
    service = s.service()
    service.control(create="401")
    s.start(service)
    s.menu_click("Sign in")
    s.wait_output(r"login failed: unauthorized — PAT is invalid or expired", 40)
    s.remember_secrets(service)
    check(s.token(service) is None and s.legacy_token() is None, "both token entries deleted")
    check(not s.config_file().exists(), "no configuration")
    check(not s.agent_pids(), "no agent")
    s.wait_dot("grey")
    check(s.alive(), "client alive")


AGENT_FAULTS = {
    # name: (script, expected Error text in the debug log)
    "missing": (None, r"spawn failed: "),
    "crash_loop": ("#!/bin/sh\nkill -SEGV $$\n", r"SIGSEGV"),
    "clean_exit": ("#!/bin/sh\nexit 0\n", r"edge exited cleanly|exit code: 0"),
}


def agent_fault(s, name):
    script, text = AGENT_FAULTS[name]
    service = s.service()
    s.start(service)
    if script is None:
        s.agent_path().unlink()
    else:
        s.install_agent(script=script)
    mark = s.log_mark()
    s.menu_click("Sign in")
    s.remember_secrets(service)
    s.wait_log(r"supervisor: emit Error\(.*" + text, 40, after=mark)
    s.wait_dot("red")
    s.screenshot("error")
    # Restarted with back-off: a second and a third attempt follow, 2 s and 4 s later.
    start = time.monotonic()
    log = s.debug_log()[mark:]
    first = log.count("supervisor: emit Connecting")
    wait_for(lambda: s.debug_log()[mark:].count("supervisor: emit Connecting") >= first + 2, 20,
             what="two restarts")
    took = time.monotonic() - start
    check(took >= 4, f"restarts wait for the back-off ({took:.1f}s for two)")
    check(s.alive(), "client alive")


@scenario
def reconnect_after_error(s):
    """The agent keeps crashing; once it is mended, the page's reconnect brings it back
    without waiting out the back-off."""
    service = s.service()
    s.start(service)
    good = s.agent_path().read_bytes()
    s.install_agent(script=AGENT_FAULTS["crash_loop"][0])
    s.click_button(0)  # sign in
    s.remember_secrets(service)
    s.wait_dot("red", 45)
    # A back-off long enough that mending the agent and clicking comes well within it.
    s.wait_log(r"supervisor: back-off 16000 ms", 60)
    target = s.agent_path()
    target.unlink()
    target.write_bytes(good)
    target.chmod(0o755)
    mark = s.log_mark()
    s.click_button(0, error_box=True)  # "Reconnect" heads the buttons in an error
    s.wait_log(r"cmd_resume: invoked", 60, after=mark)
    s.wait_log(r"supervisor: back-off cut short by an intent change", 60, after=mark)
    check("supervisor: back-off over" not in s.debug_log()[mark:],
          "the reconnect does not wait for the back-off")
    s.wait_log(r"supervisor: emit Connecting", 60, after=mark)
    s.wait_dot("green", 40)
    check(len(service.online_edges()) == 1, "the mended agent is connected")


@scenario
def agent_missing(s):
    agent_fault(s, "missing")


@scenario
def agent_crash_loop(s):
    agent_fault(s, "crash_loop")


@scenario
def agent_clean_exit(s):
    agent_fault(s, "clean_exit")


@scenario
def client_sigkill_leaves_no_agent(s):
    signed_in(s)
    check(s.agent_pids(), "an agent runs")
    s.client.kill()
    s.client.wait(10)
    wait_no_agent(s, 15)


STATE_DAMAGE = {
    "garbage": lambda path: path.write_bytes(b"{\"intended\": \"running\", \x00\xff garbage"),
    "wrong_types": lambda path: path.write_text('{"intended": 7, "base_url": []}'),
    "unwritable": lambda path: path.mkdir(),  # a folder in its place: unreadable and unwritable
}


def damaged_state(s, name):
    s.data_dir().mkdir(parents=True, exist_ok=True)
    path = s.data_dir() / "state.json"
    STATE_DAMAGE[name](path)
    service = s.service()
    s.start(service)
    s.wait_output(r"\[state\] ", 15)
    s.wait_dot("grey")
    s.sign_in_tray(service)
    s.wait_dot("green")
    check(s.alive(), "client alive")


@scenario
def state_file_garbage(s):
    damaged_state(s, "garbage")
    check(s.state_json()["intended"] == "running", "a fresh state.json after the sign-in")


@scenario
def state_file_wrong_types(s):
    damaged_state(s, "wrong_types")


@scenario
def state_file_unwritable(s):
    damaged_state(s, "unwritable")
    check((s.data_dir() / "state.json").is_dir(), "the folder is left alone")


@scenario
def keyring_locked(s):
    """The keyring is locked: storing the token shows the keyring's own unlock dialog
    while the client stays alive; dismissed, the sign-in fails with a text that says the
    store was not unlocked, and nothing changes."""
    service = s.service()
    s.start(service)
    s.wait_dot("grey")
    # The bus cannot start the unlock prompter by itself on this private desktop, so it
    # is started here, as a desktop session would have it: a prompt would show.
    s.desktop.spawn(["/usr/libexec/gcr-prompter"])

    def prompter_on_bus():
        r = s.desktop.gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus.NameHasOwner", "org.gnome.keyring.SystemPrompter")
        return r.stdout.strip() == "(true,)"
    wait_for(prompter_on_bus, 30, what="the unlock prompter on the bus")
    r = s.desktop.run(["/usr/bin/python3", "-c", LOCK_KEYRING])
    check(r.returncode == 0, f"locking the keyring: {r.stderr}")
    popup = s.popup_window()
    s.menu_click("Sign in")

    def unlock_dialog():
        shown = s.desktop.run(["xdotool", "search", "--onlyvisible", "--name", "."]).stdout.split()
        return [w for w in shown if w != popup]
    dialogs = wait_for(unlock_dialog, 40, what="the keyring's unlock dialog")
    check(s.alive(), "client alive while the dialog waits")
    for window in dialogs:
        s.desktop.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"])
    s.wait_output(r"login failed: keychain error: couldn't access platform secure storage: "
                  r"the store was not unlocked", 40)
    s.remember_secrets(service)
    check(not s.config_file().exists(), "no configuration")
    check(not service.state()["edges"], "no edge created")
    check(not s.agent_pids(), "no agent")
    # Focus moved to the dialog, which hides the popup (its auto-hide); shown, it is grey.
    check(s.dot_colour() in ("grey", None), "status unchanged")
    check(s.alive(), "client alive")


@scenario
def slow_keyring_keeps_tray_live(s):
    """A keyring that keeps the client waiting: while the page's status call waits on it,
    the tray still hides and shows the popup, and the status that finally comes is the
    pause given before it."""
    secrets = s.desktop.slow_secrets()
    signed_in(s)
    secrets.hold()
    mark = s.log_mark()
    s.click_button(0)  # "Pause"; the page then asks for the status
    s.wait_log(r"cmd_pause: persisted Stopped", 20, after=mark)
    wait_for(lambda: secrets.pending(), 20, what="the status call to wait on the keyring")
    # Activate is a call the main loop answers: a main loop stuck behind the keyring
    # would time it out.
    s.tray_click(600, 400)
    s.wait_popup(visible=False)
    s.tray_click(600, 400)
    s.wait_popup()
    check("cmd_get_status" not in s.debug_log()[mark:], "the status call is still waiting on the keyring")
    check(secrets.pending(), "the keyring has not answered yet")
    secrets.release()
    s.wait_log(r"cmd_get_status: tray=Paused logged_in=true", 30, after=mark)
    s.wait_dot("grey")
    check(s.alive(), "client alive")


LOCK_KEYRING = """
import gi
gi.require_version("Secret", "1")
from gi.repository import Secret
service = Secret.Service.get_sync(Secret.ServiceFlags.LOAD_COLLECTIONS, None)
collections = service.get_collections()
locked = service.lock_sync(collections, None)
print(locked)
"""


@scenario
def callback_flood(s):
    service = s.service()
    service.control(sign_in="hold")
    s.start(service)
    s.menu_click("Sign in")
    held = wait_for(lambda: service.state()["held"], 30, what="the browser to reach the sign-in page")[0]
    s.remember_secrets(service)
    callback = urllib.parse.urlsplit(held["callback"])
    port = callback.port

    answers = []

    def flood(n):
        for i in range(n):
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as c:
                    c.sendall(f"GET /x{i}?token=t HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                    answers.append(c.recv(64))
            except OSError as error:
                answers.append(str(error).encode())
    threads = [threading.Thread(target=flood, args=(50,)) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    check(sum(a.startswith(b"HTTP/1.1 404") for a in answers) >= 300,
          f"the flood is answered 404: {answers[:3]}")
    check(s.alive(), "client alive under the flood")

    # Requests that are not the service's answer are refused, and the sign-in goes on.
    base = held["callback"]
    forged = [
        ("GET", base + "?" + urllib.parse.urlencode({"token": "forged", "state": "x" * 32}), 400),
        ("GET", base + "?error=denied", 400),
        ("POST", base + "?" + urllib.parse.urlencode({"token": "forged", "state": held["state"]}), 405),
        ("GET", base + "XYZ?" + urllib.parse.urlencode({"token": "forged", "state": held["state"]}), 404),
    ]
    for method, address, status in forged:
        try:
            with urllib.request.urlopen(urllib.request.Request(address, method=method), timeout=10) as reply:
                got = reply.status
        except urllib.error.HTTPError as error:
            got = error.code
        check(got == status, f"{method} {urllib.parse.urlsplit(address).path}: {got}, not {status}")
    check(not re.search(r"login failed", s.output()), "a refused request does not end the sign-in")

    # The real callback still completes the sign-in, also while idle connections are
    # held open, as browsers open them ahead of need.
    idle = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(100)]
    target = base + "?" + urllib.parse.urlencode({"token": held["token"], "state": held["state"]})
    with urllib.request.urlopen(target, timeout=20) as reply:
        check(reply.status == 200, f"callback answer {reply.status}")
    for c in idle:
        c.close()
    s.wait_dot("green", 45)


@scenario
def second_sign_in_replaces_pending(s):
    """A user who lost the sign-in tab chooses Sign in again: the first exchange ends
    (its call fails as cancelled, its port closes, so its late callback is refused), the
    second signs in as usual, one token is stored and the popup works."""
    service = s.service()
    service.control(sign_in="hold")
    s.start(service)
    s.menu_click("Sign in")
    first = wait_for(lambda: service.state()["held"], 30, what="the first sign-in page")[0]
    s.menu_click("Sign in")
    s.wait_output(r"login failed: login was cancelled", 30)
    second = wait_for(lambda: service.state()["held"][1:], 30, what="the second sign-in page")[0]
    s.remember_secrets(service)
    check(first["callback"] != second["callback"] and first["state"] != second["state"],
          "the second sign-in has its own port and state")

    late = first["callback"] + "?" + urllib.parse.urlencode({"token": first["token"], "state": first["state"]})
    try:
        with urllib.request.urlopen(late, timeout=10) as reply:
            answered = f"answered {reply.status}"
    except urllib.error.HTTPError as error:
        answered = f"answered {error.code}"
    except (urllib.error.URLError, OSError):
        answered = ""
    check(not answered, f"the first sign-in's callback was {answered}")

    target = second["callback"] + "?" + urllib.parse.urlencode(
        {"token": second["token"], "state": second["state"]})
    with urllib.request.urlopen(target, timeout=20) as reply:
        check(reply.status == 200, f"callback answer {reply.status}")
    s.wait_dot("green", 45)
    check(s.token(service) == second["token"], "the second sign-in's token is the one stored")
    check(len(service.state()["edges"]) == 1, f"one edge: {service.state()['edges']}")
    check(len(s.agent_pids()) == 1, f"one agent: {s.agent_pids()}")
    check(len(re.findall(r"login failed", s.output())) == 1, "only the first sign-in failed")

    # The popup answers its buttons again: the dashboard opens from it.
    dashboard = service.base_url + "/dashboard/"
    s.click_button(1)
    wait_for(lambda: dashboard in (s.root / "browser.log").read_text().splitlines(), 15,
             what="the dashboard to open from the popup")
    check(s.alive(), "client alive")


SIGN_IN_REJECTED = {
    "deny": "login was cancelled",
    "fail": "login error from server: access_denied",
}


@scenario
def sign_in_rejected(s):
    for mode, text in SIGN_IN_REJECTED.items():
        service = s.service(mode)
        service.control(sign_in=mode)
        s.start(service)
        s.menu_click("Sign in")
        s.wait_output("login failed: " + text, 40)
        s.remember_secrets(service)
        check(s.token(service) is None, f"{mode}: no token stored")
        check(not service.state()["edges"], f"{mode}: no edge created")
        check(s.dot_colour() == "grey", f"{mode}: still signed out")
        s.menu_click("Quit Corvane")
        s.client.wait(15)


# --- the installed program ---------------------------------------------------------------

# Run only on an installed tree (tests/install registers it with the installed program).
INSTALLED_ONLY = {"installed_tree"}


@scenario
def installed_tree(s):
    """The program installed as <prefix>/bin/corvane finds the agent placed in
    <prefix>/lib/corvane/resources/, registers its tray and runs that agent."""
    prefix = s.exe.parent.parent
    check(s.program == s.exe and s.app_dir == prefix / "lib" / "corvane",
          f"{s.exe} is not an installed program")
    service = s.service()
    s.start(service)
    s.wait_output(r"(?m)^\[corvane-desktop\] edge binary: " + re.escape(str(s.agent_path())) + "$")
    check(menu_labels(s) == MENU_EN, f"tray menu: {menu_labels(s)}")
    s.sign_in_tray(service)
    s.wait_dot("green")
    wait_for(s.agent_pids, 15, what="the installed agent running")
