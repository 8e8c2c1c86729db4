"""Starts the built daemon for end-to-end tests and collects what it says."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import shutil
import urllib.request
import weakref

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures")
BIN = os.environ.get("PLUMETER_BIN") or os.path.join(
    os.path.dirname(os.path.dirname(HERE)), "build", "src", "plumeter")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc=None, timeout=10.0):
    """True once something accepts on 127.0.0.1:port; False at the timeout or when proc ends."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def expected_fluentd(path=os.path.join(FIXTURES, "fluentd", "plugins.json")):
    """{(category, plugin_id, type): value} that the plugin list must give."""
    with open(path) as f:
        plugins = json.load(f)["plugins"]
    out = {}
    for p in plugins:
        if p.get("plugin_category") == "input":
            continue
        for key in ("buffer_queue_length", "buffer_total_queued_size", "retry_count"):
            out[(p["plugin_category"], p["plugin_id"], key)] = float(p.get(key) or 0)
    return out


class Daemon:
    """One daemon process with its own config file and log file in a temp dir."""

    def __init__(self, config=None, args=(), port=None, extra_config="", env=None, cpus=None):
        self.dir = tempfile.mkdtemp(prefix="plumeter-e2e-")
        weakref.finalize(self, shutil.rmtree, self.dir, True)
        self.port = port or free_port()
        self.log_path = os.path.join(self.dir, "plumeter.log")
        if config is None:
            config = (f"address: 127.0.0.1\nport: {self.port}\n"
                      f"log:\n  log_path: {self.log_path}\n  level: debug\n" + extra_config)
        self.config_path = os.path.join(self.dir, "plumeter.yaml")
        with open(self.config_path, "w") as f:
            f.write(config)
        self.args = [BIN, f"--config={self.config_path}", *args]
        self.env = dict(os.environ, **(env or {}))
        self.cpus = cpus  # the CPUs it may run on (as taskset -c), None for all
        self.proc = None
        self.stdout = self.stderr = ""

    def start(self, wait=True):
        cpus = self.cpus
        self.proc = subprocess.Popen(
            self.args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
            preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus is not None else None)
        if wait and not wait_listening(self.port, self.proc):
            self.stop()
            raise AssertionError(f"daemon did not listen; stderr:\n{self.stderr}")
        return self

    def wait(self, timeout=15):
        out, err = self.proc.communicate(timeout=timeout)
        self.stdout, self.stderr = out.decode(), err.decode()
        return self.proc.returncode

    def signal(self, signo=signal.SIGTERM, timeout=15):
        self.proc.send_signal(signo)
        return self.wait(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
        if self.proc:
            self.wait()

    def url(self, path="/metrics"):
        return f"http://127.0.0.1:{self.port}{path}"

    def get(self, path="/metrics", headers=None, method="GET"):
        """Returns (status, headers, body bytes) without raising on HTTP errors."""
        req = urllib.request.Request(self.url(path), headers=headers or {}, method=method)
        opener = urllib.request.build_opener(NoRedirect)
        try:
            with opener.open(req, timeout=20) as r:
                return r.status, r.headers, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        # The temp dir outlives the process so that tests can read the log afterwards; it
        # goes when the Daemon object does.
        self.stop()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


class MonitorAgent:
    """The fixture monitor-agent server, started on a free port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(FIXTURES, "monitor_agent.py"), "--port", "0", *args],
            stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().strip())

    def url(self, path="/api/plugins.json"):
        return f"http://127.0.0.1:{self.port}{path}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def messages(text):
    """The msg values of start-up layout lines on standard error, in order."""
    out = []
    for line in text.splitlines():
        if not line.startswith("level="):
            continue
        _, _, msg = line.partition(" msg=")
        if msg.startswith('"'):
            msg = msg[1:-1].encode().decode("unicode_escape")
        out.append((line.split()[0][len("level="):], msg))
    return out


def log_messages(text):
    """(LEVEL, message) of each file-layout line of the log file."""
    out = []
    for line in text.splitlines():
        if not line.startswith("["):
            continue
        level = line[1:line.index("]")]
        _, _, msg = line.partition("]:  ")
        out.append((level, msg))
    return out
