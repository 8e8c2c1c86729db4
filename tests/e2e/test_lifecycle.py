"""Start, signals, shutdown and set-up failures of the real binary."""

import os
import signal
import socket
import threading
import time
import unittest

from daemon import Daemon, MonitorAgent, log_messages, messages

STOP_SEQUENCE = ["Stopping Server", "Shutting down server...", "Server gracefully stopped",
                 "Exit exporter server completed"]


def subsequence(needles, haystack):
    it = iter(haystack)
    return all(any(n == h for h in it) for n in needles)


class Signals(unittest.TestCase):
    def check_stop(self, signo, name, cpus=None):
        with Daemon(cpus=cpus) as d:
            status, _, body = d.get()
            self.assertEqual(status, 200)
            self.assertIn(b"exporter_status 1\n", body)
            rc = d.signal(signo)
            self.assertEqual(rc, 0, d.stderr)
            self.assertEqual(
                d.stdout,
                f"Listening and serving plumeter on [http://127.0.0.1:{d.port}]\n"
                "Shutting down server...")
            logged = [m for _, m in log_messages(d.log())]
            self.assertTrue(
                subsequence([f"service received signal: {name}"] + STOP_SEQUENCE, logged),
                logged)
            # Only start-up layout lines on standard error: no error text at the end.
            self.assertTrue(all(l.startswith("level=") for l in d.stderr.splitlines()),
                            d.stderr)
            self.assertEqual(messages(d.stderr)[0], ("info", "plumeter version: 1.0.0\n"))

    def test_sigterm(self):
        self.check_stop(signal.SIGTERM, "terminated")

    def test_sigint(self):
        self.check_stop(signal.SIGINT, "interrupt")

    def test_sigterm_on_fewer_cpus_than_online(self):
        # As under a cpuset or taskset: the allocator must not complain on standard error.
        self.check_stop(signal.SIGTERM, "terminated", cpus={min(os.sched_getaffinity(0))})

    def test_start_messages_in_order(self):
        with Daemon() as d:
            d.signal()
        logged = [m for _, m in log_messages(d.log())]
        self.assertTrue(subsequence(
            ["setup prom", f"Server is running on 127.0.0.1:{d.port}",
             "Using command-line parameters to override configuration parameters",
             "plumeter sucessfully setup. SetUp running.", "Runing  plumeter"], logged), logged)


class ShutdownWithScrapeInFlight(unittest.TestCase):
    """A scrape waiting on a monitor agent that never answers outlives the 1 s grace."""

    def start_hanging_scrape(self, d):
        t = threading.Thread(target=d.get, daemon=True)
        t.start()
        time.sleep(0.5)  # the scrape is now waiting on the agent

    def test_timed_out_shutdown_still_exits_0(self):
        with MonitorAgent() as agent:
            with Daemon(args=[f"--fluentd_scrape_uri={agent.url('/hang')}"]) as d:
                self.start_hanging_scrape(d)
                started = time.monotonic()
                rc = d.signal(signal.SIGTERM)
                elapsed = time.monotonic() - started
        self.assertEqual(rc, 0, d.stderr)
        self.assertLess(elapsed, 4.5, "the stop waited for the fetch instead of its deadline")
        self.assertIn(("WARNING", "Server shutdown timed out"), log_messages(d.log()))

    def test_second_signal_ends_at_once(self):
        with MonitorAgent() as agent:
            with Daemon(args=[f"--fluentd_scrape_uri={agent.url('/hang')}"]) as d:
                self.start_hanging_scrape(d)
                d.proc.send_signal(signal.SIGTERM)
                time.sleep(0.2)
                rc = d.signal(signal.SIGINT)
        self.assertEqual(rc, -signal.SIGINT)
        self.assertNotIn("Exit exporter server completed", d.log())


class ListenFailure(unittest.TestCase):
    def test_port_in_use(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            port = busy.getsockname()[1]
            d = Daemon(port=port)
            d.start(wait=False)
            rc = d.wait()
        self.assertEqual(rc, 1)
        last = d.stderr.splitlines()[-1]
        self.assertIn("address already in use", last)
        logged = log_messages(d.log())
        texts = [m for _, m in logged]
        self.assertIn(f"ListenAndServe Error: {last}\n\n", d.log())
        self.assertIn(("ERROR", f"ListenAndServe Error: {last}"), logged)
        self.assertIn(("ERROR", f"Run error: {last}"), logged)
        self.assertTrue(subsequence(STOP_SEQUENCE, texts), texts)


class SetUpFailure(unittest.TestCase):
    def run_failing(self, config_extra=None, args=(), config=None):
        d = Daemon(args=args, config=config, extra_config=config_extra or "")
        d.start(wait=False)
        rc = d.wait()
        self.assertEqual(rc, 1)
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", d.port), timeout=0.5).close()
        return d

    def test_bad_log_size_reports_three_times(self):
        d = self.run_failing("  max_size: 10 megabytes\n")
        errors = [m for lvl, m in messages(d.stderr) if lvl == "error"]
        self.assertEqual(errors, ["Parsing log size failed: unhandled size name: megabytes",
                                  "SetUp error: unhandled size name: megabytes",
                                  "SetUp error: unhandled size name: megabytes"])
        self.assertEqual(d.stderr.splitlines()[-1], "unhandled size name: megabytes")
        self.assertEqual(d.log(), "")

    def test_invalid_metrics_path_refuses_to_start(self):
        for path in ['""', "metrics", "/", "/favicon.ico"]:
            with self.subTest(path=path):
                d = self.run_failing(f"metricsPath: {path}\n")
                self.assertIn("invalid metrics path", d.stderr.splitlines()[-1])

    def test_invalid_rate_limit_refuses_to_start(self):
        cases = [(["--rate_limit_size=0", "--rate_limit_interval=0s"],
                  "limit must be greater than zero"),
                 (["--rate_limit_size=1", "--rate_limit_interval=0s"], "invalid limit")]
        for args, text in cases:
            with self.subTest(args=args):
                d = self.run_failing(args=["--use_ratelimit", *args])
                self.assertEqual(d.stderr.splitlines()[-1], text)
                self.assertIn(("ERROR", f"ratelimit middleware init error: {text}"),
                              log_messages(d.log()))


if __name__ == "__main__":
    unittest.main()
