#!/usr/bin/env python3
"""A loopback HTTPS (or, with --plain, HTTP) server for the client and updater tests.

Serves files from --root with byte-range support. Requests are logged one JSON line each to
<control>/requests.log. <control>/rules.json may map a path to a list of behaviours, one consumed per
request, for faults a real server shows: a fixed status, an ignored range, a wrong Content-Range, a
connection dropped part way, extra bytes, a stall. Prints its port on the first line of stdout.
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time

lock = threading.Lock()


def next_rule(control, path):
    rules_path = os.path.join(control, "rules.json")
    with lock:
        try:
            with open(rules_path, encoding="utf-8") as f:
                rules = json.load(f)
        except (OSError, ValueError):
            return {}
        queue = rules.get(path)
        if not queue:
            return {}
        rule = queue.pop(0)
        with open(rules_path, "w", encoding="utf-8") as f:
            json.dump(rules, f)
        return rule


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"path": self.path, "headers": {k: v for k, v in self.headers.items()}}
        with lock:
            with open(os.path.join(self.server.control, "requests.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def send_body(self, data, rule):
        drop_after = rule.get("dropAfter")
        stall = rule.get("stall", 0)
        if drop_after is not None:
            self.wfile.write(data[:drop_after])
            self.wfile.flush()
            if stall:
                time.sleep(stall)
            self.close_connection = True
            return
        if stall:
            self.wfile.flush()
            time.sleep(stall)
        self.wfile.write(data)

    def do_GET(self):
        self.record()
        rule = next_rule(self.server.control, self.path)
        if rule.get("headDelay"):
            time.sleep(rule["headDelay"])
        if "status" in rule:
            body = rule.get("body", "").encode("utf-8")
            self.send_response(rule["status"])
            for name, value in rule.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.send_body(body, rule)
            self.close_connection = True
            return

        local = os.path.join(self.server.root, self.path.lstrip("/").split("?")[0])
        try:
            with open(local, "rb") as f:
                data = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        data += b"x" * rule.get("extra", 0)

        status, first = 200, 0
        asked = self.headers.get("Range")
        if asked and asked.startswith("bytes=") and asked.endswith("-") and not rule.get("ignoreRange"):
            first = int(asked[len("bytes="):-1])
            if first >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
            status = 206
        self.send_response(status)
        if status == 206:
            self.send_header("Content-Range",
                             rule.get("contentRange", "bytes %d-%d/%d" % (first, len(data) - 1, len(data))))
        self.send_header("Content-Length", str(len(data) - first))
        self.send_header("Connection", "close")
        self.end_headers()
        self.send_body(data[first:], rule)
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--plain", action="store_true", help="serve plain HTTP instead")
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    server.control = args.control
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
