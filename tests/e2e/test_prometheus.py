"""A real Prometheus server scraping the daemon: up, the Fluentd series and their values, with
the default negotiation and with protobuf; promtool's lint of the exposition.

Skipped when the prometheus binary is not installed (Debian package prometheus).
"""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from daemon import Daemon, MonitorAgent, expected_fluentd, free_port, wait_listening

PROMETHEUS = shutil.which("prometheus")
PROMTOOL = shutil.which("promtool")


class SniffingProxy:
    """Forwards TCP connections on the loopback to the daemon and records the Accept header of
    every request and the Content-Type of every reply that passes."""

    def __init__(self, target_port):
        self.target = target_port
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.accepts, self.content_types = [], []
        self.lock = threading.Lock()
        self.closed = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.closed:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target), timeout=30)
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pump, args=(client, upstream, self.accepts,
                                                      rb"(?im)^accept:\s*([^\r\n]*)"),
                             daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client, self.content_types,
                                                      rb"(?im)^content-type:\s*([^\r\n]*)"),
                             daemon=True).start()

    def _pump(self, src, dst, seen, pattern):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if b"HTTP/1." in data:
                    with self.lock:
                        seen.extend(m.decode() for m in re.findall(pattern, data))
                dst.sendall(data)
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def close(self):
        self.closed = True
        self.sock.close()


class Prometheus:
    def __init__(self, target_port, features=(), job_extra=""):
        self.dir = tempfile.mkdtemp(prefix="plumeter-prom-")
        self.port = free_port()
        config = os.path.join(self.dir, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n  - job_name: plumeter\n" + job_extra +
                    f"    static_configs:\n      - targets: ['127.0.0.1:{target_port}']\n")
        args = [PROMETHEUS, f"--config.file={config}",
                f"--storage.tsdb.path={os.path.join(self.dir, 'data')}",
                f"--web.listen-address=127.0.0.1:{self.port}"]
        args += [f"--enable-feature={f}" for f in features]
        self.log = open(os.path.join(self.dir, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        if not wait_listening(self.port, self.proc, timeout=30):
            self.stop()
            raise AssertionError("prometheus did not start: " + self.read_log()[-2000:])

    def read_log(self):
        with open(os.path.join(self.dir, "prometheus.log"), errors="replace") as f:
            return f.read()

    def query(self, expr):
        url = (f"http://127.0.0.1:{self.port}/api/v1/query?"
               + urllib.parse.urlencode({"query": expr}))
        with urllib.request.urlopen(url, timeout=10) as r:
            answer = json.load(r)
        assert answer["status"] == "success", answer
        return answer["data"]["result"]

    def wait_for(self, expr, pred, timeout=30):
        deadline = time.monotonic() + timeout
        result = []
        while time.monotonic() < deadline:
            try:
                result = self.query(expr)
            except OSError:
                result = []
            if pred(result):
                return result
            time.sleep(0.5)
        return result

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(PROMETHEUS, "prometheus is not installed (Debian package prometheus)")
class PrometheusScrapes(unittest.TestCase):
    def scrape_with(self, features):
        """Runs Prometheus against the daemon (through the sniffing proxy) until the Fluentd
        series arrive; returns (up, fluentd samples, Accept headers, Content-Types)."""
        with MonitorAgent() as agent:
            with Daemon(args=[f"--fluentd_scrape_uri={agent.url()}"]) as d:
                proxy = SniffingProxy(d.port)
                prom = Prometheus(proxy.port, features)
                try:
                    want = expected_fluentd()
                    up = prom.wait_for("up", lambda r: r and r[0]["value"][1] == "1")
                    series = prom.wait_for("fluentd_info", lambda r: len(r) == len(want))
                    info = prom.read_log()
                finally:
                    prom.stop()
                    proxy.close()
        got = {(s["metric"]["plugin_category"], s["metric"]["plugin_id"], s["metric"]["type"]):
               float(s["value"][1]) for s in series}
        self.assertTrue(up, "no up series; prometheus said:\n" + info[-2000:])
        self.assertEqual(up[0]["value"][1], "1")
        self.assertEqual(got, want)
        for s in series:
            self.assertEqual(s["metric"]["job"], "plumeter")
        return proxy.accepts, proxy.content_types

    def test_default_negotiation_gives_text_and_the_fixture_values(self):
        accepts, types = self.scrape_with(())
        print(f"\n  Accept sent: {sorted(set(accepts))}\n  Content-Type served: "
              f"{sorted(set(types))}")
        self.assertTrue(types)
        self.assertTrue(all(t.startswith("text/plain") for t in types), types)

    def test_protobuf_negotiation_gives_protobuf_and_the_same_values(self):
        accepts, types = self.scrape_with(("native-histograms",))
        print(f"\n  Accept sent: {sorted(set(accepts))}\n  Content-Type served: "
              f"{sorted(set(types))}")
        self.assertTrue(any("application/vnd.google.protobuf" in a for a in accepts), accepts)
        self.assertTrue(types)
        self.assertTrue(all(t.startswith("application/vnd.google.protobuf") for t in types),
                        types)


@unittest.skipUnless(PROMETHEUS, "prometheus is not installed (Debian package prometheus)")
class PrometheusRate(unittest.TestCase):
    def test_rate_of_a_growing_extended_counter(self):
        """With the extended families on, an agent whose emit_records grows by 60 a scrape,
        scraped every second, gives a rate near 60 records a second."""
        with MonitorAgent() as agent:
            with Daemon(args=[f"--fluentd_scrape_uri={agent.url('/growing/60')}"],
                        extra_config="fluentd:\n  extended_metrics: true\n") as d:
                prom = Prometheus(d.port)
                try:
                    expr = "rate(fluentd_plugin_emit_records_total[1m])"
                    # rate() divides by the whole minute, so it settles once a minute of
                    # scrapes is in the window.
                    result = prom.wait_for(expr, lambda r: r and float(r[0]["value"][1]) > 30,
                                           timeout=120)
                    info = prom.read_log()
                finally:
                    prom.stop()
        self.assertTrue(result, "no rate; prometheus said:\n" + info[-2000:])
        self.assertEqual(len(result), 1)
        labels = result[0]["metric"]
        self.assertEqual((labels["plugin_id"], labels["worker"], labels["plugin_type"]),
                         ("out_growing", "0", "fixture"))
        # Scrapes are about a second apart but not exactly: the rate is near, not at, 60.
        self.assertGreater(float(result[0]["value"][1]), 30)
        self.assertLess(float(result[0]["value"][1]), 120)


@unittest.skipUnless(PROMTOOL, "promtool is not installed (Debian package prometheus)")
class PromtoolLint(unittest.TestCase):
    def test_exposition_passes_promtool_check_metrics(self):
        with MonitorAgent() as agent:
            with Daemon(args=[f"--fluentd_scrape_uri={agent.url()}"]) as d:
                status, _, body = d.get()
        self.assertEqual(status, 200)
        r = subprocess.run([PROMTOOL, "check", "metrics"], input=body, capture_output=True,
                           timeout=60)
        remarks = (r.stdout + r.stderr).decode(errors="replace").strip()
        print(f"\n  promtool check metrics: exit {r.returncode}; remarks:\n"
              + ("\n".join("    " + line for line in remarks.splitlines()) or "    none"))
        # Exit 3 is lint remarks only (recorded above); 1 is an exposition it cannot parse.
        self.assertIn(r.returncode, (0, 3), remarks)


if __name__ == "__main__":
    unittest.main()
