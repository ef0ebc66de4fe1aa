#!/usr/bin/python3
"""Runs one end-to-end scenario: run_e2e.py --exe CORVANE [--agent AGENT] SCENARIO.

Exit codes: 0 passed, 1 failed, 77 skipped (the reason is printed). Run with the
harness (tests/support) on PYTHONPATH under scripts/with-private-desktop, one private
desktop per scenario, so ctest may run several side by side.
"""

import argparse
import os
import sys
import traceback

import scenarios
from e2e.session import Session, Skip

SKIP = 77


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default="")
    parser.add_argument("--agent", default="")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("scenario", nargs="?")
    args = parser.parse_args()
    if args.list:
        # The scenarios of the build tree's program; the installed tree's ones are
        # registered by tests/install.
        print("\n".join(sorted(set(scenarios.ALL) - scenarios.INSTALLED_ONLY)))
        return 0
    scenario = scenarios.ALL.get(args.scenario)
    if scenario is None:
        print(f"unknown scenario {args.scenario!r}", file=sys.stderr)
        return 2
    session = None
    try:
        session = Session(args.scenario, args.exe, args.agent)
        scenario(session)
        session.secret_scan()
        print(f"{args.scenario}: passed")
        return 0
    except Skip as reason:
        print(f"{args.scenario}: skipped: {reason}")
        return SKIP
    except Exception:
        traceback.print_exc()
        if session is not None:
            print("---- debug log ----")
            print(session.debug_log()[-6000:])
            print("---- client output ----")
            print(session.output()[-6000:])
            os.environ.setdefault("CORVANE_E2E_KEEP", "")
        return 1
    finally:
        if session is not None:
            session.close()


if __name__ == "__main__":
    sys.exit(main())
