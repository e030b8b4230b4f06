#!/usr/bin/env python3
"""Tiny HTTP server for the platform layer's HttpGet and HttpPost tests.

Usage: http_server.py [CERT KEY]   (with both, serves HTTPS)

Prints its port on the first line of standard output, then serves:
  /ok        200 with a fixed body
  /headers   200 with the request's headers as the body
  /redirect  302 to /ok
  /missing   404
  /silent    accepts the request and never answers
  /trickle   200 announcing 100 bytes, sends 10, then stalls
  /drip      200 without a length, one byte every 0.2 s for HOLD_SECONDS
  /endless   200 without a length, 64 MiB as fast as it goes
A POST to /echo is answered with "posted:", the body, " type:" and its Content-Type; to /big with
2 MiB; to anything else with 404.
"""
import http.server
import ssl
import sys
import time

HOLD_SECONDS = 30


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/ok":
            self.send_body(200, b"hello from the test server")
        elif self.path == "/headers":
            self.send_body(200, str(self.headers).encode())
        elif self.path == "/redirect":
            self.send_body(302, b"", [("Location", "/ok")])
        elif self.path == "/silent":
            time.sleep(HOLD_SECONDS)
        elif self.path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(HOLD_SECONDS)
        elif self.path in ("/drip", "/endless"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            if self.path == "/drip":
                for _ in range(HOLD_SECONDS * 5):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.2)
            else:
                chunk = b"y" * 65536
                for _ in range(1024):
                    self.wfile.write(chunk)
            self.close_connection = True
        else:
            self.send_body(404, b"not here")


    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/echo":
            self.send_body(200, b"posted:" + body + b" type:" +
                           self.headers.get("Content-Type", "").encode())
        elif self.path == "/big":
            self.send_body(200, b"z" * (2 << 20))
        else:
            self.send_body(404, b"not here")


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
