"""The log file of the running daemon: layout, rotation under scraping, unwritable paths."""

import glob
import os
import re
import socket
import subprocess
import unittest

from daemon import BIN, Daemon, log_messages, wait_listening

LINE = re.compile(r"^\[(ERROR|WARNING|INFO|DEBUG)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?"
                  r"(Z|[+-]\d\d:\d\d)  \[/\S+\.(cpp|h):\d+\]:  ")


class LogFile(unittest.TestCase):
    def test_tiny_size_rotates_through_four_backups_while_scraped(self):
        d = Daemon(extra_config="  max_size: 300\n",
                   args=["--fluentd_scrape_uri=http://127.0.0.1:1/api/plugins.json"])
        with d:
            # A stranger's backup beyond the keep count must survive.
            stranger = d.log_path + ".5"
            with open(stranger, "w") as f:
                f.write("not ours\n")
            for _ in range(30):
                self.assertEqual(d.get()[0], 200)
            d.signal()
        files = sorted(glob.glob(d.log_path + "*"))
        self.assertEqual(files, [d.log_path] + [f"{d.log_path}.{n}" for n in range(1, 6)])
        with open(stranger) as f:
            self.assertEqual(f.read(), "not ours\n")
        for path in files[:-1]:
            with open(path) as f:
                text = f.read()
            self.assertTrue(text.endswith("\n"), path)
            # Whole lines only: every entry starts with the layout (continuation lines of
            # multi-line messages are empty here).
            for line in text.splitlines():
                self.assertTrue(line == "" or LINE.match(line), (path, line))
        self.assertIn(("INFO", "Exit exporter server completed"), log_messages(d.log()))

    def test_unwritable_log_path_does_not_stop_the_daemon(self):
        for path in ["/dev/full", "/proc/plumeter-cannot-create/x.log"]:
            with self.subTest(path=path):
                d = Daemon(config=None)
                with open(d.config_path, "w") as f:
                    f.write(f"address: 127.0.0.1\nport: {d.port}\nlog:\n  log_path: {path}\n")
                with d:
                    self.assertEqual(d.get()[0], 200)
                    self.assertEqual(d.signal(), 0)
                failures = [l for l in d.stderr.splitlines()
                            if l.startswith("Failed to write to log, ")]
                self.assertTrue(failures, d.stderr)
                self.assertIn(path, failures[0])
                self.assertTrue(os.path.exists("/dev/full") and not os.path.isfile("/dev/full"))

    def test_dev_stderr_writes_to_a_socket_given_as_standard_error(self):
        # As under the journal: standard error is a socket, which /dev/stderr cannot reopen.
        d = Daemon(config=None)
        with open(d.config_path, "w") as f:
            f.write(f"address: 127.0.0.1\nport: {d.port}\n"
                    "log:\n  log_path: /dev/stderr\n  level: debug\n  max_size: 0\n")
        ours, theirs = socket.socketpair()
        with ours, theirs:
            proc = subprocess.Popen([BIN, f"--config={d.config_path}"], stdout=subprocess.DEVNULL,
                                    stderr=theirs.fileno())
            theirs.close()
            try:
                self.assertTrue(wait_listening(d.port, proc))
                self.assertEqual(d.get()[0], 200)
                proc.terminate()
                self.assertEqual(proc.wait(timeout=15), 0)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            received = b""
            ours.settimeout(5)
            while chunk := ours.recv(65536):
                received += chunk
        text = received.decode()
        self.assertNotIn("Failed to write to log", text)
        file_lines = [l for l in text.splitlines() if l.startswith("[")]
        for line in file_lines:
            self.assertTrue(LINE.match(line), line)
        messages = log_messages(text)
        self.assertIn(("INFO", "Exit exporter server completed"), messages)
        # max_size 0 rotates a file before every line; a stream is never rotated.
        self.assertGreater(len(file_lines), 3)
        self.assertTrue(os.path.islink("/dev/stderr") and not os.path.exists("/dev/stderr.1"))


    def test_log_path_with_a_nul_byte_touches_no_file(self):
        # The part before the NUL names a missing directory in one case and, in the other, a
        # live file that a rotation would otherwise have renamed or removed.
        for sub, existing in [("logs/n.log", False), ("n.log", True)]:
            with self.subTest(sub=sub):
                d = Daemon(config=None)
                cut = os.path.join(d.dir, sub)
                if existing:
                    for path in (cut, cut + ".4"):
                        with open(path, "w") as f:
                            f.write("mine\n")
                with open(d.config_path, "w") as f:
                    f.write(f'address: 127.0.0.1\nport: {d.port}\n'
                            f'log:\n  log_path: "{cut}\\0junk"\n  max_size: 1\n')
                before = sorted(os.listdir(d.dir))
                with d:
                    for _ in range(3):
                        self.assertEqual(d.get()[0], 200)
                    self.assertEqual(d.signal(), 0)
                failures = [l for l in d.stderr.splitlines()
                            if l.startswith("Failed to write to log, ")]
                self.assertTrue(failures, d.stderr)
                self.assertEqual(set(failures), {
                    f'Failed to write to log, stat "{cut}\\x00junk": invalid argument'})
                self.assertEqual(sorted(os.listdir(d.dir)), before)
                for path in (cut, cut + ".4") if existing else ():
                    with open(path) as f:
                        self.assertEqual(f.read(), "mine\n")


class StandardCollectors(unittest.TestCase):
    def test_only_with_the_option(self):
        with Daemon(args=["--enable-default-prom-reg", "--fluentd_scrape_uri="]) as d:
            body = d.get()[2].decode()
            with open(f"/proc/{d.proc.pid}/maps") as f:
                jemalloc = "libjemalloc" in f.read()
            d.signal()
        # A release build allocates through jemalloc and reports its figures; the sanitizer
        # builds' runtimes replace the allocator, whose figures then cannot be read.
        if jemalloc:
            inuse = re.search(r"^plumeter_runtime_heap_inuse_bytes (\S+)$", body, re.M)
            self.assertIsNotNone(inuse, body)
            self.assertGreater(float(inuse.group(1)), 0)
            self.assertRegex(body, r"(?m)^plumeter_runtime_heap_free_bytes \d")
        for name, kind in [("process_cpu_seconds_total", "counter"),
                           ("process_resident_memory_bytes", "gauge"),
                           ("process_open_fds", "gauge"), ("plumeter_runtime_threads", "gauge"),
                           ("plumeter_build_info", "gauge")]:
            self.assertIn(f"# TYPE {name} {kind}\n", body)
        with Daemon(args=["--fluentd_scrape_uri="]) as d:
            body = d.get()[2].decode()
            d.signal()
        self.assertNotIn("process_", body)
        self.assertNotIn("plumeter_", body)


if __name__ == "__main__":
    unittest.main()
