#!/usr/bin/env python3
"""HTTPS answers for the download test (test code; 127.0.0.1 only, bounded in time and
requests, ends by itself).

Two servers: one with a certificate from the test's own CA (which the test trusts in its
Wine prefix), one with a self-signed certificate nobody trusts. Both answer GET with the
body file. Their ports go into --port-file as "TRUSTED UNTRUSTED".
"""
import argparse
import http.server
import os
import ssl
import threading
import time


def make_server(body, cert, key, counter):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            counter.append(self.path)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    return server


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
    a = p.parse_args()
    with open(a.body, "rb") as f:
        body = f.read()
    requests = []
    servers = [make_server(body, a.cert, a.key, requests), make_server(body, a.other_cert, a.other_key, requests)]
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join(str(s.server_address[1]) for s in servers) + "\n")
    os.replace(tmp, a.port_file)
    end = time.monotonic() + a.max_seconds
    while time.monotonic() < end and len(requests) < a.max_requests:
        time.sleep(0.1)
    for s in servers:
        s.shutdown()


if __name__ == "__main__":
    main()
