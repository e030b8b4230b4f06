#!/usr/bin/env python3
"""A download server that misbehaves on purpose, for what nginx will not do.

Usage: fault_server.py FILE

Prints its port on the first line of standard output, then serves the bytes of FILE at
/<mode>/<name>[?faults=N]. HEAD answers with the file's size unless the mode says otherwise.
A ranged GET misbehaves as the mode says for the first N such requests of that mode (all of
them without ?faults), then answers properly. Modes:

  ok            honours ranges
  redirect2     302 to /redirect1/<name> (absolute), which 302s to /ok/<name> (relative)
  loop          302 to itself, forever
  redirect-file 302 to file:// of FILE
  redirect-ftp  302 to ftp://127.0.0.1:1/<name>
  located       200 with the size and a Location header (not a redirect)
  padded        HEAD with 3000 bytes of other headers before the size
  nosize        HEAD without any size header
  huge          HEAD announcing 5 GiB
  sized         HEAD announcing ?size=N bytes
  ignore-range  200 with the whole file, whatever the range
  ignore-range-slow  the same at 256 KiB/s
  drop          206 headers, half of the range, then the connection closes
  stall         206 headers, then nothing
  trickle       206 headers, then 1 KiB every 100 ms
  lie-short     Content-Length one byte short of the range, the range minus its last byte
  lie-long      Content-Length 1000 bytes more than sent; the connection closes
  overflow      the range, then 4096 bytes more than asked for
  overflow-late the range, a pause, then 4096 bytes more (the range ends a chunk)
  wrong-start   206 for the range starting one byte later
  past-end      206 running 10 bytes past the range
  other-total   206 claiming a total one byte longer than the file
  star-total    206 with an unknown total ("*")
  no-range      206 without Content-Range
  short-200     200 with the file minus its last byte
  split-last    the range, its last byte sent apart after a pause

GET /stats answers "<mode> <HEAD count> <GET count>" lines; after GET /mend every ranged GET
is answered properly, whatever its mode; a POST is answered with "posted:" and its body.
"""
import http.server
import os
import sys
import threading
import time
import urllib.parse

HOLD_SECONDS = 30
HUGE_SIZE = 5 * 1024 * 1024 * 1024


class State:
    def __init__(self, content):
        self.content = content
        self.lock = threading.Lock()
        self.faults_served = {}
        self.counts = {}
        self.mended = False

    def count(self, mode, method):
        with self.lock:
            heads, gets = self.counts.get(mode, (0, 0))
            self.counts[mode] = (heads + 1, gets) if method == "HEAD" else (heads, gets + 1)

    def take_fault(self, mode, limit):
        with self.lock:
            served = self.faults_served.get(mode, 0)
            if self.mended or (limit is not None and served >= limit):
                return False
            self.faults_served[mode] = served + 1
            return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, format, *args):
        pass

    def parse(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/", 1)
        query = urllib.parse.parse_qs(url.query)
        faults = int(query["faults"][0]) if "faults" in query else None
        self.size = int(query["size"][0]) if "size" in query else None
        return parts[0], (parts[1] if len(parts) > 1 else ""), faults

    def send_plain(self, status, headers=(), body=b""):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, mode, name):
        if mode == "redirect-file":
            self.send_plain(302, [("Location", "file://" + self.state.path)])
        elif mode == "redirect-ftp":
            self.send_plain(302, [("Location", "ftp://127.0.0.1:1/" + name)])
        elif mode == "redirect2":
            host = "http://127.0.0.1:%d" % self.server.server_address[1]
            self.send_plain(302, [("Location", "%s/redirect1/%s" % (host, name))])
        elif mode == "redirect1":
            self.send_plain(302, [("Location", "/ok/" + name)])
        else:
            self.send_plain(302, [("Location", "/loop/" + name)])

    def do_HEAD(self):
        mode, name, _ = self.parse()
        self.state.count(mode, "HEAD")
        if mode in REDIRECTS:
            self.redirect(mode, name)
        elif mode == "nosize":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
        else:
            size = HUGE_SIZE if mode == "huge" else len(self.state.content)
            if mode == "sized":
                size = self.size
            self.send_response(200)
            if mode == "located":
                self.send_header("Location", "/loop/" + name)
            if mode == "padded":
                for i in range(30):
                    self.send_header("X-Padding-%d" % i, "p" * 90)
            self.send_header("Content-Length", str(size))
            self.send_header("Accept-Ranges", "bytes")
            self.end_headers()

    def do_GET(self):
        mode, name, faults = self.parse()
        if mode == "stats":
            with self.state.lock:
                lines = ["%s %d %d" % (m, h, g) for m, (h, g) in sorted(self.state.counts.items())]
            return self.send_plain(200, body=("\n".join(lines) + "\n").encode())
        if mode == "mend":
            with self.state.lock:
                self.state.mended = True
            return self.send_plain(200, body=b"mended\n")
        self.state.count(mode, "GET")
        if mode in REDIRECTS:
            return self.redirect(mode, name)
        content = self.state.content
        requested = self.headers.get("Range", "")
        if not requested.startswith("bytes="):
            return self.send_plain(200, body=content)
        first_text, _, last_text = requested[len("bytes="):].partition("-")
        first = int(first_text)
        last = min(int(last_text), len(content) - 1) if last_text else len(content) - 1
        if first >= len(content):
            return self.send_plain(416, [("Content-Range", "bytes */%d" % len(content))])
        body = content[first:last + 1]
        content_range = ("Content-Range", "bytes %d-%d/%d" % (first, last, len(content)))
        handler = getattr(self, "fault_" + mode.replace("-", "_"), None)
        if handler is None or not self.state.take_fault(mode, faults):
            return self.send_plain(206, [content_range], body)
        handler(body, content_range, first, last)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.send_plain(200, body=b"posted:" + body)

    def send_head_only(self, status, headers, length):
        self.send_response(status)
        for header in headers:
            self.send_header(*header)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def fault_ignore_range(self, body, content_range, first, last):
        self.send_plain(200, body=self.state.content)

    def fault_ignore_range_slow(self, body, content_range, first, last):
        content = self.state.content
        self.send_head_only(200, [], len(content))
        try:
            for offset in range(0, len(content), 65536):
                self.wfile.write(content[offset:offset + 65536])
                self.wfile.flush()
                time.sleep(0.25)
        except OSError:
            pass

    def fault_drop(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body))
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.close_connection = True

    def fault_stall(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body))
        time.sleep(HOLD_SECONDS)
        self.close_connection = True

    def fault_trickle(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body))
        deadline = time.monotonic() + HOLD_SECONDS
        try:
            for offset in range(0, len(body), 1024):
                if time.monotonic() > deadline:
                    break
                self.wfile.write(body[offset:offset + 1024])
                self.wfile.flush()
                time.sleep(0.1)
        except OSError:
            pass
        self.close_connection = True

    def fault_lie_short(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body) - 1)
        self.wfile.write(body[:-1])

    def fault_lie_long(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body) + 1000)
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def fault_split_last(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body))
        self.wfile.write(body[:-1])
        self.wfile.flush()
        time.sleep(0.3)
        self.wfile.write(body[-1:])

    def fault_overflow(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body) + 4096)
        self.wfile.write(body + b"\xee" * 4096)


    def fault_overflow_late(self, body, content_range, first, last):
        self.send_head_only(206, [content_range], len(body) + 4096)
        self.wfile.write(body)
        self.wfile.flush()
        time.sleep(0.2)
        self.wfile.write(b"\xee" * 4096)

    def fault_wrong_start(self, body, content_range, first, last):
        total = len(self.state.content)
        self.send_plain(206, [("Content-Range", "bytes %d-%d/%d" % (first + 1, last, total))],
                        body[1:])

    def fault_past_end(self, body, content_range, first, last):
        total = len(self.state.content)
        end = min(last + 10, total - 1)
        self.send_plain(206, [("Content-Range", "bytes %d-%d/%d" % (first, end, total))],
                        self.state.content[first:end + 1])

    def fault_other_total(self, body, content_range, first, last):
        total = len(self.state.content) + 1
        self.send_plain(206, [("Content-Range", "bytes %d-%d/%d" % (first, last, total))], body)

    def fault_star_total(self, body, content_range, first, last):
        self.send_plain(206, [("Content-Range", "bytes %d-%d/*" % (first, last))], body)

    def fault_no_range(self, body, content_range, first, last):
        self.send_plain(206, [], body)

    def fault_short_200(self, body, content_range, first, last):
        self.send_plain(200, body=self.state.content[:-1])


class QuietServer(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients cutting transfers short is what the tests do


REDIRECTS = ("redirect2", "redirect1", "loop", "redirect-file", "redirect-ftp")


def main():
    with open(sys.argv[1], "rb") as source:
        Handler.state = State(source.read())
    Handler.state.path = os.path.abspath(sys.argv[1])
    server = QuietServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
