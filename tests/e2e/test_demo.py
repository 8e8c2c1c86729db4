"""The one-command demo: a sample monitor agent, the daemon, one scrape, a clean stop."""

import os
import socket
import subprocess
import unittest

from daemon import BIN, free_port

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Demo(unittest.TestCase):
    def test_scrapes_once_and_stops(self):
        port = free_port()
        env = dict(os.environ, PLUMETER_BIN=BIN, PLUMETER_DEMO_PORT=str(port))
        done = subprocess.run([os.path.join(ROOT, "scripts", "demo.sh"), "--once"], env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"http://127.0.0.1:{port}/metrics", done.stdout)
        self.assertIn('fluentd_info{plugin_category="output",plugin_id="out_es",'
                      'type="retry_count"} 17\n', done.stdout)
        self.assertIn("exporter_status 1\n", done.stdout)
        # The demo turns the extended families on, with two workers' agents.
        self.assertIn('fluentd_up{worker="0"} 1\n', done.stdout)
        self.assertIn('fluentd_up{worker="1"} 1\n', done.stdout)
        self.assertIn('fluentd_plugin_retries_total{plugin_category="output",plugin_id="out_file",'
                      'plugin_type="file",worker="1"} 3\n', done.stdout)

    def test_refuses_a_port_already_taken(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            env = dict(os.environ, PLUMETER_BIN=BIN, PLUMETER_DEMO_PORT=str(port))
            done = subprocess.run([os.path.join(ROOT, "scripts", "demo.sh"), "--once"], env=env,
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"port {port} on 127.0.0.1 is already in use", done.stderr)
        self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()
