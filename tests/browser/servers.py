"""Starts what the browser test looks at: the daemon, or the page stand-in for development."""

import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from daemon import free_port  # noqa: E402  (shared with the end-to-end tests)


def wait_for_port(port, process, timeout=15.0):
    """Waits until something accepts on 127.0.0.1:port; fails early if the process has ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"server exited with status {process.returncode} before listening")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"nothing listened on 127.0.0.1:{port} within {timeout} s")


def stop(process, timeout=5.0):
    """Ends a process this test started: SIGTERM first (the daemon's graceful stop), then SIGKILL."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=timeout)


class _Process:
    """A started server process whose output goes to a file."""

    def close(self):
        stop(self.process)
        self.output.close()

    def transcript(self):
        self.output.flush()
        self.output.seek(0)
        return self.output.read()


class Daemon(_Process):
    """The daemon on a loopback port with a configuration file of its own in `workdir`."""

    def __init__(self, binary, workdir, metrics_path="/metrics"):
        self.metrics_path = metrics_path
        self.port = free_port()
        self.log_path = os.path.join(workdir, "plumeter.log")
        config = os.path.join(workdir, "plumeter.yaml")
        with open(config, "w", encoding="utf-8") as f:
            f.write(
                f"address: 127.0.0.1\n"
                f"port: {self.port}\n"
                f"metricsPath: {metrics_path}\n"
                f"log:\n"
                f"  log_path: {self.log_path}\n"
                f"  level: debug\n"
            )
        # A closed loopback port: the Fluentd family fails fast and the rest is still served.
        fluentd = f"http://127.0.0.1:{free_port()}/api/plugins.json"
        self.output = open(os.path.join(workdir, "daemon.out"), "w+", encoding="utf-8")
        self.process = subprocess.Popen(
            [binary, f"--config={config}", f"--fluentd_scrape_uri={fluentd}"],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        try:
            wait_for_port(self.port, self.process)
        except Exception:
            self.close()
            raise
        self.base_url = f"http://127.0.0.1:{self.port}"



class StandIn(_Process):
    """The page and icon written by page_snapshot, served by Python's static file server.

    Only for working on the page before the daemon serves it. The metrics link points to a
    static text file there.
    """

    def __init__(self, snapshot_tool, workdir, version):
        site = os.path.join(workdir, "site")
        self.metrics_path = "/metrics.txt"
        subprocess.run([snapshot_tool, site, "plumeter", self.metrics_path, version], check=True,
                       timeout=30)
        with open(os.path.join(site, "metrics.txt"), "w", encoding="utf-8") as f:
            f.write("# HELP exporter_status Status of the exporter\n"
                    "# TYPE exporter_status gauge\nexporter_status 1\n")
        self.port = free_port()
        self.output = open(os.path.join(workdir, "standin.out"), "w+", encoding="utf-8")
        self.process = subprocess.Popen(
            ["python3", "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", site],
            stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        try:
            wait_for_port(self.port, self.process)
        except Exception:
            self.close()
            raise
        self.base_url = f"http://127.0.0.1:{self.port}"

