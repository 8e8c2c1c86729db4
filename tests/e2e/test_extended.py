"""The opt-in fluentd section of the configuration file, against the running daemon."""

import os
import re
import unittest

from daemon import FIXTURES, Daemon, MonitorAgent

GOLDEN = os.path.join(FIXTURES, "golden", "fluentd_extended.txt")
DEFAULT_GOLDEN = os.path.join(FIXTURES, "golden", "fluentd_info.txt")


def families(body, prefix):
    """The HELP, TYPE and sample lines of every family whose name starts with prefix."""
    return "".join(l + "\n" for l in body.splitlines()
                   if re.match(r"(# (HELP|TYPE) )?" + re.escape(prefix), l))


class Extended(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.agent = MonitorAgent()
        cls.daemon = Daemon(args=[f"--fluentd_scrape_uri={cls.agent.url()}"],
                            extra_config="fluentd:\n  extended_metrics: true\n").start()

    @classmethod
    def tearDownClass(cls):
        cls.daemon.stop()
        cls.agent.__exit__()

    def test_golden_exposition(self):
        status, _, body = self.daemon.get()
        self.assertEqual(status, 200)
        text = body.decode()
        with open(GOLDEN) as f:
            self.assertEqual(families(text, "fluentd_plugin_") + families(text, "fluentd_up"),
                             f.read())
        # fluentd_info is the same as with the section off.
        with open(DEFAULT_GOLDEN) as f:
            self.assertEqual(families(text, "fluentd_info"), f.read())
        duration = families(text, "fluentd_scrape_duration_seconds").splitlines()
        self.assertEqual(duration[1], "# TYPE fluentd_scrape_duration_seconds gauge")
        self.assertRegex(duration[2],
                         r'^fluentd_scrape_duration_seconds\{worker="0"\} [0-9.e+-]+$')
        self.assertEqual(len(duration), 3)


class Workers(unittest.TestCase):
    def test_two_workers_on_one_cpu(self):
        # Worker 1 is fetched on a worker thread and decoded in a turn of its own while the
        # scrape waits for it outside its turn: with the one turn of one CPU, a scrape that kept
        # its turn while waiting would never be answered.
        first = second = None
        for _ in range(20):
            first = MonitorAgent()
            try:
                second = MonitorAgent("--port", str(first.port + 1))
                break
            except ValueError:  # the next port was taken: the fixture printed no port
                first.__exit__()
        self.assertIsNotNone(second, "no two consecutive free ports")
        with first, second, Daemon(args=[f"--fluentd_scrape_uri={first.url()}"],
                                   extra_config="fluentd:\n  extended_metrics: true\n"
                                                "  workers: 2\n",
                                   cpus={min(os.sched_getaffinity(0))}) as d:
            for _ in range(3):
                status, _, body = d.get()
                self.assertEqual(status, 200)
                self.assertIn(b'fluentd_up{worker="0"} 1\n', body)
                self.assertIn(b'fluentd_up{worker="1"} 1\n', body)


class SectionOff(unittest.TestCase):
    def test_off_or_bad_changes_nothing(self):
        """Off, or with a workers value out of bounds: the default families only."""
        with MonitorAgent() as agent:
            for extra, logged in [("fluentd:\n  extended_metrics: false\n  workers: 3\n", None),
                                  ("fluentd:\n  workers: 99\n",
                                   "Invalid fluentd.workers 99: it must be from 1 to 64; "
                                   "using 1")]:
                with self.subTest(extra=extra):
                    daemon = Daemon(args=[f"--fluentd_scrape_uri={agent.url()}"],
                                    extra_config=extra).start()
                    try:
                        _, _, body = daemon.get()
                    finally:
                        daemon.stop()
                    names = re.findall(r"^# TYPE (\S+)", body.decode(), re.M)
                    self.assertEqual(names, ["cpu_usage", "exporter_status", "fluentd_info"])
                    # Config errors come before the log is set up: on standard error.
                    if logged:
                        self.assertIn(logged, daemon.stderr)
                    else:
                        self.assertNotIn("fluentd.workers", daemon.stderr)


if __name__ == "__main__":
    unittest.main()
