"""testssl.sh against the TLS port at the web configuration's defaults: no weak protocol, no
weak cipher, no known vulnerability. The certificate's own findings (a private test CA, a
hundred years of validity, no revocation URL) belong to the fixture, not to the daemon.

Skipped when testssl is not installed (Debian package testssl.sh). About 30 seconds.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from test_web import TLS, WebDaemon

TESTSSL = shutil.which("testssl") or shutil.which("testssl.sh")
# Findings about the test certificate or about testssl's own OpenSSL build.
NOT_OURS = ("cert_", "DNS_CAArecord", "engine_problem", "scanProblem")


@unittest.skipUnless(TESTSSL, "testssl is not installed (Debian package testssl.sh)")
class Testssl(unittest.TestCase):
    def test_defaults_offer_nothing_weak(self):
        out = tempfile.mkdtemp(prefix="plumeter-testssl-")
        report = os.path.join(out, "report.json")
        try:
            with WebDaemon(TLS) as d:
                # Protocols, cipher categories, forward secrecy, server preferences and the
                # vulnerability checks.
                r = subprocess.run([TESTSSL, "--quiet", "--color", "0", "--warnings", "off",
                                    "-p", "-s", "-f", "-S", "-U", "--jsonfile", report,
                                    f"127.0.0.1:{d.port}"],
                                   capture_output=True, timeout=240)
            with open(report) as f:
                findings = json.load(f)
        finally:
            shutil.rmtree(out, ignore_errors=True)
        by_id = {x["id"]: x for x in findings}
        for proto in ("SSLv2", "SSLv3", "TLS1", "TLS1_1"):
            self.assertEqual(by_id[proto]["finding"], "not offered", proto)
        for proto in ("TLS1_2", "TLS1_3"):
            self.assertTrue(by_id[proto]["finding"].startswith("offered"), proto)
        bad = [f"{x['id']}: {x['severity']} {x['finding']}" for x in findings
               if x["severity"] not in ("OK", "INFO") and not x["id"].startswith(NOT_OURS)]
        print(f"\n  testssl exit {r.returncode}; {len(findings)} findings; "
              f"protocols offered: TLS 1.2, TLS 1.3")
        self.assertEqual(bad, [])
        self.assertIn("cipherlist_NULL", by_id)


if __name__ == "__main__":
    unittest.main()
