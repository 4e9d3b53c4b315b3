#!/usr/bin/env python3
"""HTTPS answers for the download test (test code; 127.0.0.1 only, bounded in time and
requests, ends by itself).

Two HTTPS servers: one with a certificate from the test's own CA (which the test trusts in
its Wine prefix), one with a self-signed certificate nobody trusts; and one plain HTTP server.
All answer GET with the body file, except two paths: /moved redirects (302) to /file.bin on
the same server, /to-http redirects to the plain server's /file.bin. Their ports go into
--port-file as "TRUSTED UNTRUSTED PLAIN"; each request's path is appended to --log.
"""
import argparse
import http.server
import os
import ssl
import threading
import time


def make_server(body, cert, key, log, ports):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            with open(log, "a") as f:
                f.write("%s %s\n" % ("https" if cert else "http", self.path))
            if self.path in ("/moved", "/to-http"):
                target = ("https://localhost:%d/file.bin" % self.server.server_address[1] if self.path == "/moved"
                          else "http://127.0.0.1:%d/file.bin" % ports["plain"])
                self.send_response(302)
                self.send_header("Location", target)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    return server


def requests_made(log):
    try:
        with open(log) as f:
            return sum(1 for _ in f)
    except FileNotFoundError:
        return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--body", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--other-cert", required=True)
    p.add_argument("--other-key", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--max-seconds", type=float, default=60)
    p.add_argument("--max-requests", type=int, default=20)
    p.add_argument("--log", required=True)
    a = p.parse_args()
    with open(a.body, "rb") as f:
        body = f.read()
    ports = {}
    servers = [make_server(body, a.cert, a.key, a.log, ports),
               make_server(body, a.other_cert, a.other_key, a.log, ports),
               make_server(body, None, None, a.log, ports)]
    ports["plain"] = servers[2].server_address[1]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join(str(s.server_address[1]) for s in servers) + "\n")
    os.replace(tmp, a.port_file)
    end = time.monotonic() + a.max_seconds
    while time.monotonic() < end and requests_made(a.log) < a.max_requests:
        time.sleep(0.1)
    for s in servers:
        s.shutdown()


if __name__ == "__main__":
    main()
