#!/usr/bin/env python3
"""A minimal edge agent for machines where the built fake agent is not available.

Started as `agent -c CONFIG`, it reads the manager address and the access key from the
YAML configuration the client wrote, connects to the manager, sends the key and a line
feed, and holds the connection until it is killed; when the manager goes away it dials
again every second. It prints nothing of the keys.
"""

import re
import socket
import sys
import time


def read_config(path):
    text = open(path, encoding="utf-8").read()
    addr = re.search(r"^\s*addrs:\s*\n\s*- (\S+)\s*$", text, re.M)
    key = re.search(r"^\s*access_key:\s*'?([^'\s]+)'?\s*$", text, re.M)
    if not addr or not key:
        raise ValueError("configuration lacks the manager address or the access key")
    return addr.group(1), key.group(1)


def main():
    if len(sys.argv) != 3 or sys.argv[1] != "-c":
        print("usage: agent -c CONFIG", file=sys.stderr)
        return 2
    addr, key = read_config(sys.argv[2])
    host, port = addr.rsplit(":", 1)
    print(f"agent: dialing {addr}", flush=True)
    # Like a real agent it keeps dialing while the manager is unreachable.
    while True:
        try:
            with socket.create_connection((host, int(port)), timeout=10) as conn:
                conn.settimeout(None)
                conn.sendall(key.encode() + b"\n")
                print("agent: connected", flush=True)
                while conn.recv(1024):
                    pass
            print("agent: manager closed the connection", flush=True)
        except OSError as error:
            print(f"agent: dial failed: {error}", flush=True)
        time.sleep(1)


if __name__ == "__main__":
    sys.exit(main())
