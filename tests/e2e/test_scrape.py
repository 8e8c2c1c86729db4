"""Scrapes of the running daemon against the fixture monitor agent."""

import gzip
import os
import re
import threading
import time
import unittest

from daemon import FIXTURES, Daemon, MonitorAgent, log_messages

GOLDEN = os.path.join(FIXTURES, "golden", "fluentd_info.txt")
TEXT_TYPE = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"


def family(body, name):
    """The HELP, TYPE and sample lines of one family in a text exposition."""
    return "".join(l + "\n" for l in body.splitlines()
                   if l.startswith((f"# HELP {name} ", f"# TYPE {name} ", f"{name}{{", f"{name} ")))


class Scrape(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = MonitorAgent()
        cls.daemon = Daemon(args=[f"--fluentd_scrape_uri={cls.agent.url()}"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.agent.__exit__()

    def test_exposition(self):
        status, headers, body = self.daemon.get()
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], TEXT_TYPE)
        self.assertIsNone(headers["Content-Encoding"])
        text = body.decode()
        with open(GOLDEN) as f:
            self.assertEqual(family(text, "fluentd_info"), f.read())
        self.assertEqual(family(text, "exporter_status"),
                         "# HELP exporter_status exporter status\n"
                         "# TYPE exporter_status gauge\nexporter_status 1\n")
        cpu = family(text, "cpu_usage").splitlines()
        self.assertEqual(cpu[:2], ["# HELP cpu_usage cpu usage", "# TYPE cpu_usage gauge"])
        self.assertRegex(cpu[2], r'^cpu_usage\{name="cpu"\} [0-9.e+-]+$')
        self.assertEqual(len(cpu) - 2, os.cpu_count() + 1)
        # Families in name order.
        names = re.findall(r"^# TYPE (\S+)", text, re.M)
        self.assertEqual(names, ["cpu_usage", "exporter_status", "fluentd_info"])

    def test_gzip_and_zstd(self):
        status, headers, body = self.daemon.get(headers={"Accept-Encoding": "gzip"})
        self.assertEqual(headers["Content-Encoding"], "gzip")
        self.assertIn(b"exporter_status 1\n", gzip.decompress(body))
        _, headers, _ = self.daemon.get(headers={"Accept-Encoding": "zstd;q=1.0, gzip;q=0.5"})
        self.assertEqual(headers["Content-Encoding"], "zstd")
        _, headers, body = self.daemon.get(headers={"Accept-Encoding": "gzip;q=0"})
        self.assertIsNone(headers["Content-Encoding"])
        self.assertIn(b"exporter_status 1\n", body)

    def test_protobuf_negotiation(self):
        accept = ("application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
                  "encoding=delimited")
        status, headers, body = self.daemon.get(headers={"Accept": accept})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"],
                         "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily;"
                         " encoding=delimited; escaping=underscores")
        self.assertIn(b"exporter_status", body)

    def test_routes(self):
        status, headers, body = self.daemon.get("/metrics/")
        self.assertEqual((status, body), (404, b"404 page not found\n"))
        status, headers, _ = self.daemon.get("//metrics?x=1")
        self.assertEqual((status, headers["Location"]), (301, "/metrics?x=1"))
        status, headers, body = self.daemon.get("/", method="HEAD")
        self.assertEqual((status, body), (200, b""))
        status, _, body = self.daemon.get("/metrics", method="POST")
        self.assertEqual(status, 200)
        self.assertIn(b"exporter_status 1", body)

    def test_landing_page_and_icon(self):
        status, headers, body = self.daemon.get("/?q=1")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/html; charset=UTF-8")
        self.assertIn(b'<a href="/metrics">', body)
        self.assertIn(b"Version: 1.0.0", body)
        status, headers, body = self.daemon.get("/favicon.ico")
        self.assertEqual((status, headers["Content-Type"], len(body)), (200, "image/x-icon", 4286))

    def test_concurrent_scrapes(self):
        results = []

        def scrape():
            results.append(self.daemon.get()[0])

        threads = [threading.Thread(target=scrape) for _ in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        self.assertEqual(results, [200] * 16)


class SlowUpstream(unittest.TestCase):
    def test_scrapes_wait_for_fluentd_side_by_side(self):
        # On one CPU the daemon has one CPU thread. The agent answers only once all twelve fetches
        # wait at once, so scrapes that waited one behind the other would time out (5 s) and
        # lose fluentd_info. The landing page and the icon, asked for while eleven scrapes wait,
        # must not wait for them: the twelfth, which releases the others, is only sent after.
        n = 12
        with MonitorAgent() as agent, \
                Daemon(args=[f"--fluentd_scrape_uri={agent.url(f'/together/{n}')}"],
                       cpus={min(os.sched_getaffinity(0))}) as d:
            results = []
            lock = threading.Lock()

            def scrape():
                status, _, body = d.get()
                with lock:
                    results.append((status, b"fluentd_info{" in body))

            threads = [threading.Thread(target=scrape) for _ in range(n)]
            for t in threads[:-1]:
                t.start()
            for path in ("/", "/favicon.ico"):
                self.assertEqual(d.get(path)[0], 200, path)
            with lock:
                self.assertEqual(results, [])
            threads[-1].start()
            for t in threads:
                t.join(30)
            self.assertEqual(results, [(200, True)] * n)


class UpstreamFailures(unittest.TestCase):
    def test_fluentd_down_still_serves_other_families(self):
        with Daemon(args=["--fluentd_scrape_uri=http://127.0.0.1:1/api/plugins.json"]) as d:
            status, _, body = d.get()
            self.assertEqual(status, 200)
            self.assertIn(b"exporter_status 1\n", body)
            self.assertNotIn(b"fluentd_info", body)
            d.signal()
        errors = [m for lvl, m in log_messages(d.log()) if lvl == "ERROR"]
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("failed to fetch data: "), errors)

    def test_empty_scrape_uri(self):
        with Daemon(args=["--fluentd_scrape_uri="]) as d:
            d.get()
            d.get()
            d.signal()
        errors = [m for lvl, m in log_messages(d.log()) if lvl == "ERROR"]
        self.assertEqual(errors, ["scrapeURI is not set"] * 2)


class RateLimit(unittest.TestCase):
    def test_bucket(self):
        with Daemon(args=["--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1s",
                          "--fluentd_scrape_uri="]) as d:
            self.assertEqual(d.get()[0], 200)
            self.assertEqual(d.get()[0], 200)
            status, headers, body = d.get()
            self.assertEqual((status, headers["Content-Type"], body),
                             (429, "text/html", b"rate limited"))
            # Never throttled.
            self.assertEqual(d.get("/")[0], 200)
            self.assertEqual(d.get("/favicon.ico")[0], 200)
            deadline = time.monotonic() + 10
            while d.get()[0] != 200:
                self.assertLess(time.monotonic(), deadline, "no token came back")
                time.sleep(0.2)
            d.signal()
        logged = log_messages(d.log())
        self.assertIn(("INFO", "ratelimit middleware init"), logged)
        self.assertIn(("DEBUG", "ratelimit middleware init rateLimitInterval: 1s, rateLimitSize: 2"),
                      logged)


if __name__ == "__main__":
    unittest.main()
