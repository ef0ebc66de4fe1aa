#!/usr/bin/env python3
"""A browser stand-in, registered as the default http/https handler of the test desktop.

It follows the address it is given like a browser would (redirects included, also to
the client's loopback callback) and records each address it opened, one per line, in
$CORVANE_FAKE_BROWSER_LOG.
"""

import os
import sys
import urllib.parse
import urllib.request


def main():
    if len(sys.argv) < 2:
        return 2
    url = sys.argv[1]
    log = os.environ.get("CORVANE_FAKE_BROWSER_LOG")
    if log:
        with open(log, "a") as f:
            f.write(url + "\n")
    try:
        with urllib.request.urlopen(url, timeout=30) as reply:
            body = reply.read()
            if log:
                with open(log, "a") as f:
                    # The final address carries the token: record only where it went.
                    final = urllib.parse.urlsplit(reply.geturl())
                    f.write(f"-> {reply.status} {final.scheme}://{final.netloc}{final.path} {len(body)} bytes\n")
    except Exception as error:  # a browser shows the failure; we record it
        if log:
            with open(log, "a") as f:
                f.write(f"-> failed: {error}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
