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

    def test_path_with_a_nul_byte_is_refused_not_cut(self):
        # Only a file line can carry the byte; the file under the cut name holds a port that
        # must not be used, and stays as it was.
        d = Daemon()
        cut = os.path.join(d.dir, "c.yaml")
        other_port, d.port = d.port, DEFAULT_PORT
        os.rename(d.config_path, cut)
        args_file = os.path.join(d.dir, "args.txt")
        with open(args_file, "wb") as f:
            f.write(b"--config=" + cut.encode() + b"\0junk\n")
        d.args = [d.args[0], "@" + args_file]
        before = sorted(os.listdir(d.dir)), os.stat(cut)
        d.start()
        try:
            self.assertEqual(d.get()[0], 200)
            self.assertFalse(wait_listening(other_port, timeout=0.2))
        finally:
            d.signal()
        msgs = messages(d.stderr)
        refusal = ("error", f'Failed to read config file: open "{cut}\\x00junk": invalid argument')
        self.assertIn(refusal, msgs)
        self.assertEqual(msgs[msgs.index(refusal) + 1], ("info", "Use default config"))
        self.assertNotIn("Loaded config file from", d.stderr)
        after = sorted(os.listdir(d.dir)), os.stat(cut)
        self.assertEqual(before[0], after[0])
        self.assertEqual((before[1].st_mtime_ns, before[1].st_size),
                         (after[1].st_mtime_ns, after[1].st_size))

    def test_start_up_line_escapes_what_is_not_printable(self):
        # Letters, marks and symbols, also beyond the BMP, stay; separators other than the
        # space, format, private-use and unassigned characters are escaped.
        d = Daemon()
        name = "c\u00e9e\u0301 \U0001F600\u00a0\u2029\u200b\U000E0001\ue000\U0010FFFD\u0378.yaml"
        path = os.path.join(d.dir, name)
        os.rename(d.config_path, path)
        d.args[1] = f"--config={path}"
        with d:
            d.signal()
        quoted = (d.dir + "/c\u00e9e\u0301 \U0001F600\\u00a0\\u2029\\u200b\\U000e0001"
                  "\\ue000\\U0010fffd\\u0378.yaml")
        self.assertIn(f'level=info msg="Loaded config file from: {quoted}"\n', d.stderr)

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
