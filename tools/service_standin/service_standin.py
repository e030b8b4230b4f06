#!/usr/bin/env python3
"""Local stand-in of the maker's services, for tests and the demo.

Plays the configuration service (/QueryDownloader), the usage service (/QueryUser, /AddUserLog,
/QueryTools, /ReportLog), the exception endpoint (/api/exception/send), the service locator file
the IP-geolocation CSV service and the analytics collector (/collect) on one loopback port. Every request is recorded; tests read the records back and tell each endpoint how
to misbehave.

Usage:
  service_standin.py [--port N] [--settings FILE.json] [--record FILE]
                     [--behaviour PATH=MODE[:DELAY][:COUNT]]...

The first line on standard output is the port number. Control endpoints (not recorded):
  GET    /_control/requests    every recorded request so far, one JSON object per line
  DELETE /_control/requests    forgets the recorded requests
  POST   /_control/behaviour   {"path": "/QueryUser", "mode": "fail", "delay": 0.5, "count": 2,
                                "body": "..."}; mode "normal" restores the normal answer
  POST   /_control/settings    JSON merged into the settings (see DEFAULT_SETTINGS)

Behaviour modes: normal, fail (status 500), empty (status 200, no body), garbage (status 200,
bytes that are neither XML nor CSV and hold no "http" or "success"), body (status 200, the given
body verbatim), html (status 200, an HTML page), notfound (status 404), silent (the connection is
closed without an answer). "delay" (seconds) holds the answer back first, whatever the mode; "slow" is
"normal" with a delay. "count" limits the behaviour to that many requests, after which the
endpoint answers normally again.

Each record carries "overlapping": how many other requests to the same path were being handled
when it arrived (a client that sends one request at a time always shows 0).

To add an endpoint, write a handler (state, request) -> (status, content type, body bytes) and
add it to ENDPOINTS.
"""

import argparse
import copy
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

# Values may contain "{base}", replaced by the stand-in's own base address
# ("http://127.0.0.1:PORT"), so a product can point its downloads at a local server.
DEFAULT_SETTINGS = {
    "product": {
        "Downloader_id": "188",
        "Software_id": "4201",
        "Site_id": "127",
        "Downloader_type": "3",
        "Software_name": "Lumarest Studio",
        "Software_version": "2.4.1.0",
        "Process_name": "LumarestStudio",
        "Install_url": "",
        "Download_url": "https://dl.lumarest.com/studio/LumarestStudio_x64.exe",
        "Extra_download_url": "https://download.lumarest.com/studio/LumarestStudio_x64.exe",
        "Banner_url": "",
        "Licensefile_url": "",
        "Md5": "0123456789abcdef0123456789abcdef",
        "Md5_extra": "",
        "Filesize": "48234496",
        "Cnet_download_url": "",
    },
    # Name of the configuration answer's root element; the client accepts any name.
    "product_root": "Downloader",
    # User id the usage service hands out for installation ids it has not seen; later ids count up.
    "first_user_id": 50001,
    "geolocation": {
        "country": "Germany",
        "country_code": "DE",
        "region": "BE",
        "region_name": "Land Berlin",
        "city": "Berlin",
        "zip": "10115",
        "lat": "52.52",
        "lon": "13.405",
        "timezone": "Europe/Berlin",
        "isp": "Loopback ISP",
        "org": "Loopback Org",
        "as": "AS0 Loopback",
    },
    "tools_reply": "<Tools><Tool id=\"1\" name=\"Lumarest Cleaner\"/></Tools>",
}

GARBAGE = b"\xde\xad\xbe\xef<<not xml, not csv>>\x00\xff"
MODES = ("normal", "fail", "empty", "garbage", "body", "slow", "html", "notfound", "silent")
# The 1x1 transparent GIF the analytics collector answers a hit with.
PIXEL_GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00!\xf9\x04\x01\x00"
             b"\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
HTML_PAGE = b"<!DOCTYPE html><html><head><title>Error</title></head><body>Not a pixel</body></html>\n"


class State:
    """Everything the server remembers; handlers and control requests share it under one lock."""

    def __init__(self, settings, record_path):
        self.lock = threading.Lock()
        self.settings = settings
        self.records = []
        self.record_path = record_path
        self.behaviours = {}  # path -> {"mode", "delay", "count", "body"}
        self.user_ids = {}  # installation id -> user id
        self.in_flight = {}  # path -> requests being handled
        self.base = ""

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.records) + 1
            entry["overlapping"] = self.in_flight.get(entry["path"], 0)
            self.in_flight[entry["path"]] = entry["overlapping"] + 1
            self.records.append(entry)
            if self.record_path:
                with open(self.record_path, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def finish(self, path):
        """Called before the answer is written, so a client's next request never counts this one."""
        with self.lock:
            self.in_flight[path] -= 1

    def take_behaviour(self, path):
        """The behaviour for this request, counting it down when it is limited."""
        with self.lock:
            behaviour = self.behaviours.get(path)
            if behaviour is None:
                return {"mode": "normal", "delay": 0}
            taken = dict(behaviour)
            if behaviour.get("count") is not None:
                behaviour["count"] -= 1
                if behaviour["count"] <= 0:
                    del self.behaviours[path]
            return taken

    def set_behaviour(self, path, mode, delay=0.0, count=None, body=""):
        if mode not in MODES:
            raise ValueError(f"unknown mode {mode!r}; one of {', '.join(MODES)}")
        if mode == "slow":
            mode = "normal"
        with self.lock:
            if mode == "normal" and not delay:
                self.behaviours.pop(path, None)
            else:
                self.behaviours[path] = {
                    "mode": mode,
                    "delay": float(delay),
                    "count": None if count is None else int(count),
                    "body": body,
                }


def merge(target, changes):
    for key, value in changes.items():
        if isinstance(value, dict) and isinstance(target.get(key), dict):
            merge(target[key], value)
        else:
            target[key] = value


def query_downloader(state, request):
    with state.lock:
        product = dict(state.settings["product"])
        root = state.settings["product_root"]
    lines = ['<?xml version="1.0" encoding="utf-8"?>', f"<{root}>"]
    for key, value in product.items():
        value = str(value).replace("{base}", state.base)
        lines.append(f"  <{key}>{escape(value)}</{key}>")
    lines.append(f"</{root}>")
    return 200, "application/xml; charset=utf-8", ("\n".join(lines) + "\n").encode("utf-8")


def query_user(state, request):
    guid = request["params"].get("guid", [""])[0]
    if not guid:
        return 200, "text/plain", b""
    with state.lock:
        if guid not in state.user_ids:
            state.user_ids[guid] = str(state.settings["first_user_id"] + len(state.user_ids))
        return 200, "text/plain", state.user_ids[guid].encode()


def acknowledge(state, request):
    return 200, "text/plain", b"1"


def query_tools(state, request):
    with state.lock:
        reply = state.settings["tools_reply"]
    return 200, "application/xml; charset=utf-8", reply.encode("utf-8")


def exception_report(state, request):
    # The installer only logs the answer; the report itself is in the request record.
    return 200, "application/json", b'{"code":0,"message":"report received"}'


def service_locator(state, request):
    # The locator names the service base; ours is this server, without a line end.
    return 200, "text/plain", state.base.encode()


def collect(state, request):
    # Measurement-protocol hits; the hit itself is in the request record.
    return 200, "image/gif", PIXEL_GIF


def geolocation(state, request):
    with state.lock:
        g = dict(state.settings["geolocation"])
    fields = ["success", g["country"], g["country_code"], g["region"], g["region_name"],
              g["city"], g["zip"], g["lat"], g["lon"], g["timezone"], g["isp"], g["org"],
              g["as"], request["client"]]
    return 200, "text/csv; charset=utf-8", ",".join(fields).encode("utf-8")


ENDPOINTS = {
    "/QueryDownloader": query_downloader,
    "/QueryUser": query_user,
    "/AddUserLog": acknowledge,
    "/QueryTools": query_tools,
    "/ReportLog": acknowledge,
    "/api/exception/send": exception_report,
    "/downloads/service/softwarelog.txt": service_locator,
    "/csv": geolocation,
    "/collect": collect,
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ServiceStandIn/1.0"
    # Headers and body go out in separate writes; without this each answer waits for the
    # client's delayed acknowledgement (about 40 ms).
    disable_nagle_algorithm = True
    state = None  # set by main

    def log_message(self, format, *args):  # keep stderr quiet; records tell the story
        pass

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_PUT(self):
        self.dispatch()

    def do_DELETE(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.read_body()
        if url.path.startswith("/_control/"):
            self.control(url.path, body)
            return
        request = {
            "time": time.time(),
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "params": urllib.parse.parse_qs(url.query, keep_blank_values=True),
            "headers": {name: value for name, value in self.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
            "client": self.client_address[0],
        }
        self.state.record(dict(request))
        handler = ENDPOINTS.get(url.path)
        if handler is None:
            self.state.finish(url.path)
            self.answer(404, "text/plain", b"no such endpoint\n")
            return
        behaviour = self.state.take_behaviour(url.path)
        if behaviour.get("delay"):
            time.sleep(behaviour["delay"])
        self.state.finish(url.path)
        mode = behaviour["mode"]
        try:
            if mode == "silent":
                self.close_connection = True
            elif mode == "html":
                self.answer(200, "text/html; charset=utf-8", HTML_PAGE)
            elif mode == "notfound":
                self.answer(404, "text/plain", b"not found\n")
            elif mode == "fail":
                self.answer(500, "text/plain", b"stand-in told to fail\n")
            elif mode == "empty":
                self.answer(200, "text/plain", b"")
            elif mode == "garbage":
                self.answer(200, "application/octet-stream", GARBAGE)
            elif mode == "body":
                self.answer(200, "text/plain; charset=utf-8", behaviour["body"].encode("utf-8"))
            else:
                self.answer(*handler(self.state, request))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting (a slow answer past its time-out)

    def control(self, path, body):
        try:
            if path == "/_control/requests" and self.command == "GET":
                with self.state.lock:
                    lines = [json.dumps(r, ensure_ascii=False) for r in self.state.records]
                payload = "".join(line + "\n" for line in lines).encode("utf-8")
                self.answer(200, "application/x-ndjson; charset=utf-8", payload)
            elif path == "/_control/requests" and self.command == "DELETE":
                with self.state.lock:
                    self.state.records.clear()
                self.answer(200, "text/plain", b"cleared\n")
            elif path == "/_control/behaviour" and self.command == "POST":
                order = json.loads(body or b"{}")
                self.state.set_behaviour(order["path"], order.get("mode", "normal"),
                                         order.get("delay", 0), order.get("count"),
                                         order.get("body", ""))
                self.answer(200, "text/plain", b"ok\n")
            elif path == "/_control/settings" and self.command == "POST":
                changes = json.loads(body or b"{}")
                with self.state.lock:
                    merge(self.state.settings, changes)
                self.answer(200, "text/plain", b"ok\n")
            else:
                self.answer(404, "text/plain", b"no such control\n")
        except (ValueError, KeyError, TypeError) as error:
            self.answer(400, "text/plain", f"bad control request: {error}\n".encode())


def parse_behaviour(text):
    """PATH=MODE[:DELAY][:COUNT], e.g. /QueryDownloader=fail or /csv=slow:2.5."""
    path, sep, spec = text.partition("=")
    if not sep or not path.startswith("/"):
        raise argparse.ArgumentTypeError(f"expected PATH=MODE[:DELAY][:COUNT], got {text!r}")
    parts = spec.split(":")
    mode = parts[0]
    if mode not in MODES:
        raise argparse.ArgumentTypeError(f"unknown mode {mode!r}; one of {', '.join(MODES)}")
    try:
        delay = float(parts[1]) if len(parts) > 1 and parts[1] else 0.0
        count = int(parts[2]) if len(parts) > 2 and parts[2] else None
    except ValueError:
        raise argparse.ArgumentTypeError(f"bad delay or count in {text!r}")
    return path, mode, delay, count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to bind (loopback)")
    parser.add_argument("--port", type=int, default=0, help="port; 0 picks a free one")
    parser.add_argument("--settings", help="JSON file merged into the default settings")
    parser.add_argument("--record", help="also append every request to this file (JSON lines)")
    parser.add_argument("--behaviour", action="append", default=[], type=parse_behaviour,
                        help="PATH=MODE[:DELAY][:COUNT]; may be repeated")
    args = parser.parse_args()

    settings = copy.deepcopy(DEFAULT_SETTINGS)
    if args.settings:
        with open(args.settings, encoding="utf-8") as f:
            merge(settings, json.load(f))
    state = State(settings, args.record)
    for path, mode, delay, count in args.behaviour:
        state.set_behaviour(path, mode, delay, count)

    Handler.state = state
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    state.base = f"http://{args.host}:{port}"
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
