#!/usr/bin/python3
"""The whole road on a private desktop, narrated: python3 -m e2e.demo BUILD_DIR OUT_DIR.

Starts the fake service, runs the client against it with the fake edge agent, signs in
from the tray menu, waits for Online, pauses, resumes and quits, and saves a
screenshot of each step in OUT_DIR. Used by `make demo` when there is no display.
"""

import shutil
import sys
from pathlib import Path

from .harness import wait_for
from .session import Session


def main():
    build, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    exe = build / "src" / "entry" / "corvane"
    agent = build / "tests" / "fixtures" / "fake_edge" / "corvane_fake_edge"
    session = Session("demo", str(exe), str(agent))
    shots = []

    def shot(name, text):
        path = session.screenshot(name)
        shutil.copy(path, out / path.name)
        shots.append(out / path.name)
        print(f"  {text}: {out / path.name}")

    try:
        service = session.service()
        print(f"fake service on {service.base_url}, manager {service.manager_addr}")
        session.start(service)
        session.wait_dot("grey")
        shot("1-not-signed-in", "first start, not signed in")
        print("signing in from the tray menu (the fake browser follows the sign-in page)…")
        session.sign_in_tray(service)
        session.wait_dot("green")
        shot("2-connected", "signed in, the agent connected: Online")
        session.menu_click("Pause")
        session.wait_dot("grey")
        wait_for(lambda: not session.agent_pids(), 15, what="the agent to stop")
        shot("3-paused", "paused, no agent running")
        session.menu_click("Resume")
        session.wait_dot("green", 40)
        shot("4-resumed", "resumed: Online again")
        session.menu_click("Quit Corvane")
        code = session.client.wait(15)
        print(f"quit with exit code {code}")
        print("---- debug log ----")
        print(session.debug_log())
    finally:
        session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
