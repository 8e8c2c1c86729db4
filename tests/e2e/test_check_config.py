"""plumeter-check-config as CI runs it: exit status and output for a clean file, a syntax
error, a type error, an unknown key with and without --strict, a missing file and a usage
error; and the daemon, started on a file the checker passes, runs with the settings it lists."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from daemon import Daemon, free_port

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MAN_PAGE = os.path.join(ROOT, "packaging", "check-config", "plumeter-check-config.1")
CHECK = os.environ.get("PLUMETER_CHECK_CONFIG_BIN") or os.path.join(
    os.path.dirname(os.path.dirname(HERE)), "build", "src", "plumeter-check-config")


def check(*args):
    r = subprocess.run([CHECK, *args], capture_output=True, text=True, timeout=30)
    return r.returncode, r.stdout, r.stderr


class CheckConfig(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_exit_status_and_diagnostics(self):
        clean = self.file("clean.yaml", "address: 0.0.0.0\nport: 9100\nlog:\n  level: info\n")
        syntax = self.file("syntax.yaml", "port: 9100\nlog: [\n")
        mistyped = self.file("type.yaml", "address: 0.0.0.0\nport: \"9100\"\n")
        unknown = self.file("unknown.yaml", "port: 9100\nlog:\n  levle: info\n")
        missing = os.path.join(self.dir.name, "missing.yaml")
        cases = [
            ("clean", [clean], 0, [f"{clean}: 0 errors, 0 warnings"]),
            ("syntax error", [syntax], 1,
             [f"{syntax}:3: error: Failed to parse config file: yaml: line 3: ",
              "; the daemon uses every default"]),
            ("type error", [mistyped], 1,
             [f"{mistyped}:2: error: port: cannot unmarshal !!str `9100` into int64; "
              "the daemon keeps 9052"]),
            ("unknown key", [unknown], 0,
             [f"{unknown}:3: warning: log.levle: names no setting"]),
            ("unknown key, strict", ["--strict", unknown], 1,
             [f"{unknown}:3: error: log.levle: names no setting"]),
            ("missing file", [missing], 1,
             [f"{missing}: error: Failed to read config file: open {missing}: "]),
            ("one bad file of two", [clean, mistyped], 1,
             [f"{clean}: 0 errors", f"{mistyped}: 1 error"]),
        ]
        for name, args, status, want in cases:
            with self.subTest(name):
                code, out, err = check(*args)
                self.assertEqual(code, status, out + err)
                self.assertEqual(err, "")
                for w in want:
                    self.assertIn(w, out)

    def test_usage_errors(self):
        for args in ([], ["--strict"], ["--bogus", "x.yaml"]):
            with self.subTest(args=args):
                code, out, err = check(*args)
                self.assertEqual(code, 2)
                self.assertEqual(out, "")
                self.assertIn("usage: plumeter-check-config [--strict] FILE...", err)

    def test_the_daemon_runs_with_the_settings_listed(self):
        port = free_port()
        log = os.path.join(self.dir.name, "plumeter.log")
        text = f"port: {port}\nmetricsPath: /m\nlog:\n  log_path: {log}\n  level: warn\n"
        code, out, _ = check(self.file("c.yaml", text))
        self.assertEqual(code, 0, out)
        self.assertRegex(out, rf"\n  port +{port}  \(file, line 1\)\n")
        self.assertRegex(out, r"\n  address +\"127\.0\.0\.1\"  \(default\)\n")
        with Daemon(config=text, port=port) as d:
            status, _, _ = d.get("/m")
        self.assertEqual(status, 200)


    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_man_page_renders_without_warnings_and_names_every_option(self):
        r = subprocess.run(["man", "--warnings", "-l", MAN_PAGE], capture_output=True, text=True,
                           env=dict(os.environ, MANWIDTH="80"), timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        options = re.findall(r"--[a-z]+", check("--help")[1])
        self.assertIn("--strict", options)
        for option in options:
            self.assertIn(option, r.stdout)


if __name__ == "__main__":
    unittest.main()
