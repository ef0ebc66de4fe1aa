#!/usr/bin/python3
"""Start-up, memory and idle figures of the client against a bare WebKitGTK window.

Usage: desktop_figures.py BUILD_DIR

Both programs run one after the other on the same private desktop (Xvfb, D-Bus,
keyring). Each figure is printed with its parts and its goal:
  - start-up: from exec to the first screen frame that shows the status dot;
  - memory: resident memory of the program and all its processes (web, network) once
    the status is painted;
  - idle: CPU time of the client and its web processes over CORVANE_BENCH_IDLE_SECONDS
    (60 by default) while signed in and Online, as % of one core.
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

from e2e.harness import wait_for
from e2e.session import DOT, Session

RUNS = int(os.environ.get("CORVANE_BENCH_RUNS", "5"))
IDLE_SECONDS = float(os.environ.get("CORVANE_BENCH_IDLE_SECONDS", "60"))
TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


class Screen:
    """Reads the display's pixels in-process: much quicker than a screenshot program."""

    def __init__(self, display):
        os.environ["DISPLAY"] = display
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        Gdk.init([])
        self.Gdk = Gdk
        self.root = Gdk.get_default_root_window()

    def shows(self, colour):
        width, height = self.root.get_width(), self.root.get_height()
        pixbuf = self.Gdk.pixbuf_get_from_window(self.root, 0, 0, width, height)
        data = pixbuf.get_pixels()
        needle = bytes(colour)
        channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
        at = data.find(needle)
        while at >= 0:
            if (at % stride) % channels == 0:
                return True
            at = data.find(needle, at + 1)
        return False

    def lit(self, x, y):
        """Whether the pixel at (x, y) shows anything but the bare root window's black."""
        pixbuf = self.Gdk.pixbuf_get_from_window(self.root, x, y, 1, 1)
        return pixbuf is not None and pixbuf.get_pixels()[:3] != b"\x00\x00\x00"

    def clear(self):
        return not self.shows(DOT["grey"])


def tree(session, pid):
    return [p for p in session.process_tree(pid) if p not in session.agent_pids()]


def rss_bytes(pids):
    total = 0
    for pid in pids:
        try:
            total += int(Path(f"/proc/{pid}/statm").read_text().split()[1]) * PAGE
        except (OSError, IndexError, ValueError):
            pass
    return total


def pss_bytes(pids):
    """Proportional set size: shared pages split among the processes that map them."""
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1]) * 1024
        except (OSError, IndexError, ValueError):
            pass
    return total


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICKS


def stop(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def names(pids):
    found = []
    for pid in pids:
        try:
            found.append(Path(f"/proc/{pid}/comm").read_text().strip())
        except OSError:
            pass
    return ", ".join(sorted(found))


PROCESSES = {}


def measure_start(session, screen, launch):
    """Seconds from exec to the painted status dot, and the resident memory then (RSS and
    PSS)."""
    wait_for(screen.clear, 20, interval=0.05, what="the screen to clear")
    start = time.monotonic()
    proc = launch()
    wait_for(lambda: screen.shows(DOT["grey"]), 60, interval=0.01, what="the status dot")
    took = time.monotonic() - start
    time.sleep(2)  # let the start settle before the memory is read
    pids = tree(session, proc.pid)
    memory = rss_bytes(pids), pss_bytes(pids)
    PROCESSES[Path(proc.args[0]).name] = names(pids)
    stop(proc)
    time.sleep(0.5)
    return took, memory


def client_start_parts(session, screen, service):
    """Where the client's start goes: seconds from exec to its tray icon, to its mapped
    popup, to the first paint of its page (the loading panel) and to the painted status
    (one run, outside the timed ones)."""
    # The middle of the popup at its start-up place, the bottom right of the screen.
    width, height = screen.root.get_width(), screen.root.get_height()
    middle = (width - 8 - 160, height - 48 - 150)
    wait_for(screen.clear, 20, interval=0.05, what="the screen to clear")
    start = time.monotonic()
    proc = session.start(service, wait_tray=False)
    marks = {}
    while "status" not in marks and time.monotonic() - start < 60:
        now = time.monotonic() - start
        if "tray" not in marks and session.desktop.panel.items:
            marks["tray"] = now
        if "window" not in marks and session.popup_window():
            marks["window"] = now
        if "page" not in marks and screen.lit(*middle):
            marks["page"] = now
        if screen.shows(DOT["grey"]):
            marks["status"] = now
    stop(proc)
    time.sleep(0.5)
    return marks


def ratio_line(name, client, bare, unit, goal):
    ratio = client / bare if bare else float("inf")
    verdict = "ok" if ratio <= goal else "OVER GOAL"
    print(f"{name}: client {client:.{3 if unit == 's' else 1}f} {unit}, bare window "
          f"{bare:.{3 if unit == 's' else 1}f} {unit}, ratio {ratio:.2f}x (goal <= {goal}x) {verdict}")


def main():
    build = Path(sys.argv[1]).resolve()
    exe = build / "src" / "entry" / "corvane"
    bare = build / "bench" / "startup" / "corvane_bare_window"
    agent = build / "tests" / "fixtures" / "fake_edge" / "corvane_fake_edge"
    if not exe.is_file() or not bare.is_file():
        print(f"skipped: {exe if not exe.is_file() else bare} is not built")
        return 0
    session = Session("bench", str(exe), str(agent))
    try:
        screen = Screen(session.desktop.env["DISPLAY"])
        service = session.service()
        client_runs, bare_runs = [], []
        for run in range(RUNS + 1):  # the first round only warms the caches of both
            bare_runs.append(measure_start(session, screen, lambda: session.desktop.spawn([str(bare)])))

            def launch_client():
                return session.start(service, wait_tray=False)
            client_runs.append(measure_start(session, screen, launch_client))
            if run == 0:
                client_runs.clear()
                bare_runs.clear()

        start_client = statistics.median(t for t, _ in client_runs)
        start_bare = statistics.median(t for t, _ in bare_runs)
        mem_client = statistics.median(m[0] for _, m in client_runs) / 2**20
        mem_bare = statistics.median(m[0] for _, m in bare_runs) / 2**20
        pss_client = statistics.median(m[1] for _, m in client_runs) / 2**20
        pss_bare = statistics.median(m[1] for _, m in bare_runs) / 2**20
        print(f"runs: {RUNS} each, medians")
        ratio_line("start-up to painted status", start_client, start_bare, "s", 1.3)
        ratio_line("resident memory after start", mem_client, mem_bare, "MiB", 1.2)
        print(f"  proportional (PSS): client {pss_client:.1f} MiB, bare window {pss_bare:.1f} MiB, "
              f"ratio {pss_client / pss_bare if pss_bare else float('inf'):.2f}x")
        for program, processes in PROCESSES.items():
            print(f"  {program} counts: {processes}")
        parts = client_start_parts(session, screen, service)
        print("client start, one run: " + ", ".join(
            f"{name} at {parts[name]:.3f} s" for name in ("tray", "window", "page", "status") if name in parts))

        # Idle: signed in and Online, nothing else happening.
        session.start(service)
        session.sign_in_tray(service)
        time.sleep(3)
        pids = tree(session, session.client.pid)
        polls_before = sum(r["path"].startswith("/api/v1/edges") for r in service.state()["requests"])
        cpu_before, wall_before = cpu_seconds(pids), time.monotonic()
        time.sleep(IDLE_SECONDS)
        cpu_after, wall_after = cpu_seconds(tree(session, session.client.pid)), time.monotonic()
        polls = sum(r["path"].startswith("/api/v1/edges") for r in service.state()["requests"]) - polls_before
        wall = wall_after - wall_before
        percent = 100.0 * (cpu_after - cpu_before) / wall
        per_poll = 1000.0 * (cpu_after - cpu_before) / polls if polls else float("nan")
        verdict = "ok" if percent < 0.5 else "OVER GOAL"
        print(f"idle while Online: {percent:.3f}% of one core over {wall:.0f} s "
              f"({cpu_after - cpu_before:.2f} s CPU, {polls} polls, one every {wall / max(polls, 1):.1f} s "
              f"against the floor of one every 5 s, {per_poll:.1f} ms CPU per poll) "
              f"(goal < 0.5%) {verdict}")
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
