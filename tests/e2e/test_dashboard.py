"""The Grafana dashboard in dashboards/: the fields Grafana needs to import it, and every panel's
query answered with at least one series by a real Prometheus that has scraped the demo (the
extended families on, and the daemon's own process metrics as the Debian package has them).

Skipped when the prometheus binary is not installed (Debian package prometheus).
"""

import json
import os
import re
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from daemon import BIN, free_port, wait_listening
from test_prometheus import PROMETHEUS, Prometheus

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DASHBOARD = os.path.join(ROOT, "dashboards", "plumeter.json")
# What Grafana puts in place of the variables: every value of job, instance and plugin, and a
# rate window that holds several of the test's one-second scrapes.
SUBSTITUTIONS = {"$job": ".*", "$instance": ".*", "$plugin": ".*", "$__rate_interval": "1m"}
DATASOURCE = "${datasource}"
# Series that exist only while something fails: their panels stay empty against the demo.
ONLY_ON_FAILURE = ("fluentd_scrape_error_info",)


def load():
    with open(DASHBOARD) as f:
        return json.load(f)


def queries(dashboard):
    """(panel title, expr) of every target of every panel, rows' nested panels included."""
    out = []
    for p in dashboard["panels"]:
        for inner in [p] + p.get("panels", []):
            for t in inner.get("targets", []):
                out.append((inner["title"], t["expr"]))
    return out


def substitute(text):
    for var, value in SUBSTITUTIONS.items():
        text = text.replace(var, value)
    return text


class Schema(unittest.TestCase):
    def test_fields_grafana_needs(self):
        d = load()
        for key in ("title", "uid", "schemaVersion", "panels", "templating"):
            self.assertIn(key, d)
        variables = {v["name"]: v for v in d["templating"]["list"]}
        self.assertEqual(variables["datasource"]["type"], "datasource")
        self.assertEqual(variables["datasource"]["query"], "prometheus")
        for name in ("job", "instance", "plugin"):
            self.assertEqual(variables[name]["type"], "query", name)
            self.assertEqual(variables[name]["datasource"]["uid"], DATASOURCE, name)
        graphs = [p for p in d["panels"] if p["type"] != "row"]
        self.assertTrue(graphs)
        ids = [p["id"] for p in d["panels"]]
        self.assertEqual(len(ids), len(set(ids)), "panel ids repeat")
        for p in graphs:
            with self.subTest(panel=p["title"]):
                self.assertEqual(p["datasource"], {"type": "prometheus", "uid": DATASOURCE})
                self.assertTrue(p["targets"])
                for key in ("h", "w", "x", "y"):
                    self.assertIn(key, p["gridPos"])
                for t in p["targets"]:
                    self.assertEqual(t["datasource"]["uid"], DATASOURCE)
                    self.assertTrue(t["expr"] and t["refId"])
                    # Only the variables that the test (and Grafana) fills in.
                    left = re.findall(r"\$\w+", substitute(t["expr"]))
                    self.assertEqual(left, [], t["expr"])


@unittest.skipUnless(PROMETHEUS, "prometheus is not installed (Debian package prometheus)")
class AgainstPrometheus(unittest.TestCase):
    def test_every_query_returns_a_series(self):
        port = free_port()
        demo_dir = tempfile.TemporaryDirectory(prefix="plumeter-dashboard-")
        self.addCleanup(demo_dir.cleanup)
        env = dict(os.environ, PLUMETER_BIN=BIN, PLUMETER_DEMO_PORT=str(port),
                   PLUMETER_DEMO_DIR=demo_dir.name,
                   PLUMETER_DEMO_ARGS="--enable-default-prom-reg")
        demo = subprocess.Popen([os.path.join(ROOT, "scripts", "demo.sh")], env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(self.stop_demo, demo)
        self.assertTrue(wait_listening(port, demo, timeout=60), "the demo did not start")
        prom = Prometheus(port)
        self.addCleanup(prom.stop)

        d = load()
        pending = [(title, e) for title, e in queries(d)
                   if not any(name in e for name in ONLY_ON_FAILURE)]
        # A rate needs two scrapes in its window; 30 s bounds the wait, which ends as soon as
        # every query has answered.
        deadline = time.monotonic() + 30
        while pending and time.monotonic() < deadline:
            pending = [(title, e) for title, e in pending if not self.answers(prom, e)]
            if pending:
                time.sleep(1)
        self.assertEqual(pending, [], "queries without a series; prometheus said:\n"
                         + prom.read_log()[-2000:])
        for v in d["templating"]["list"]:
            if v["type"] == "query":
                with self.subTest(variable=v["name"]):
                    self.assertTrue(self.label_values(prom, v["query"]["query"]), v)

    @staticmethod
    def answers(prom, expr):
        try:
            return bool(prom.query(substitute(expr)))
        except OSError:
            return False

    @staticmethod
    def label_values(prom, query):
        """Grafana's label_values(selector, label) through the label-values API."""
        m = re.fullmatch(r"label_values\((.*), (\w+)\)", substitute(query))
        assert m, query
        url = (f"http://127.0.0.1:{prom.port}/api/v1/label/{m.group(2)}/values?"
               + urllib.parse.urlencode({"match[]": m.group(1)}))
        with urllib.request.urlopen(url, timeout=10) as r:
            return json.load(r)["data"]

    @staticmethod
    def stop_demo(demo):
        if demo.poll() is None:
            demo.send_signal(signal.SIGINT)  # Ctrl-C: the demo stops its agents and daemon
            try:
                demo.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.wait()
        demo.stderr.close()


if __name__ == "__main__":
    unittest.main()
