#!/usr/bin/env python3
"""A stand-in for the connectivity service, for the end-to-end suite and `make demo`.

It serves, on 127.0.0.1:
  - a front page naming the dashboard script, as the client's sign-in discovery expects;
  - the sign-in page, which sends the browser straight back to the client's loopback
    callback with a fresh token and the state value it was given;
  - the REST API: GET/POST /api/v1/edges with bearer tokens;
  - a manager port: an edge counts as online only while an agent holding that edge's
    access key keeps a TCP connection open to it (the agent sends the key and a line feed).
  - /_control (POST JSON) to inject faults and /_state (GET) to inspect what happened.
    Faults: {"list": "slow" (held until cleared)|"500"|"malformed"|"after_log"|null,
             "create": "401"|null, "sign_in": "deny"|"fail"|"hold"|null}.
    "after_log" holds list replies until the text "list_gate": {"path", "text", "offset"}
    names appears in that file past that offset (the client's debug log) and an agent is
    connected, then answers at once and clears itself: the edge turns online right after
    a line of the client's, to the millisecond.

Usage: fake_service.py --port-file FILE [--host ADDR] [--http-port N] [--manager-port N]
The port file receives one JSON line {"http": port, "manager": port} once both listen.
"""

import argparse
import json
import secrets
import socket
import socketserver
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FRONT_PAGE = (
    '<!doctype html><html><head><title>Service</title>'
    '<script src="/dashboard/umi.js"></script></head><body></body></html>'
)

# How long the "slow" and "after_log" list faults hold a reply at most.
SLOW_HOLD_LIMIT = 120


def wait_for_log_text(gate, deadline):
    """Polls the file every millisecond until `gate`'s text appears past its offset."""
    text = gate["text"].encode()
    while time.monotonic() < deadline:
        try:
            with open(gate["path"], "rb") as f:
                f.seek(gate.get("offset", 0))
                if text in f.read():
                    return True
        except OSError:
            pass
        time.sleep(0.001)
    return False


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults_changed = threading.Condition(self.lock)
        self.tokens = set()          # tokens handed out by the sign-in page
        self.edges = []              # dicts: id, name, access_key, secret_key
        self.connected = {}          # access_key -> number of open agent connections
        self.requests = []           # (method, path, authorization-present) for inspection
        self.faults = {}             # see Handler.do_POST /_control
        self.held = []               # sign-ins held by the "hold" fault: callback, state, token
        self.next_id = 100

    def issue_token(self):
        token = "pat_" + secrets.token_hex(16)
        with self.lock:
            self.tokens.add(token)
        return token

    def create_edge(self, name):
        with self.lock:
            self.next_id += 1
            edge = {
                "id": self.next_id,
                "name": name,
                "access_key": "ak_" + secrets.token_hex(8),
                "secret_key": "sk_" + secrets.token_hex(16),
            }
            self.edges.append(edge)
            return edge

    def edge_list(self):
        with self.lock:
            return [
                {
                    "id": e["id"],
                    "name": e["name"],
                    "description": "",
                    "status": 1,
                    "online": 1 if self.connected.get(e["access_key"], 0) > 0 else 0,
                    "created_at": "",
                    "updated_at": "",
                    "application_count": 0,
                }
                for e in self.edges
            ]


SERVICE = Service()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def _send(self, status, body=b"", content_type="application/json", headers=None):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _authorized(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return False
        with SERVICE.lock:
            return auth[len("Bearer "):] in SERVICE.tokens

    def _fault(self, name):
        with SERVICE.lock:
            return SERVICE.faults.get(name)

    def _record(self):
        with SERVICE.lock:
            SERVICE.requests.append(
                {"method": self.command, "path": self.path,
                 "auth": "Authorization" in self.headers,
                 "user_agent": self.headers.get("User-Agent", "")})

    def do_GET(self):
        self._record()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/":
            return self._send(200, FRONT_PAGE, "text/html; charset=utf-8")
        if url.path == "/dashboard/cli-auth":
            return self._sign_in(urllib.parse.parse_qs(url.query))
        if url.path == "/api/v1/edges":
            return self._list_edges()
        if url.path == "/_state":
            with SERVICE.lock:
                state = {"edges": SERVICE.edges, "connected": SERVICE.connected,
                         "requests": SERVICE.requests, "tokens": sorted(SERVICE.tokens),
                         "held": SERVICE.held}
            return self._send(200, json.dumps(state))
        return self._send(404, "")

    def _sign_in(self, query):
        callback = query.get("callback", [""])[0]
        state = query.get("state", [""])[0]
        parsed = urllib.parse.urlsplit(callback)
        # Only a loopback callback is ever answered, as a real service would insist.
        if parsed.scheme != "http" or parsed.hostname != "127.0.0.1":
            return self._send(400, "bad callback", "text/plain")
        mode = self._fault("sign_in") or "ok"
        if mode == "hold":
            # The user has not finished on the page yet: the test completes the sign-in
            # itself (or floods the callback port meanwhile) from what is recorded here.
            held = {"callback": callback, "state": state, "token": SERVICE.issue_token()}
            with SERVICE.lock:
                SERVICE.held.append(held)
            return self._send(200, "<html><body>signing in</body></html>", "text/html")
        if mode == "deny":
            target = callback + "?" + urllib.parse.urlencode({"error": "denied", "state": state})
        elif mode == "fail":
            target = callback + "?" + urllib.parse.urlencode({"error": "access_denied", "state": state})
        else:
            target = callback + "?" + urllib.parse.urlencode(
                {"token": SERVICE.issue_token(), "state": state})
        return self._send(302, "", "text/plain", {"Location": target})

    def _list_edges(self):
        fault = self._fault("list")
        if fault == "slow":
            # Held until the fault is cleared, so the client's own time limit always ends
            # the request first, however busy the machine; the bound only keeps a fault
            # that is never cleared from holding a thread for good.
            with SERVICE.faults_changed:
                SERVICE.faults_changed.wait_for(lambda: SERVICE.faults.get("list") != "slow", SLOW_HOLD_LIMIT)
        if fault == "after_log":
            with SERVICE.lock:
                gate = dict(SERVICE.faults.get("list_gate") or {})
            deadline = time.monotonic() + SLOW_HOLD_LIMIT
            # The agent connects first, so the reply that follows the line says online.
            while time.monotonic() < deadline and not any(n > 0 for n in SERVICE.connected.values()):
                time.sleep(0.001)
            wait_for_log_text(gate, deadline)
            with SERVICE.lock:
                if SERVICE.faults.get("list") == "after_log":
                    SERVICE.faults["list"] = None
        if fault == "500":
            return self._send(500, "boom", "text/plain")
        if fault == "malformed":
            return self._send(200, "{not json", "application/json")
        if not self._authorized():
            return self._send(401, json.dumps({"code": 401, "message": "unauthorized"}))
        edges = SERVICE.edge_list()
        return self._send(200, json.dumps(
            {"code": 0, "message": "", "data": {"total": len(edges), "edges": edges}}))

    def do_POST(self):
        self._record()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_control":
            with SERVICE.faults_changed:
                SERVICE.faults.update(json.loads(body or b"{}"))
                SERVICE.faults_changed.notify_all()
            return self._send(200, "{}")
        if url.path == "/api/v1/edges":
            if self._fault("create") == "401" or not self._authorized():
                return self._send(401, json.dumps({"code": 401, "message": "unauthorized"}))
            try:
                request = json.loads(body)
            except ValueError:
                return self._send(400, json.dumps({"code": 400, "message": "bad body"}))
            edge = SERVICE.create_edge(request.get("name", ""))
            return self._send(200, json.dumps({"code": 0, "message": "", "data": {
                "access_key": edge["access_key"], "secret_key": edge["secret_key"],
                "command": "corvane-edge -c corvane-edge.yaml"}}))
        return self._send(404, "")


class ManagerHandler(socketserver.StreamRequestHandler):
    def handle(self):
        key = self.rfile.readline().decode(errors="replace").strip()
        with SERVICE.lock:
            known = any(e["access_key"] == key for e in SERVICE.edges)
            if known:
                SERVICE.connected[key] = SERVICE.connected.get(key, 0) + 1
        if not known:
            return
        try:
            while self.rfile.read(1):
                pass
        finally:
            with SERVICE.lock:
                SERVICE.connected[key] -= 1


class ManagerServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--http-port", type=int, default=0)
    parser.add_argument("--manager-port", type=int, default=0)
    args = parser.parse_args()

    http = ThreadingHTTPServer((args.host, args.http_port), Handler)
    http.daemon_threads = True
    manager = ManagerServer((args.host, args.manager_port), ManagerHandler)
    threading.Thread(target=manager.serve_forever, daemon=True).start()
    with open(args.port_file + ".tmp", "w") as f:
        f.write(json.dumps({"http": http.server_address[1], "manager": manager.server_address[1]}))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    try:
        http.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    socket.setdefaulttimeout(None)
    main()
