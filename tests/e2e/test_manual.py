"""What an operator reads and types: the daemon's manual page and its shell completion."""

import os
import shutil
import subprocess
import tempfile
import unittest

from daemon import BIN


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=30, **kw)


class ManualPage(unittest.TestCase):
    def test_sections_in_order_after_the_four_of_the_options(self):
        page = run([BIN, "--help-man"]).stdout
        head = ('.TH "plumeter" 1\n.SH "NAME"\nplumeter\n.SH "SYNOPSIS"\n.TP\n'
                '\\fBplumeter [<flags>]\\fR\n.SH "DESCRIPTION"\n.SH "OPTIONS"\n.TP\n')
        self.assertTrue(page.startswith(head), page[:300])
        headings = [l for l in page.splitlines() if l.startswith(".SH ")]
        self.assertEqual(headings, [f'.SH "{h}"' for h in [
            "NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "METRICS", "SIGNALS",
            "EXIT STATUS", "EXAMPLES", "NOTES", "SEE ALSO"]])
        # OPTIONS holds the registry's rows alone: one for each of the nine visible options.
        options = page[page.index('.SH "OPTIONS"\n'):page.index('.SH "FILES"\n')]
        self.assertEqual(options.count(".TP\n"), 9, options)
        self.assertIn("\\fB\\-\\-enable\\-default\\-prom\\-reg\\fR\nenable default prom reg\n",
                      options)

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_renders_without_warnings(self):
        with tempfile.NamedTemporaryFile("w", suffix=".1") as f:
            f.write(run([BIN, "--help-man"]).stdout)
            f.flush()
            r = run(["man", "--warnings", "-l", f.name], env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        for text in ["/etc/default/plumeter", "/var/log/private/plumeter", "retry_count",
                     "--scrape_uri is checked and kept, but does not change the scrape"]:
            self.assertIn(text, " ".join(r.stdout.split()))


class Completion(unittest.TestCase):
    @unittest.skipUnless(shutil.which("bash"), "no bash")
    def test_candidates_with_nothing_on_standard_error(self):
        script = run([BIN, "--completion-script-bash"]).stdout
        with tempfile.NamedTemporaryFile("w", suffix=".bash") as f:
            f.write(script)
            f.flush()
            # The daemon logs its start-up line on standard error before it parses.
            self.assertIn("level=info", run([BIN, "--completion-bash", "--ra"]).stderr)
            r = run(["bash", "-c", f'source {f.name}; COMP_WORDS=("$1" --ra); COMP_CWORD=1; '
                     '_plumeter_bash_autocomplete; printf "%s\\n" "${COMPREPLY[@]}"',
                     "bash", BIN])
        self.assertEqual(r.stderr, "")
        self.assertEqual(r.stdout, "--rate_limit_interval\n--rate_limit_size\n")


if __name__ == "__main__":
    unittest.main()
