#!/usr/bin/python3
"""Start-up, popup, memory, idle and stall figures of the client against a bare WebKitGTK
window.

Usage: desktop_figures.py BUILD_DIR

Both programs run on the same private desktop (Xvfb, D-Bus, keyring), drawing in
software. Each figure is printed with its parts, its goal and the 1-minute load average
at the figure's start and end:
  - start-up: exec to the tray icon registered against exec to the bare window's first
    paint, and exec to the first screen frame that shows the status dot in both;
    CORVANE_BENCH_STARTS (20) starts of each program, interleaved (client, bare window,
    client, bare window, ...) after one warm-up start of each, so that what the machine
    does meanwhile falls on both alike. Medians with their quartiles; the ratio is that
    of the medians, with the quartiles of the ratios of the starts paired by round;
  - popup: the tray's Activate to the popup painted with its status, median of
    CORVANE_BENCH_TOGGLES (10) shows;
  - memory: proportional set size (PSS) of the program and all its processes (web,
    network) once the status is painted, in total and per process, with the parts of
    each process (anonymous, file-backed, shared memory, threads);
  - idle: CPU time of the client and of its web processes over CORVANE_BENCH_IDLE_SECONDS
    (60 by default) while signed in and Online, as % of one core, and per poll;
  - stall: the longest time the client's main loop takes to answer a D-Bus call while a
    status call waits on a Secret Service that answers each call after 2 s.
Each figure waits (up to 5 minutes) for the load average to fall below 1 before it
starts. A goal is called met or missed only when the load average was below 1 at the
figure's start; otherwise the line says "load too high to judge", since a loaded machine
grows both programs' fixed costs and hides what the client adds. The load at the figure's
end is printed too; it includes the figure's own programs.
With CORVANE_BENCH_DEFAULT_POLICY_CLIENT (the path of a client built to leave WebKit's
hardware-acceleration policy alone) the start-up and memory figures are given once more
with WebKit's default policy in both programs, for context.

CORVANE_BENCH_ONLY=start,popup,idle,default,stall runs only the figures named;
CORVANE_BENCH_IDLE_SETTLE (3) is how many seconds after the sign-in the idle window starts.
CORVANE_BENCH_PERF_DIR=DIR records the idle window (every process of the client) and the
stall window (the client's main thread, on and off the CPU) with `perf record`, clocked
like time.monotonic(), into DIR; the stall figure then names the span of its longest
answer so that `perf script --time` can show what the main thread did meanwhile.
"""

import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

from gi.repository import Gio, GLib

from e2e.harness import wait_for
from e2e.session import DOT, Session
from smaps_parts import parts


def positive(name, default):
    value = os.environ.get(name, default)
    if not value.isdigit() or int(value) < 1:
        sys.exit(f"{name} must be a whole number of at least 1, not {value!r}")
    return int(value)


# A start varies by about 50 ms, mostly in how long the web process takes to come up:
# fewer than 20 starts of each program do not give a steady median.
STARTS = positive("CORVANE_BENCH_STARTS", "20")
TOGGLES = positive("CORVANE_BENCH_TOGGLES", "10")
IDLE_SECONDS = float(os.environ.get("CORVANE_BENCH_IDLE_SECONDS", "60"))
# How long after the sign-in the idle window starts.
IDLE_SETTLE = float(os.environ.get("CORVANE_BENCH_IDLE_SETTLE", "3"))
SLOW_SECRETS = 2.0
TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
# The client always draws in software. Its context figures with WebKit's own policy
# need a build of it that leaves the policy alone, given by its path here.
DEFAULT_POLICY_CLIENT = os.environ.get("CORVANE_BENCH_DEFAULT_POLICY_CLIENT", "")
ONLY = {part for part in os.environ.get("CORVANE_BENCH_ONLY", "").split(",") if part}
PERF_DIR = os.environ.get("CORVANE_BENCH_PERF_DIR", "")


def wanted(part):
    return not ONLY or part in ONLY


# From this 1-minute load average up, no goal is judged.
LOAD_LIMIT = 1.0


def load_now():
    return float(Path("/proc/loadavg").read_text().split()[0])


SETTLE_SECONDS = 300


class Load:
    """The 1-minute load average at a figure's start and, once end() is called, at its end.
    A figure starts once the machine has settled below the limit (at most SETTLE_SECONDS),
    so that the figure before it, whose programs are still in the average, does not count."""

    def __init__(self):
        waited = 0
        while load_now() >= LOAD_LIMIT and waited < SETTLE_SECONDS:
            if waited == 0:
                print(f"  (waiting for the load average, {load_now():.2f}, to fall below {LOAD_LIMIT:g})", flush=True)
            time.sleep(5)
            waited += 5
        self.start = load_now()
        self.last = None

    def end(self):
        self.last = load_now()
        return self


    def __str__(self):
        return f"load average {self.start:.2f} at the start, {self.last:.2f} at the end"


def verdict(ok, load):
    """"met" or "missed", unless the machine was too busy for either to mean anything."""
    # The load at the figure's end counts the figure's own programs (a WebKit program
    # started again and again), so only the load it started at tells other work apart.
    if load.start >= LOAD_LIMIT:
        return "load too high to judge"
    return "met" if ok else "missed"


def spread(values):
    """The median and the lower and upper quartiles."""
    if len(values) == 1:
        return values[0], values[0], values[0]
    low, median, high = statistics.quantiles(values, n=4, method="inclusive")
    return median, low, high


class Recording:
    """`perf record` of the given processes (or threads) while it lives; nothing without
    CORVANE_BENCH_PERF_DIR."""

    def __init__(self, name, pids, threads=False, off_cpu=False, scheduler=False):
        self.proc = None
        if not PERF_DIR:
            return
        out = Path(PERF_DIR) / f"{name}.data"
        out.parent.mkdir(parents=True, exist_ok=True)
        if scheduler:
            # Every thread's switches and wake-ups, machine-wide: who ran while an answer waited.
            args = ["-e", "sched:sched_switch", "-e", "sched:sched_wakeup", "-a"]
        else:
            events = ["-e", "cpu-clock", "-F", "997"] + (["-e", "sched:sched_switch"] if off_cpu else [])
            args = ["--call-graph", "dwarf,32768", *events, "-t" if threads else "-p", ",".join(str(p) for p in pids)]
        self.proc = subprocess.Popen(["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", *args, "-o", str(out)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)  # perf needs a moment before it records
        print(f"  (recording {name} into {out})")

    def stop(self):
        if self.proc is not None:
            self.proc.send_signal(2)
            self.proc.wait(60)


class Screen:
    """Reads the display's pixels in-process: much quicker than a screenshot program."""

    def __init__(self, display):
        os.environ.setdefault("DISPLAY", display)
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        Gdk.init([])
        self.Gdk = Gdk
        # Each private desktop has its own display.
        self.root = Gdk.Display.open(display).get_default_screen().get_root_window()

    def find(self, colour):
        """The first pixel of exactly that colour, or None."""
        width, height = self.root.get_width(), self.root.get_height()
        pixbuf = self.Gdk.pixbuf_get_from_window(self.root, 0, 0, width, height)
        data = pixbuf.get_pixels()
        needle = bytes(colour)
        channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
        at = data.find(needle)
        while at >= 0:
            if (at % stride) % channels == 0:
                return (at % stride) // channels, at // stride
            at = data.find(needle, at + 1)
        return None

    def shows(self, colour):
        return self.find(colour) is not None

    def pixel(self, x, y):
        pixbuf = self.Gdk.pixbuf_get_from_window(self.root, x, y, 1, 1)
        return bytes(pixbuf.get_pixels()[:3]) if pixbuf is not None else None

    def lit(self, x, y):
        """Whether the pixel at (x, y) shows anything but the bare root window's black."""
        p = self.pixel(x, y)
        return p is not None and p != b"\x00\x00\x00"

    def clear(self):
        return not self.shows(DOT["grey"])


def tree(session, pid):
    agents = set(session.agent_pids())
    return [p for p in session.process_tree(pid) if p not in agents]


def comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def rollup(pid):
    """The process's memory figures in bytes (Rss, Pss, Pss_Anon, Pss_File, Pss_Shmem)
    and its thread count."""
    values = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1]) * 1024
        values["Threads"] = len(list(Path(f"/proc/{pid}/task").iterdir()))
    except OSError:
        pass
    return values


def memory(pids):
    """Per process kind (its command name) the figures of rollup(), summed over the
    processes of that kind."""
    kinds = {}
    for pid in pids:
        figures = rollup(pid)
        if not figures:
            continue
        into = kinds.setdefault(comm(pid), {})
        for key, value in figures.items():
            into[key] = into.get(key, 0) + value
    return kinds


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICKS


def thread_cpu(pids):
    """CPU seconds per (process name, thread name), summed over the threads so named,
    from the scheduler's own count (schedstat, in nanoseconds): the 10 ms ticks of
    utime and stime are too coarse for threads that wake for a moment now and then."""
    out = {}
    for pid in pids:
        try:
            tasks = list(Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue
        owner = comm(pid)
        for task in tasks:
            try:
                name = (task / "comm").read_text().strip()
                ran = int((task / "schedstat").read_text().split()[0]) / 1e9
                key = (owner, name)
                out[key] = out.get(key, 0) + ran
            except (OSError, IndexError, ValueError):
                pass
    return out


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except Exception:  # noqa: BLE001 - a hung program is killed either way
        proc.kill()
        proc.wait()


def start_run(session, screen, launch, first_mark):
    """One start: seconds from exec to `first_mark` (a callable that holds once the
    program's first sign is there) and to the painted status dot, and the memory then."""
    wait_for(screen.clear, 20, interval=0.05, what="the screen to clear")
    start = time.monotonic()
    proc = launch()
    first = None
    while True:
        now = time.monotonic() - start
        if first is None and first_mark():
            first = now
        if screen.shows(DOT["grey"]):
            status = time.monotonic() - start
            break
        if now > 60:
            raise TimeoutError("the status dot did not show")
    if first is None:
        first = status
    time.sleep(2)  # let the start settle before the memory is read
    pids = tree(session, proc.pid)
    figures = memory(pids)
    mappings = {}
    for pid in pids:
        try:
            into = mappings.setdefault(comm(pid), {})
            for name, kib in parts(pid).items():
                into[name] = into.get(name, 0) + kib
        except OSError:
            pass
    LAST_PARTS[launch] = mappings
    stop(proc)
    time.sleep(0.5)
    return first, status, figures


LAST_PARTS = {}


def print_parts(client, bare, top=12):
    """Where the client's PSS differs from the bare window's, process by process (the
    main processes compared with each other), by mapping, largest differences first."""
    def main_kind(kinds):
        return next((k for k in kinds if not k.startswith("WebKit")), None)
    pairs = [(main_kind(client), main_kind(bare))] + [(k, k) for k in sorted(client) if k.startswith("WebKit")]
    print("  PSS by mapping, client - bare window, KiB (last start of each):")
    for ck, bk in pairs:
        c, b = client.get(ck, {}), bare.get(bk, {})
        names = set(c) | set(b)
        diff = sorted(names, key=lambda n: -abs(c.get(n, 0) - b.get(n, 0)))[:top]
        print(f"    {ck} ({sum(c.values())}) vs {bk} ({sum(b.values())}): " + ", ".join(
            f"{n} {c.get(n, 0) - b.get(n, 0):+d}" for n in diff))


def median_memory(runs):
    """The median of every figure of every process kind over the runs."""
    kinds = sorted({k for _, _, m in runs for k in m})
    out = {}
    for kind in kinds:
        keys = sorted({key for _, _, m in runs for key in m.get(kind, {})})
        out[kind] = {key: statistics.median(m.get(kind, {}).get(key, 0) for _, _, m in runs) for key in keys}
    return out


def total(figures, key):
    return sum(f.get(key, 0) for f in figures.values())


def ratio_line(name, client, bare, unit, goal, load):
    """One figure of both programs over their starts, paired by round: the medians with
    their quartiles, the ratio of the medians with the quartiles of the paired ratios,
    and the judgement of the ratio against the goal."""
    digits = 3 if unit == "s" else 1
    (c, c_low, c_high), (b, b_low, b_high) = spread(client), spread(bare)
    ratio = c / b if b else float("inf")
    _, r_low, r_high = spread([x / y if y else float("inf") for x, y in zip(client, bare)])
    judged = "" if goal is None else f" (goal <= {goal:.2f}x) {verdict(ratio <= goal, load)}"
    print(f"{name}: client {c:.{digits}f} {unit} [{c_low:.{digits}f}-{c_high:.{digits}f}], "
          f"bare window {b:.{digits}f} {unit} [{b_low:.{digits}f}-{b_high:.{digits}f}], "
          f"ratio {ratio:.2f}x [{r_low:.2f}-{r_high:.2f}]{judged}")


def mib(value):
    return value / 2**20


def print_memory(label, client, bare):
    print(f"  {label} per process, MiB (PSS = anon + file + shmem; threads):")
    for program, kinds in (("client", client), ("bare window", bare)):
        for kind, f in kinds.items():
            print(f"    {program:11s} {kind:16s} PSS {mib(f.get('Pss', 0)):6.1f} = anon {mib(f.get('Pss_Anon', 0)):5.1f}"
                  f" + file {mib(f.get('Pss_File', 0)):5.1f} + shmem {mib(f.get('Pss_Shmem', 0)):5.1f};"
                  f" RSS {mib(f.get('Rss', 0)):6.1f}; threads {int(f.get('Threads', 0))}")


def start_figures(session, screen, service, bare, default_policy, label, goals):
    """Start-up and memory of both programs: STARTS starts of each, interleaved, after one
    warm-up start of each."""
    client_runs, bare_runs = [], []

    def launch_bare():
        return session.desktop.spawn([str(bare)] + (["--policy=default"] if default_policy else []))

    def launch_client():
        return session.start(service, wait_tray=False)
    load = Load()
    for run in range(STARTS + 1):
        client_runs.append(start_run(session, screen, launch_client, lambda: bool(session.desktop.panel.items)))
        bare_runs.append(start_run(session, screen, launch_bare, lambda: screen.lit(160, 150)))
        if run == 0:
            client_runs.clear()
            bare_runs.clear()
    load.end()
    mem_client, mem_bare = median_memory(client_runs), median_memory(bare_runs)
    print(f"-- {label}: {STARTS} starts each, interleaved (client, bare window, ...) after one warm-up start "
          f"each; medians [quartiles] ({load})")
    ratio_line("exec to tray icon registered vs exec to bare window's first paint", [r[0] for r in client_runs],
               [r[0] for r in bare_runs], "s", goals.get("tray"), load)
    ratio_line("exec to painted status", [r[1] for r in client_runs], [r[1] for r in bare_runs], "s",
               goals.get("status"), load)
    ratio_line("PSS, all processes, status painted", [mib(total(r[2], "Pss")) for r in client_runs],
               [mib(total(r[2], "Pss")) for r in bare_runs], "MiB", goals.get("pss"), load)
    ratio_line("  RSS, all processes", [mib(total(r[2], "Rss")) for r in client_runs],
               [mib(total(r[2], "Rss")) for r in bare_runs], "MiB", None, load)
    print_memory(label, mem_client, mem_bare)
    print_parts(LAST_PARTS[launch_client], LAST_PARTS[launch_bare])


def popup_figures(session, screen, service):
    """The tray's Activate to the popup painted with its status dot."""
    session.start(service)
    time.sleep(2)  # past the start-up focus settling
    click = (900, 500)
    # The popup opens next to the click; find its status dot once.
    if session.popup_geometry() is not None:
        session.tray_click(*click)
        session.wait_popup(visible=False)
    session.tray_click(*click)
    session.wait_popup()
    dot = wait_for(lambda: screen.find(DOT["grey"]), 20, interval=0.05, what="the popup's status dot")
    grey = bytes(DOT["grey"])
    took = []
    load = Load()
    for _ in range(TOGGLES):
        session.tray_click(*click)
        wait_for(lambda: screen.pixel(*dot) != grey, 20, interval=0.005, what="the popup to hide")
        time.sleep(0.3)
        start = time.monotonic()
        session.tray_click(*click)
        wait_for(lambda: screen.pixel(*dot) == grey, 20, interval=0.001, what="the popup to paint")
        took.append(1000 * (time.monotonic() - start))
        time.sleep(0.3)
    load.end()
    median, low, high = spread(took)
    print(f"tray click (Activate) to popup painted: median {median:.1f} ms of {TOGGLES} shows "
          f"[{low:.1f}-{high:.1f}] (min {min(took):.1f}, max {max(took):.1f}) (goal <= 33 ms) "
          f"{verdict(median <= 33, load)} ({load})")
    stop(session.client)
    time.sleep(0.5)


def idle_figures(session, service):
    """CPU while signed in and Online, nothing else happening."""
    session.start(service)
    session.sign_in_tray(service)
    time.sleep(IDLE_SETTLE)
    client = session.client.pid
    others = [p for p in tree(session, client) if p != client]
    polls_before = sum(r["path"].startswith("/api/v1/edges") for r in service.state()["requests"])
    own_before, web_before, wall_before = cpu_seconds([client]), cpu_seconds(others), time.monotonic()
    threads_before = thread_cpu([client] + others)
    recording = Recording("idle", [client] + others)
    load = Load()
    time.sleep(IDLE_SECONDS)
    load.end()
    recording.stop()
    others = [p for p in tree(session, client) if p != client]
    threads_after = thread_cpu([client] + others)
    own_after, web_after, wall_after = cpu_seconds([client]), cpu_seconds(others), time.monotonic()
    polls = sum(r["path"].startswith("/api/v1/edges") for r in service.state()["requests"]) - polls_before
    wall = wall_after - wall_before
    own = 100.0 * (own_after - own_before) / wall
    web = 100.0 * (web_after - web_before) / wall
    per_poll = 1000.0 * (own_after - own_before) / polls if polls else float("nan")
    print(f"idle while Online over {wall:.0f} s, from {IDLE_SETTLE:.0f} s after the sign-in: client {own:.3f}% + its web and network processes {web:.3f}% "
          f"= {own + web:.3f}% of one core (goal < 0.15%) {verdict(own + web < 0.15, load)}; "
          f"{polls} polls, {per_poll:.2f} ms client CPU per poll (goal <= 3 ms) "
          f"{verdict(per_poll <= 3, load)} ({load})")
    spent = sorted(((threads_after[k] - threads_before.get(k, 0), k) for k in threads_after), reverse=True)
    print("  where the idle CPU goes, ms over the window by process and thread: " + ", ".join(
        f"{owner}/{name} {1000 * cpu:.0f}" for cpu, (owner, name) in spent[:10] if cpu > 0))
    stop(session.client)
    time.sleep(0.5)


class MainLoopProbe:
    """Asks the client's main loop a D-Bus property of its tray icon over and over and
    keeps the longest answer time and when it was. With `control` it asks the bus
    itself instead: the same road without the client, so what the machine's load and
    this process add to every answer shows beside the client's."""

    def __init__(self, session, control=False):
        self.session = session
        self.control = control
        self.span = (0.0, 0.0)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            session.desktop.env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.longest = 0.0
        self.count = 0
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        dest, path = self.session.tray
        while self.running:
            start = time.monotonic()
            if self.control:
                self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetId", None, None, Gio.DBusCallFlags.NONE, 30000, None)
            else:
                self.bus.call_sync(dest, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")),
                                   None, Gio.DBusCallFlags.NONE, 30000, None)
            end = time.monotonic()
            if end - start > self.longest:
                self.longest = end - start
                self.span = (start, end)
            self.count += 1
            time.sleep(0.002)

    def stop(self):
        self.running = False
        self.thread.join(40)
        return self.longest


def stall_figures(build):
    """The main loop's longest answer while the page's status call waits on a slow
    Secret Service (each of its calls answered after 2 s)."""
    session = Session("bench-slow", str(build / "src" / "entry" / "corvane"),
                      str(build / "tests" / "fixtures" / "fake_edge" / "corvane_fake_edge"))
    try:
        secrets = session.desktop.slow_secrets()
        service = session.service()
        session.start(service)
        session.sign_in_tray(service)
        session.wait_dot("green", 40)
        load = Load()
        quiet = MainLoopProbe(session)
        time.sleep(3)
        baseline = quiet.stop()
        secrets.set_delay(SLOW_SECRETS)
        recording = Recording("stall", [session.client.pid], threads=True, off_cpu=True)
        switches = Recording("stall-sched", [], scheduler=True)
        mark = session.log_mark()
        probe = MainLoopProbe(session)
        control = MainLoopProbe(session, control=True)
        start = time.monotonic()
        session.click_button(0)  # "Pause"; the page then asks for the status
        session.wait_log(r"cmd_get_status: tray=Paused", 60, after=mark)
        took = time.monotonic() - start
        longest = probe.stop()
        control_longest = control.stop()
        recording.stop()
        switches.stop()
        load.end()
        print(f"longest main-loop stall during a status call with a {SLOW_SECRETS:.0f} s Secret Service: "
              f"{1000 * longest:.1f} ms over {probe.count} calls in {took:.1f} s (quiet: {1000 * baseline:.1f} ms; "
              f"the bus itself meanwhile: {1000 * control_longest:.1f} ms) "
              f"(goal < 20 ms) {verdict(longest < 0.020, load)} ({load})")
        if PERF_DIR:
            print(f"  longest answer from {probe.span[0]:.6f} to {probe.span[1]:.6f} (monotonic seconds)")
    finally:
        session.close()


def main():
    build = Path(sys.argv[1]).resolve()
    exe = build / "src" / "entry" / "corvane"
    bare = build / "bench" / "startup" / "corvane_bare_window"
    agent = build / "tests" / "fixtures" / "fake_edge" / "corvane_fake_edge"
    if not exe.is_file() or not bare.is_file():
        print(f"skipped: {exe if not exe.is_file() else bare} is not built")
        return 0
    session = Session("bench", str(exe), str(agent)) if any(map(wanted, ("start", "popup", "idle"))) else None
    try:
        screen = Screen(session.desktop.env["DISPLAY"]) if session else None
        service = session.service() if session else None
        if wanted("start"):
            start_figures(session, screen, service, bare, False, "software drawing (both programs)",
                          {"tray": 0.7, "status": 1.1, "pss": 1.1})
        if wanted("popup"):
            popup_figures(session, screen, service)
        if wanted("idle"):
            idle_figures(session, service)
    finally:
        if session:
            session.close()
    if not wanted("default"):
        pass
    elif DEFAULT_POLICY_CLIENT and Path(DEFAULT_POLICY_CLIENT).is_file():
        session = Session("bench-default", DEFAULT_POLICY_CLIENT, str(agent))
        try:
            screen = Screen(session.desktop.env["DISPLAY"])
            start_figures(session, screen, session.service(), bare, True,
                          "for context: WebKit's default policy (both programs)", {})
        finally:
            session.close()
    else:
        print("-- for context, WebKit's default policy: set CORVANE_BENCH_DEFAULT_POLICY_CLIENT to a client "
              "built without its software-drawing line to have both programs measured so")
    if wanted("stall"):
        stall_figures(build)
    return 0


if __name__ == "__main__":
    sys.exit(main())
