"""Shared pieces of the load and fault runs: daemon and upstream processes, scrapers, checks.

Python standard library only. Everything listens on 127.0.0.1 and every loop is bounded by a
deadline or a count.
"""

import ctypes
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import weakref

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
PLUGINS_JSON = os.path.join(FIXTURES, "fluentd", "plugins.json")
BIN = os.environ.get("PLUMETER_BIN") or os.path.join(ROOT, "build-load", "src", "plumeter")

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from daemon import expected_fluentd, free_port, wait_listening  # noqa: E402,F401  (shared)

FETCH_LIMIT = 5.0  # the daemon's own time limit on one fetch from the monitor agent


class CheckFailed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise CheckFailed(what)


def raise_nofile(want):
    """Raises this process's soft descriptor limit towards want (at most the hard limit)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = want if hard == resource.RLIM_INFINITY else min(want, hard)
    if soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


# --- expected figures -----------------------------------------------------------------------

def parse_labels(text):
    labels = {}
    i = 0
    while i < len(text):
        eq = text.index("=", i)
        name = text[i:eq].strip().lstrip(",")
        j = eq + 2
        val = []
        while text[j] != '"':
            if text[j] == "\\":
                j += 1
            val.append(text[j])
            j += 1
        labels[name] = "".join(val)
        i = j + 1
    return labels


def fluentd_samples(body):
    """fluentd_info samples of a text exposition, and the exporter_status value (or None)."""
    samples, status = {}, None
    for line in body.decode("utf-8", "replace").splitlines():
        if line.startswith("fluentd_info{"):
            close = line.rindex("}")
            lab = parse_labels(line[len("fluentd_info{"):close])
            samples[(lab["plugin_category"], lab["plugin_id"], lab["type"])] = float(
                line[close + 1:].split()[0])
        elif line.startswith("exporter_status "):
            status = float(line.split()[1])
    return samples, status


# --- processes ------------------------------------------------------------------------------

def memory(pid):
    """(VmRSS, VmHWM) in KiB of a live process, or (None, None)."""
    rss = hwm = None
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("VmHWM:"):
                    hwm = int(line.split()[1])
    except OSError:
        pass
    return rss, hwm


def cpu_seconds(pid):
    """utime+stime of a process in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_fds(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def threads(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return None


def own_resolv_conf(path):
    """In the calling process (a child before exec): a mount namespace of its own in which
    /etc/resolv.conf is the given file. Needs root."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private, ms_bind = 0x00020000, 0x4000, 1 << 18, 0x1000
    if (libc.unshare(clone_newns) != 0
            or libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0
            or libc.mount(path.encode(), b"/etc/resolv.conf", None, ms_bind, None) != 0):
        raise OSError(ctypes.get_errno(), "cannot give the daemon its own resolv.conf")


class Daemon:
    """The daemon with its own config, log file and descriptor limit."""

    def __init__(self, scrape_uri, nofile=None, args=(), level="info", resolv_conf=None,
                 config_extra="", binary=None, cpus=None):
        self.dir = tempfile.mkdtemp(prefix="plumeter-load-")
        weakref.finalize(self, shutil.rmtree, self.dir, True)
        self.port = free_port()
        self.log_path = os.path.join(self.dir, "plumeter.log")
        config = os.path.join(self.dir, "plumeter.yaml")
        with open(config, "w") as f:
            f.write(f"address: 127.0.0.1\nport: {self.port}\n"
                    f"log:\n  log_path: {self.log_path}\n  level: {level}\n{config_extra}")
        self.binary = binary or BIN
        self.args = [self.binary, f"--config={config}", f"--fluentd_scrape_uri={scrape_uri}",
                     *args]
        self.nofile = nofile
        self.cpus = cpus  # the CPUs it may run on (as taskset -c), None for all
        self.resolv_conf = resolv_conf
        self.proc = None
        self.stderr_path = os.path.join(self.dir, "stderr")

    def _limits(self):
        if self.cpus is not None:
            os.sched_setaffinity(0, self.cpus)
        if self.resolv_conf is not None:
            own_resolv_conf(self.resolv_conf)
        if self.nofile is not None:
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.nofile, max(self.nofile, hard)
                                                        if hard != resource.RLIM_INFINITY
                                                        else hard))

    def start(self):
        check(os.access(self.binary, os.X_OK),
              f"no daemon binary at {self.binary} (set PLUMETER_BIN)")
        self.err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.args, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err,
                                     preexec_fn=self._limits)
        if not wait_listening(self.port, self.proc):
            self.stop()
            raise CheckFailed(f"daemon did not listen: {self.stderr()}")
        return self

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def memory(self):
        return memory(self.pid)

    def stderr(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except OSError:
            return ""

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        if self.proc:
            self.err.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Upstream:
    """The monitor-agent fixture with a deep accept queue, so that a burst of fetches is not
    held up by SYN retransmits of a full five-slot backlog."""

    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, "-c",
             "import sys; sys.path.insert(0, sys.argv[1]); import monitor_agent as m; "
             "m.Server.request_queue_size = 4096; sys.argv[1:] = sys.argv[2:]; m.main()",
             FIXTURES, "--port", "0", "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline().strip())

    def url(self, path="/api/plugins.json"):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


NGINX_CONF = """daemon off;
worker_processes {workers};
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  client_body_temp_path {dir}/tmp;
  proxy_temp_path {dir}/tmp;
  fastcgi_temp_path {dir}/tmp;
  uwsgi_temp_path {dir}/tmp;
  scgi_temp_path {dir}/tmp;
  default_type application/json;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{port} backlog=4096;
    root {root};
    location / {{ }}
  }}
}}
"""


def nginx_binary():
    for cand in (shutil.which("nginx"), "/usr/sbin/nginx"):
        if cand and os.access(cand, os.X_OK):
            return cand
    return None


class Nginx:
    """nginx serving a directory of static files on the loopback: a fast monitor-agent stub."""

    def __init__(self, root, workers=1):
        self.dir = tempfile.mkdtemp(prefix="plumeter-nginx-")
        weakref.finalize(self, shutil.rmtree, self.dir, True)
        os.mkdir(os.path.join(self.dir, "tmp"))
        self.port = free_port()
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=self.dir, port=self.port, root=root, workers=workers))
        self.proc = subprocess.Popen([nginx_binary(), "-c", conf, "-p", self.dir],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not wait_listening(self.port, self.proc):
            self.stop()
            raise CheckFailed("nginx did not start")

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGQUIT)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def fixture_upstream():
    """A stub serving the fixture plugin list: nginx when installed, else the Python fixture.
    Returns (context manager, URL)."""
    if nginx_binary():
        n = Nginx(os.path.dirname(PLUGINS_JSON))
        return n, n.url("plugins.json")
    u = Upstream()
    return u, u.url()


# --- HTTP clients ---------------------------------------------------------------------------

def read_response(sock, buf=b""):
    """Reads one HTTP/1.1 response. Returns (status, headers dict, body, leftover bytes)."""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the headers")
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers[k.strip().lower()] = v.strip()
    if "content-length" in headers:
        n = int(headers["content-length"])
        while len(rest) < n:
            chunk = sock.recv(max(65536, n - len(rest)))
            if not chunk:
                raise ConnectionError("closed in the body")
            rest += chunk
        return status, headers, rest[:n], rest[n:]
    if headers.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            while b"\r\n" not in rest:
                chunk = sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed in a chunk size")
                rest += chunk
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line.split(b";")[0], 16)
            while len(rest) < size + 2:
                chunk = sock.recv(65536)
                if not chunk:
                    raise ConnectionError("closed in a chunk")
                rest += chunk
            body += rest[:size]
            rest = rest[size + 2:]
            if size == 0:
                return status, headers, body, rest
    # Body up to the close.
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return status, headers, rest, b""
        rest += chunk


def get(port, path="/metrics", headers=(), timeout=20.0):
    """One GET on a fresh connection: (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        req = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        req += "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
        s.sendall(req.encode())
        status, hdrs, body, _ = read_response(s)
        return status, hdrs, body


class Scrapers:
    """N threads scraping the metrics path over keep-alive connections until stopped or the
    deadline, each reply checked by check_reply(status, headers, body) -> error text or None.
    Latencies and failures are collected; a connection that breaks is counted and reopened."""

    def __init__(self, port, n, duration, check_reply, path="/metrics", timeout=20.0,
                 keep_alive=True):
        self.port, self.n, self.path = port, n, path
        self.deadline = time.monotonic() + duration
        self.check_reply = check_reply
        self.timeout = timeout
        self.keep_alive = keep_alive
        self.lock = threading.Lock()
        self.latencies = []
        self.failures = []  # (what, count) texts, first few kept
        self.failed = 0
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(n)]

    def start(self):
        for t in self.threads:
            t.start()
        return self

    def _fail(self, text):
        with self.lock:
            self.failed += 1
            if len(self.failures) < 10:
                self.failures.append(text)

    def _run(self):
        conn_hdr = "keep-alive" if self.keep_alive else "close"
        req = (f"GET {self.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               f"Connection: {conn_hdr}\r\n\r\n").encode()
        sock, buf = None, b""
        while not self.stopping.is_set() and time.monotonic() < self.deadline:
            t0 = time.monotonic()
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port),
                                                    timeout=self.timeout)
                    buf = b""
                sock.sendall(req)
                status, headers, body, buf = read_response(sock, buf)
                dt = time.monotonic() - t0
                err = self.check_reply(status, headers, body)
                with self.lock:
                    self.latencies.append(dt)
                if err:
                    self._fail(err)
                if not self.keep_alive or headers.get("connection", "").lower() == "close":
                    sock.close()
                    sock = None
            except (OSError, ConnectionError, ValueError) as e:
                self._fail(f"{type(e).__name__}: {e} after {time.monotonic() - t0:.2f}s")
                if sock is not None:
                    sock.close()
                sock = None
                time.sleep(0.05)
        if sock is not None:
            sock.close()

    def join(self):
        for t in self.threads:
            t.join(timeout=max(0.0, self.deadline - time.monotonic()) + self.timeout + 5)
        self.stopping.set()
        return self

    def stop(self):
        self.stopping.set()
        return self.join()

    def summary(self):
        lat = sorted(self.latencies)
        pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] if lat else float("nan")
        return {"answered": len(lat), "failed": self.failed, "p50": pick(0.5),
                "p99": pick(0.99), "max": lat[-1] if lat else float("nan")}


def exposition_checker(expected):
    """check_reply for a healthy upstream: 200, exporter_status 1, exactly the expected
    fluentd_info samples."""

    def check_reply(status, headers, body):
        if status != 200:
            return f"status {status}: {body[:200]!r}"
        samples, st = fluentd_samples(body)
        if st != 1.0:
            return f"exporter_status {st}"
        if samples != expected:
            missing = set(expected) - set(samples)
            wrong = {k: v for k, v in samples.items() if expected.get(k) != v}
            return f"fluentd_info differs: missing {sorted(missing)[:3]} wrong {wrong}"
        return None

    return check_reply


def status_only_checker(status, headers, body):
    """check_reply for a failing upstream: still 200 with exporter_status 1."""
    if status != 200:
        return f"status {status}: {body[:200]!r}"
    _, st = fluentd_samples(body)
    if st != 1.0:
        return f"exporter_status {st}"
    return None


class MemoryWatch:
    """Samples a process's VmRSS every interval; keeps the peak seen."""

    def __init__(self, pid, interval=0.1):
        self.pid, self.interval = pid, interval
        self.peak_rss = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stopping.is_set():
            rss, _ = memory(self.pid)
            if rss is None:
                return
            self.peak_rss = max(self.peak_rss, rss)
            self.stopping.wait(self.interval)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=5)


def mib(kib):
    return "n/a" if kib is None else f"{kib / 1024:.1f} MiB"


def report(name, ok, **figures):
    fig = "  ".join(f"{k}={v}" for k, v in figures.items())
    print(f"{'PASS' if ok else 'FAIL'} {name}: {fig}", flush=True)
