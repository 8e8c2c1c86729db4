"""The configuration file as the running daemon reads it."""

import os
import unittest

from daemon import Daemon, log_messages, messages, wait_listening

DEFAULT_PORT = 9052


class ConfigFile(unittest.TestCase):
    def test_only_port_and_log_path(self):
        d = Daemon(config=None)
        with open(d.config_path, "w") as f:
            f.write(f"port: {d.port}\nlog:\n  log_path: {d.log_path}\n")
        with d:
            self.assertEqual(d.get()[0], 200)
            d.signal()
        self.assertIn(("info", f"Loaded config file from: {d.config_path}"), messages(d.stderr))
        # The default level is debug: Unpack's success leaves nothing, the override is logged.
        self.assertIn(("INFO", "Using command-line parameters to override configuration parameters"),
                      log_messages(d.log()))

    def test_mismatch_keeps_default_port_and_applies_the_rest(self):
        d = Daemon(port=DEFAULT_PORT, config="")
        with open(d.config_path, "w") as f:
            f.write(f"address: 127.0.0.1\nport: abc\nlog:\n  log_path: {d.log_path}\n")
        with d:
            self.assertEqual(d.get()[0], 200)
            d.signal()
        msgs = messages(d.stderr)
        self.assertIn(("error", "Failed to parse config file: yaml: unmarshal errors:\n"
                                "  line 2: cannot unmarshal !!str `abc` into int64"), msgs)
        self.assertIn(("info", "Use default config"), msgs)

    def test_missing_file_uses_defaults(self):
        d = Daemon(port=DEFAULT_PORT)
        os.remove(d.config_path)
        d.start()
        try:
            self.assertEqual(d.get()[0], 200)
        finally:
            d.signal()
        errors = [m for lvl, m in messages(d.stderr) if lvl == "error"]
        self.assertTrue(errors and errors[0].startswith("Failed to read config file: "), errors)

    def test_empty_file_and_only_port_log_to_the_default_path(self):
        default_log = "/var/log/plumeter.log"
        for text, port in [("", DEFAULT_PORT), (None, None)]:
            d = Daemon(port=port)
            config = text if text is not None else f"port: {d.port}\n"
            with open(d.config_path, "w") as f:
                f.write(config)
            with self.subTest(config=config):
                before = os.path.getsize(default_log) if os.path.exists(default_log) else 0
                with d:
                    self.assertEqual(d.get()[0], 200)
                    d.signal()
                msgs = messages(d.stderr)
                self.assertIn(("info", f"Loaded config file from: {d.config_path}"), msgs)
                self.assertIn(("info", "CommonConfig file loaded"), msgs)
                if not os.access(default_log, os.W_OK):
                    continue  # not root: the lines went to "Failed to write to log" instead
                with open(default_log) as f:
                    f.seek(before)
                    tail = f.read()
                unpack_eof = "Failed to unpack config: EOF" in tail
                self.assertEqual(unpack_eof, config == "", tail)

    def test_files_that_end_set_up(self):
        for text in ["log:\n", "---\n"]:
            with self.subTest(text=text):
                d = Daemon(config=text)
                d.start(wait=False)
                self.assertEqual(d.wait(), 1)
                self.assertIn("Parsing log size failed:", d.stderr)
                self.assertFalse(wait_listening(DEFAULT_PORT, d.proc, timeout=0.2))


if __name__ == "__main__":
    unittest.main()
