#!/usr/bin/env python3
"""Download benchmark: lumarest-fetch against aria2c and curl, side by side in one run.

Scenarios (each file is fetched by every tool, the output checked against the source's MD5):
  loopback        nginx on 127.0.0.1, a 512 MiB file over HTTP
  shaped-http     two network namespaces joined by a veth pair, 200 Mbit/s (tc tbf) each way,
                  40 ms round trip added by bench/delay_relay in front of nginx; 256 MiB over HTTP
  shaped-https    the same over HTTPS (a CA and server certificate made for the run)
  loss0.5-http    the shaped link losing 0.5 % of the packets the server side sends onto it, at
  loss1-http      random (nftables: numgen random mod 1000 < N drop, in the server's namespace);
  loss2-http      likewise 1 % and 2 %
  loss0.5-https, loss1-https, loss2-https   the same over HTTPS
  fast-http       the link at 1 Gbit/s (--fast-rate-mbit), 40 ms round trip
  cuts-http       the shaped link, the relay resetting a connection each time --cut-every-mib MiB
                  have moved across all connections
  cuts-https      the same over HTTPS
  capped-http     the shaped link, nginx sending each request at most --cap-mbyte MB/s
  capped-https    (limit_rate), as download servers that cap each connection do; --capped-mib
  cubic-loss1-http   the server side on CUBIC (the relay's connections towards the client, in
  cubic-loss1-https  the server's namespace) at --cubic-rtt-ms round trip, losing 1 %; --cubic-mib
  mirrors-https   two addresses of the same file on the shaped link, one sending each request at
                  --cap-mbyte MB/s and one at --slow-mirror-kbyte kB/s; lumarest-fetch and aria2c
                  get both addresses, curl the first; --mirrors-mib
  idle            nginx on loopback sending 1 byte per second: CPU time while a download waits,
                  each tool stopped after --idle-seconds (start-up included)
  proxy-http      the loopback file through squid on loopback asking for Basic credentials,
                  every tool given the same proxy (--proxy, --all-proxy, -x)

Tools: lumarest-fetch with shared connections (the default) and with a fresh connection per
range, `aria2c -x10 -s10 -k1M --file-allocation=none`, and `curl` (one stream).
Installs nftables and aria2 when they are missing (apt-get), and linux-perf for --profile.

With --profile, each tool runs once more per scenario under `perf record` after the measured
runs, and the top entries of its profile (shared object and symbol, in percent of its samples)
are printed and written beside the tables.

Reported per tool: wall time, CPU time (user + sys), peak memory (max RSS), requests made (lines
in nginx's access log), throughput, and the first three and requests as ratios against aria2c.
Each figure is the median of --runs runs. Needs root (namespaces, tc, nft); run from the
repository after building (cmake --build build):

  sudo bench/download_bench.py [--build-dir build] [--runs 3] [--scenarios loopback,shaped-http]
                               [--markdown results.md] [--profile]

The tables it prints (and writes with --markdown) are ready to paste into docs/performance.md,
headed by the machine's load average before and after the run and followed by the goals each
scenario met: lumarest-fetch's wall time at most the best of aria2c and curl, its CPU time at
most aria2c's, at least 90 % of the link where the link is the limit, and at least 8 times
curl's speed on the capped server.
"""

import argparse
import hashlib
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SERVER_NS = "lrbench-srv"
CLIENT_NS = "lrbench-cli"
SERVER_ADDRESS = "10.231.77.2"
CLIENT_ADDRESS = "10.231.77.1"
NGINX_HTTP_PORT = 8080
NGINX_HTTPS_PORT = 8443
RELAY_PORT = 9000
MIB = 1024 * 1024


class Scenario:
    def __init__(self, shaped=True, tls=False, loss_permille=0, cuts=False, fast=False,
                 idle=False, capped=False, cubic=False, mirrors=False):
        self.shaped, self.tls, self.loss_permille = shaped, tls, loss_permille
        self.cuts, self.fast, self.idle = cuts, fast, idle
        self.capped, self.cubic, self.mirrors = capped, cubic, mirrors

    @property
    def kind(self):
        """Which source file it fetches; each kind has a size of its own (--*-mib)."""
        if not self.shaped or self.fast:
            return "loopback"
        for kind in ("capped", "cubic", "mirrors"):
            if getattr(self, kind):
                return kind
        return "shaped"

    @property
    def link_bound(self):
        """Whether the link, not a server's cap or the loss, sets the pace (with the right tool)."""
        return self.shaped and not (self.capped or self.cubic or self.loss_permille)


SCENARIOS = {
    "loopback": Scenario(shaped=False),
    "shaped-http": Scenario(),
    "shaped-https": Scenario(tls=True),
    **{f"loss{label}-{scheme}": Scenario(tls=scheme == "https", loss_permille=permille)
       for scheme in ("http", "https") for label, permille in (("0.5", 5), ("1", 10), ("2", 20))},
    "fast-http": Scenario(fast=True),
    "cuts-http": Scenario(cuts=True),
    "cuts-https": Scenario(tls=True, cuts=True),
    "capped-http": Scenario(capped=True),
    "capped-https": Scenario(tls=True, capped=True),
    "cubic-loss1-http": Scenario(cubic=True, loss_permille=10),
    "cubic-loss1-https": Scenario(tls=True, cubic=True, loss_permille=10),
    "mirrors-https": Scenario(tls=True, mirrors=True),
    "idle": Scenario(shaped=False, idle=True),
}


def run(command, check=True, **kwargs):
    return subprocess.run(command, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, **kwargs)


def fail(message):
    sys.exit(f"download_bench: {message}")


def make_file(path, size):
    """Random content, so no layer can compress or deduplicate it."""
    with open(path, "wb") as out, open("/dev/urandom", "rb") as source:
        left = size
        while left:
            piece = source.read(min(left, 8 * MIB))
            out.write(piece)
            left -= len(piece)


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while piece := f.read(8 * MIB):
            digest.update(piece)
    return digest.hexdigest()


def make_certificates(folder):
    """A throw-away CA and a server certificate for the addresses the clients use."""
    ca_key, ca = f"{folder}/ca.key", f"{folder}/ca.pem"
    key, request, cert = f"{folder}/server.key", f"{folder}/server.csr", f"{folder}/server.pem"
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout",
         ca_key, "-out", ca, "-subj", "/CN=lumarest bench CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
         "-subj", "/CN=lumarest bench server"])
    extensions = f"{folder}/server.ext"
    with open(extensions, "w") as f:
        f.write(f"subjectAltName=IP:127.0.0.1,IP:{SERVER_ADDRESS}\n")
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-days", "2", "-out", cert, "-extfile", extensions])
    return ca, cert, key


class Nginx:
    """nginx serving the data folder over HTTP and HTTPS, started in a namespace or not."""

    def __init__(self, folder, data, cert, key, cap_mbyte, slow_mirror_kbyte, netns=None):
        self.folder = folder
        self.access_log = f"{folder}/access.log"
        conf = f"{folder}/nginx.conf"
        with open(conf, "w") as f:
            f.write(f"""
user root root;
worker_processes 2;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log {self.access_log};
  client_body_temp_path {folder}/client_body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{NGINX_HTTP_PORT};
    listen 127.0.0.1:{NGINX_HTTPS_PORT} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {data};
    location /idle/ {{ alias {data}/; limit_rate 1; }}
    location /capped/ {{ alias {data}/; limit_rate {cap_mbyte}m; }}
    location /slow-mirror/ {{ alias {data}/; limit_rate {slow_mirror_kbyte}k; }}
  }}
}}
""")
        prefix = ["ip", "netns", "exec", netns] if netns else []
        self.process = subprocess.Popen(prefix + ["nginx", "-p", folder, "-c", conf],
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"{folder}/nginx.pid"):
            if time.monotonic() > deadline or self.process.poll() is not None:
                fail(f"nginx did not start; see {folder}/error.log")
            time.sleep(0.05)

    def request_count(self):
        with open(self.access_log, "rb") as f:
            return sum(1 for _ in f)

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class ShapedLink:
    """Client and server namespaces joined by a veth pair, rate-limited both ways."""

    def __init__(self, rate_mbit):
        self.teardown()
        self.rate_mbit = rate_mbit
        run(["ip", "netns", "add", SERVER_NS])
        run(["ip", "netns", "add", CLIENT_NS])
        run(["ip", "link", "add", "lrb-cli", "type", "veth", "peer", "name", "lrb-srv"])
        for device, ns, address in (("lrb-cli", CLIENT_NS, CLIENT_ADDRESS),
                                    ("lrb-srv", SERVER_NS, SERVER_ADDRESS)):
            run(["ip", "link", "set", device, "netns", ns])
            run(["ip", "-n", ns, "addr", "add", f"{address}/24", "dev", device])
            run(["ip", "-n", ns, "link", "set", device, "up"])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])
            run(["tc", "-n", ns, "qdisc", "add", "dev", device, "root"] + self.tbf(rate_mbit))

    @staticmethod
    def tbf(rate_mbit):
        # The burst must hold a whole segmentation-offload packet (64 KiB), and at 1 Gbit/s what
        # a timer tick lets through.
        burst = "128kb" if rate_mbit <= 200 else "512kb"
        return ["tbf", "rate", f"{rate_mbit}mbit", "burst", burst, "latency", "50ms"]

    def set_rate(self, rate_mbit):
        if rate_mbit == self.rate_mbit:
            return
        for device, ns in (("lrb-cli", CLIENT_NS), ("lrb-srv", SERVER_NS)):
            run(["tc", "-n", ns, "qdisc", "replace", "dev", device, "root"] + self.tbf(rate_mbit))
        self.rate_mbit = rate_mbit

    @staticmethod
    def set_loss(permille):
        """Random drops of what the server side sends onto the link (not its loopback)."""
        run(["ip", "netns", "exec", SERVER_NS, "nft", "delete", "table", "inet", "loss"],
            check=False)
        if not permille:
            return
        nft = ["ip", "netns", "exec", SERVER_NS, "nft"]
        run(nft + ["add", "table", "inet", "loss"])
        run(nft + ["add", "chain", "inet", "loss", "out",
                   "{ type filter hook output priority 0 ; }"])
        run(nft + ["add", "rule", "inet", "loss", "out", "oifname", "lrb-srv", "numgen",
                   "random", "mod", "1000", "<", str(permille), "drop"])

    @staticmethod
    def teardown():
        for ns in (SERVER_NS, CLIENT_NS):
            run(["ip", "netns", "del", ns], check=False)


class Relay:
    def __init__(self, binary, rtt_ms, cut_every_mib, congestion=None):
        self.rtt_ms = rtt_ms
        command = ["ip", "netns", "exec", SERVER_NS, binary, "--listen",
                   f"{SERVER_ADDRESS}:{RELAY_PORT}", "--rtt-ms", str(rtt_ms)]
        if congestion:
            command += ["--congestion", congestion]
        self.http = command + ["--upstream", f"127.0.0.1:{NGINX_HTTP_PORT}"]
        self.https = command + ["--upstream", f"127.0.0.1:{NGINX_HTTPS_PORT}"]
        if cut_every_mib:
            self.http += ["--cut-every-bytes", str(cut_every_mib * MIB)]
            self.https += ["--cut-every-bytes", str(cut_every_mib * MIB)]
        self.process = None

    def start(self, tls):
        """A fresh relay per run, so every tool meets the same cut pattern."""
        self.process = subprocess.Popen(self.https if tls else self.http,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        if not self.process.stdout.readline().strip():
            fail("delay_relay did not start: " + self.process.stderr.read())

    def stop(self):
        """Number of connections the relay cut."""
        self.process.terminate()
        _, errors = self.process.communicate()
        return errors.count("cut connection")


def tools(build_dir, ca):
    """Each takes the addresses of the file (mirrors after the first) and the output path."""
    fetch = os.path.join(build_dir, "tools", "downloader", "lumarest-fetch")
    return {
        "lumarest-fetch": lambda urls, out: [fetch, *urls, out, "--workers", "10"],
        "lumarest-fetch fresh": lambda urls, out: [fetch, *urls, out, "--workers", "10",
                                                   "--fresh-connections"],
        "aria2c": lambda urls, out: ["aria2c", "-x10", "-s10", "-k1M", "--file-allocation=none",
                                     "--allow-overwrite=true", "--auto-file-renaming=false",
                                     "--console-log-level=warn", "--summary-interval=0",
                                     "--ca-certificate", ca, "-d", os.path.dirname(out), "-o",
                                     os.path.basename(out), *urls],
        "curl": lambda urls, out: ["curl", "-sS", "--cacert", ca, "-o", out, urls[0]],
    }


def measure(measured_run, command, netns, log, environment, limit_seconds=0):
    prefix = [measured_run] + (["--netns", netns] if netns else []) + ["--log", log, "--"]
    if limit_seconds:
        prefix += ["timeout", "-s", "TERM", str(limit_seconds)]
    result = run(prefix + command, env=environment)
    wall, user, system, rss_kib, code = result.stdout.split()
    return {"wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss_kib) / 1024,
            "code": int(code)}


def profile(measured_run, command, netns, log, environment, perf_data, entries=12):
    """A flat perf profile of the tool's own processes (not the launcher): the share of each
    shared object, then the top symbols. Symbols of a library without its symbol table are
    spread over many addresses, so the per-object shares are the ones to compare."""
    prefix = [measured_run] + (["--netns", netns] if netns else []) + ["--log", log, "--"]
    run(["perf", "record", "-q", "-F", "1999", "-o", perf_data, "--"] + prefix + command,
        env=environment)
    comm = os.path.basename(command[0])[:15]

    def report(sort):
        """Rows (percent of the tool's own samples, object, symbol) and the tool's samples."""
        text = run(["perf", "report", "-i", perf_data, "--stdio", "-n", "--sort",
                    "comm," + sort], check=False).stdout
        rows = []
        for line in text.splitlines():
            fields = line.split(None, 4 if sort == "dso,sym" else 3)
            if len(fields) < 4 or not fields[0].endswith("%") or fields[2] != comm:
                continue
            symbol = fields[4].split("] ", 1)[-1].strip() if len(fields) > 4 else ""
            rows.append((int(fields[1]), fields[3].strip(), symbol))
        total = sum(count for count, _, _ in rows)
        rows.sort(key=lambda row: -row[0])
        shares = [(f"{100 * count / total:.1f}%", dso, symbol)
                  for count, dso, symbol in rows[:entries] if 200 * count >= total]
        return total, shares

    samples, objects = report("dso")
    _, symbols = report("dso,sym")
    return samples, objects, symbols


def format_profile(name, profiles):
    lines = [f"#### profile: {name}", ""]
    for tool, (samples, objects, symbols) in profiles.items():
        lines += [f"{tool}, {samples} samples at 1999 Hz; by object: " +
                  ", ".join(f"{dso} {percent}" for percent, dso, _ in objects[:8]) + ".", "",
                  "| share | object | symbol |", "|---:|---|---|"]
        lines += [f"| {percent} | {dso} | {symbol if len(symbol) <= 70 else symbol[:67] + '...'} |"
                  for percent, dso, symbol in symbols]
        lines.append("")
    return "\n".join(lines)


def clean_outputs(out):
    for leftover in (out, out + ".xml", out + ".aria2"):
        if os.path.exists(leftover):
            os.remove(leftover)


def print_sample(name, tool, attempt, sample):
    print(f"{name:13} {tool:22} run {attempt + 1}: "
          f"{'ok' if sample['ok'] else 'FAILED (exit %d)' % sample['code']} "
          f"{sample['wall']:.2f}s cpu {sample['cpu']:.2f}s "
          f"rss {sample['rss']:.1f}MiB req {sample['requests']}", flush=True)


def median_run(samples):
    ok = [s for s in samples if s["ok"]]
    if not ok:
        return {"ok": False, "code": samples[-1]["code"]}
    return {key: statistics.median(s[key] for s in ok) for key in
            ("wall", "cpu", "rss", "requests", "cuts")} | {"ok": True,
                                                           "failures": len(samples) - len(ok)}


def goals(scenario, size, results, rate_mbit):
    """The goals lumarest-fetch met in this scenario, as ratios of one run."""
    fetch, aria2c, curl = (results.get(t, {}) for t in ("lumarest-fetch", "aria2c", "curl"))
    if not fetch.get("ok"):
        return ["lumarest-fetch failed"]
    met = []
    peers = [r["wall"] for r in (aria2c, curl) if r.get("ok")]
    if peers:
        best = min(peers)
        met.append(f"wall ≤ best peer: {'yes' if fetch['wall'] <= best else 'no'} "
                   f"({fetch['wall'] / best:.2f})")
    if aria2c.get("ok"):
        met.append(f"CPU ≤ aria2c: {'yes' if fetch['cpu'] <= aria2c['cpu'] else 'no'} "
                   f"({fetch['cpu'] / aria2c['cpu']:.2f})")
    if scenario.link_bound and rate_mbit:
        share = size * 8 / fetch["wall"] / 1e6 / rate_mbit
        met.append(f"≥ 90 % of the link: {'yes' if share >= 0.9 else 'no'} ({100 * share:.0f} %)")
    if scenario.capped and curl.get("ok"):
        times = curl["wall"] / fetch["wall"]
        met.append(f"≥ 8 × curl: {'yes' if times >= 8 else 'no'} ({times:.1f} ×)")
    return met


def format_table(name, size, results, rate_mbit):
    reference = results.get("aria2c", {})
    lines = [f"### {name} ({size // MIB} MiB)", "",
             "| tool | wall s | CPU s | peak MiB | requests | Mbit/s | wall ÷ aria2c | "
             "CPU ÷ aria2c | memory ÷ aria2c | requests ÷ aria2c |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for tool, r in results.items():
        if not r["ok"]:
            lines.append(f"| {tool} | failed (exit {r['code']}) | | | | | | | | |")
            continue
        ratios = []
        for key in ("wall", "cpu", "rss", "requests"):
            base = reference.get(key) if reference.get("ok") else None
            ratios.append(f"{r[key] / base:.2f}" if base else "–")
        mbit = size * 8 / r["wall"] / 1e6
        note = f" ({r['failures']} failed runs)" if r["failures"] else ""
        lines.append(f"| {tool}{note} | {r['wall']:.2f} | {r['cpu']:.2f} | {r['rss']:.1f} | "
                     f"{r['requests']:.0f} | {mbit:.0f} | " + " | ".join(ratios) + " |")
    cuts = {tool: r.get("cuts", 0) for tool, r in results.items() if r["ok"] and r.get("cuts")}
    if cuts:
        lines += ["", "Connections cut by the relay (median): " +
                  ", ".join(f"{tool} {count:.0f}" for tool, count in cuts.items())]
    if rate_mbit:
        lines += ["", f"Link limit: {rate_mbit} Mbit/s."]
    return "\n".join(lines) + "\n"


def format_idle_table(results, seconds):
    lines = [f"### idle (1 byte per second, each tool stopped after {seconds} s)", "",
             "| tool | CPU s | CPU % of one core | peak MiB |",
             "|---|---:|---:|---:|"]
    for tool, r in results.items():
        if not r["ok"]:
            lines.append(f"| {tool} | failed (exit {r['code']}) | | |")
            continue
        lines.append(f"| {tool} | {r['cpu']:.3f} | {100 * r['cpu'] / r['wall']:.2f} | "
                     f"{r['rss']:.1f} |")
    return "\n".join(lines) + "\n"


def load_average():
    return ", ".join(f"{value:.2f}" for value in os.getloadavg())


def ensure_installed(commands):
    """Installs the Debian packages of the commands that are missing."""
    packages = {"nft": "nftables", "aria2c": "aria2", "perf": "linux-perf"}
    missing = [packages[c] for c in commands if c in packages and not shutil.which(c)]
    if missing:
        run(["apt-get", "install", "-y", "--no-install-recommends"] + missing,
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


PROXY_SCENARIO = "proxy-http"


def proxy_case(args, work, data, nginx, measured_run, fetch, environment):
    """A file of --loopback-mib through squid (Basic authentication, nothing cached) from nginx on
    loopback, each tool given the same proxy address: wall time, CPU, memory and the requests
    squid answered, side by side."""
    folder = f"{work}/squid"
    os.makedirs(folder)
    # squid, started as root, works as nobody: its folder must be theirs to reach and write.
    os.chmod(work, 0o711)
    os.chmod(folder, 0o777)
    passwords = f"{folder}/passwd"
    hashed = run(["openssl", "passwd", "-apr1", "bench"]).stdout.strip()
    with open(passwords, "w") as f:
        f.write(f"bench:{hashed}\n")
    os.chmod(passwords, 0o644)
    squid_port = 3128 + 7
    with open(f"{folder}/squid.conf", "w") as f:
        f.write(f"""http_port 127.0.0.1:{squid_port}
pid_filename {folder}/squid.pid
cache_log {folder}/cache.log
access_log stdio:{folder}/access.log
cache_effective_user nobody
coredump_dir {folder}
cache deny all
pinger_enable off
shutdown_lifetime 0 seconds
visible_hostname bench
auth_param basic program /usr/lib/squid/basic_ncsa_auth {passwords}
acl authenticated proxy_auth REQUIRED
http_access allow authenticated
http_access deny all
""")
    squid = subprocess.Popen(["squid", "-N", "-f", f"{folder}/squid.conf"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    size = args.loopback_mib * MIB
    make_file(f"{data}/proxy.bin", size)
    digest = md5_of(f"{data}/proxy.bin")
    proxy = f"http://bench:bench@127.0.0.1:{squid_port}"
    url = f"http://127.0.0.1:{NGINX_HTTP_PORT}/proxy.bin"
    commands = {
        "lumarest-fetch": lambda out: [fetch, url, out, "--workers", "10", "--proxy", proxy],
        "aria2c": lambda out: ["aria2c", "-x10", "-s10", "-k1M", "--file-allocation=none",
                               "--allow-overwrite=true", "--auto-file-renaming=false",
                               "--console-log-level=warn", "--summary-interval=0",
                               "--all-proxy", proxy, "-d", os.path.dirname(out), "-o",
                               os.path.basename(out), url],
        "curl": lambda out: ["curl", "-sS", "-x", proxy, "--proxy-anyauth", "-o", out, url],
    }
    requests = lambda: sum(1 for _ in open(f"{folder}/access.log")) \
        if os.path.exists(f"{folder}/access.log") else 0
    results = {}
    try:
        for _ in range(100):  # squid answers within a few seconds
            if run(["curl", "-s", "-o", "/dev/null", "-x", proxy, url + "?ready"],
                   check=False).returncode == 0:
                break
            time.sleep(0.1)
        for tool, command in commands.items():
            samples = []
            for attempt in range(args.runs):
                out = f"{work}/out/proxy.bin"
                clean_outputs(out)
                before = requests()
                sample = measure(measured_run, command(out), None,
                                 f"{work}/proxy-{tool}-{attempt}.log", environment)
                time.sleep(0.3)  # let squid finish its log lines
                sample["requests"] = requests() - before
                sample["cuts"] = 0
                sample["ok"] = sample["code"] == 0 and os.path.exists(out) and \
                    md5_of(out) == digest
                samples.append(sample)
                print_sample(PROXY_SCENARIO, tool, attempt, sample)
                clean_outputs(out)
            results[tool] = median_run(samples)
    finally:
        squid.terminate()
        squid.wait()
    return format_table(PROXY_SCENARIO, size, results, 0) + \
        "\nThrough squid on loopback, Basic authentication; requests are squid's log lines.\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scenarios", default=",".join(list(SCENARIOS) + [PROXY_SCENARIO]))
    parser.add_argument("--tools", help="comma-separated subset of the tools")
    parser.add_argument("--loopback-mib", type=int, default=512)
    parser.add_argument("--shaped-mib", type=int, default=256)
    parser.add_argument("--rate-mbit", type=int, default=200)
    parser.add_argument("--fast-rate-mbit", type=int, default=1000)
    parser.add_argument("--rtt-ms", type=int, default=40)
    parser.add_argument("--cut-every-mib", type=int, default=32)
    parser.add_argument("--idle-seconds", type=int, default=9)
    parser.add_argument("--capped-mib", type=int, default=64)
    parser.add_argument("--cap-mbyte", type=int, default=2,
                        help="per-request rate of the capped server and the fast mirror, MB/s")
    parser.add_argument("--cubic-mib", type=int, default=32)
    parser.add_argument("--cubic-rtt-ms", type=int, default=100)
    parser.add_argument("--mirrors-mib", type=int, default=128)
    parser.add_argument("--slow-mirror-kbyte", type=int, default=256,
                        help="per-request rate of the slow mirror, kB/s")
    parser.add_argument("--markdown", help="also write the tables to this file")
    parser.add_argument("--profile", action="store_true",
                        help="also profile each tool once per scenario with perf record")
    parser.add_argument("--profile-dir", help="keep the perf data files in this folder")
    parser.add_argument("--baseline", help="another lumarest-fetch binary to measure beside the "
                                           "build's, as \"lumarest-fetch baseline\"")
    args = parser.parse_args()

    if os.geteuid() != 0:
        fail("needs root (network namespaces, tc, nft, nginx as root)")
    ensure_installed(["nft", "aria2c"] + (["perf"] if args.profile else []))
    for command in ("nginx", "aria2c", "curl", "ip", "tc", "nft", "openssl", "timeout") + \
            (("perf",) if args.profile else ()):
        if not shutil.which(command):
            fail(f"{command} is missing (scripts/install-deps.sh installs it)")
    build_dir = os.path.abspath(args.build_dir)
    relay_binary = os.path.join(build_dir, "bench", "delay_relay")
    measured_run = os.path.join(build_dir, "bench", "measured_run")
    for helper in (relay_binary, measured_run):
        if not os.access(helper, os.X_OK):
            fail(f"{helper} not found; build first (cmake --build {args.build_dir})")
    scenarios = [s for s in args.scenarios.split(",") if s]
    for s in scenarios:
        if s not in SCENARIOS and s != PROXY_SCENARIO:
            fail(f"unknown scenario {s}; one of {', '.join(SCENARIOS)}, {PROXY_SCENARIO}")
    if PROXY_SCENARIO in scenarios and not shutil.which("squid"):
        fail("squid is missing (scripts/install-deps.sh installs it)")

    work = tempfile.mkdtemp(prefix="lumarest-bench-")
    data, out_dir = f"{work}/data", f"{work}/out"
    os.makedirs(data)
    os.makedirs(out_dir)
    ca, cert, key = make_certificates(work)
    all_tools = tools(build_dir, ca)
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        all_tools["lumarest-fetch baseline"] = lambda urls, out: [baseline, *urls, out,
                                                                   "--workers", "10"]
    if args.profile_dir:
        os.makedirs(args.profile_dir, exist_ok=True)
    chosen = args.tools.split(",") if args.tools else list(all_tools)
    for tool in chosen:
        if tool not in all_tools:
            fail(f"unknown tool {tool}; one of {', '.join(all_tools)}")
        program = all_tools[tool](["url"], "out")[0]
        if not shutil.which(program):
            fail(f"{program} not found; build first (cmake --build {args.build_dir})")
    sizes = {"loopback": args.loopback_mib * MIB, "shaped": args.shaped_mib * MIB,
             "capped": args.capped_mib * MIB, "cubic": args.cubic_mib * MIB,
             "mirrors": args.mirrors_mib * MIB}
    digests = {}
    for kind, size in sizes.items():
        if any(s in SCENARIOS and SCENARIOS[s].kind == kind for s in scenarios):
            make_file(f"{data}/{kind}.bin", size)
            digests[kind] = md5_of(f"{data}/{kind}.bin")

    environment = dict(os.environ, SSL_CERT_FILE=ca)
    started_load = load_average()
    report, summary = [], []
    link = nginx_local = nginx_shaped = None
    try:
        for name in scenarios:
            if name == PROXY_SCENARIO:
                if not nginx_local:
                    os.makedirs(f"{work}/nginx-local")
                    nginx_local = Nginx(f"{work}/nginx-local", data, cert, key)
                fetch = os.path.join(build_dir, "tools", "downloader", "lumarest-fetch")
                table = proxy_case(args, work, data, nginx_local, measured_run, fetch, environment)
                print("\n" + table, flush=True)
                report.append(table)
                continue
            scenario = SCENARIOS[name]
            kind = scenario.kind
            scheme = "https" if scenario.tls else "http"
            relay = None
            rate = 0
            if scenario.shaped:
                rate = args.fast_rate_mbit if scenario.fast else args.rate_mbit
                if not link:
                    link = ShapedLink(rate)
                    os.makedirs(f"{work}/nginx-shaped")
                    nginx_shaped = Nginx(f"{work}/nginx-shaped", data, cert, key, args.cap_mbyte,
                                         args.slow_mirror_kbyte, SERVER_NS)
                link.set_rate(rate)
                link.set_loss(scenario.loss_permille)
                nginx, netns = nginx_shaped, CLIENT_NS
                relay = Relay(relay_binary, args.cubic_rtt_ms if scenario.cubic else args.rtt_ms,
                              args.cut_every_mib if scenario.cuts else 0,
                              "cubic" if scenario.cubic else None)
                base = f"{scheme}://{SERVER_ADDRESS}:{RELAY_PORT}"
                if scenario.mirrors:
                    urls = [f"{base}/capped/{kind}.bin", f"{base}/slow-mirror/{kind}.bin"]
                else:
                    urls = [f"{base}/{'capped/' if scenario.capped else ''}{kind}.bin"]
            else:
                if not nginx_local:
                    os.makedirs(f"{work}/nginx-local")
                    nginx_local = Nginx(f"{work}/nginx-local", data, cert, key, args.cap_mbyte,
                                        args.slow_mirror_kbyte)
                nginx, netns = nginx_local, None
                port = NGINX_HTTPS_PORT if scenario.tls else NGINX_HTTP_PORT
                folder = "idle/" if scenario.idle else ""
                urls = [f"{scheme}://127.0.0.1:{port}/{folder}{kind}.bin"]
            limit = args.idle_seconds if scenario.idle else 0
            results = {}
            for tool in chosen:
                samples = []
                for attempt in range(args.runs):
                    out = f"{out_dir}/{kind}.bin"
                    clean_outputs(out)
                    if relay:
                        relay.start(scenario.tls)
                    before = nginx.request_count()
                    log = f"{work}/{name}-{tool.replace(' ', '_')}-{attempt}.log"
                    sample = measure(measured_run, all_tools[tool](urls, out), netns, log,
                                     environment, limit)
                    time.sleep(0.3)  # let nginx finish its log lines
                    sample["requests"] = nginx.request_count() - before
                    sample["cuts"] = relay.stop() if relay else 0
                    if scenario.idle:
                        sample["ok"] = sample["code"] == 124  # still waiting when stopped
                    else:
                        sample["ok"] = sample["code"] == 0 and os.path.exists(out) and \
                            md5_of(out) == digests[kind]
                    samples.append(sample)
                    print_sample(name, tool, attempt, sample)
                    clean_outputs(out)
                results[tool] = median_run(samples)
            if scenario.idle:
                table = format_idle_table(results, args.idle_seconds)
            else:
                table = format_table(name, sizes[kind], results, rate)
                if scenario.loss_permille:
                    table += (f"\nRandom loss: {scenario.loss_permille / 10:g} % of the packets "
                              "the server side sends.\n")
                if scenario.cubic:
                    table += (f"\nServer side on CUBIC, {relay.rtt_ms} ms round trip.\n")
                if scenario.capped or scenario.mirrors:
                    table += f"\nEach request capped at {args.cap_mbyte} MB/s"
                    table += (f"; the second mirror at {args.slow_mirror_kbyte} kB/s.\n"
                              if scenario.mirrors else ".\n")
                met = goals(scenario, sizes[kind], results, rate)
                summary.append(f"| {name} | " + "; ".join(met) + " |")
                table += "\nGoals: " + "; ".join(met) + ".\n"
            if args.profile:
                profiles = {}
                for tool in chosen:
                    out = f"{out_dir}/{kind}.bin"
                    clean_outputs(out)
                    if relay:
                        relay.start(scenario.tls)
                    profiles[tool] = profile(
                        measured_run, all_tools[tool](urls, out), netns,
                        f"{work}/{name}-{tool.replace(' ', '_')}-profile.log", environment,
                        f"{args.profile_dir or work}/{name}-{tool.replace(' ', '_')}.perf")
                    if relay:
                        relay.stop()
                    clean_outputs(out)
                table += "\n" + format_profile(name, profiles)
            print("\n" + table, flush=True)
            report.append(table)
    finally:
        for server in (nginx_local, nginx_shaped):
            if server:
                server.stop()
        if link:
            ShapedLink.teardown()
        shutil.rmtree(work, ignore_errors=True)
    header = (f"Load average (1, 5, 15 min): {started_load} at the start, {load_average()} at "
              f"the end; {os.cpu_count()} cores. {args.runs} runs per figure (median).\n")
    goal_table = "\n".join(["### Goals", "", "| scenario | lumarest-fetch against its peers |",
                            "|---|---|"] + summary) + "\n"
    print("\n" + goal_table + "\n" + header, flush=True)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(header + "\n" + "\n".join(report) + "\n" + goal_table)


if __name__ == "__main__":
    main()
