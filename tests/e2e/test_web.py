"""The endpoint over TLS with basic authentication and client certificates, configured by a web
configuration file: real Prometheus scrapes, refusals, reloading, start-up failures."""

import base64
import http.client
import os
import shutil
import socket
import ssl
import time
import unittest

from daemon import Daemon, FIXTURES, MonitorAgent, expected_fluentd, free_port, wait_listening
from test_prometheus import PROMETHEUS, Prometheus

WEB = os.path.join(FIXTURES, "web")
CA = os.path.join(WEB, "ca.crt")
# htpasswd -nbBC 4 alice secret
ALICE = "$2y$04$k8fHT7/QEDC0oc1fqXcSxuN6fpMdVJzIP9EluXDuE8uzx8ND2ZcFa"
TLS = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
USERS = f"basic_auth_users:\n  alice: {ALICE}\n"
VERIFY = ("  client_auth_type: RequireAndVerifyClientCert\n"
          f"  client_ca_file: {CA}\n")


def basic(user_pass):
    return {"Authorization": "Basic " + base64.b64encode(user_pass.encode()).decode()}


class WebDaemon(Daemon):
    """A daemon whose web configuration and certificates live in its temp dir."""

    def __init__(self, web, args=(), extra_config=""):
        self.web_text = web
        super().__init__(args=args, extra_config=extra_config)
        for name in ("server.crt", "server.key"):
            shutil.copy(os.path.join(WEB, name), os.path.join(self.dir, name))
        self.web_path = os.path.join(self.dir, "web.yml")
        self.write_web(web)
        with open(self.config_path, "a") as f:
            f.write(f"web_config_file: {self.web_path}\n")

    def write_web(self, text, name="web.yml"):
        tmp = os.path.join(self.dir, name + ".new")
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, os.path.join(self.dir, name))

    def install(self, src, name):
        tmp = os.path.join(self.dir, name + ".new")
        shutil.copy(os.path.join(WEB, src), tmp)
        os.replace(tmp, os.path.join(self.dir, name))

    def context(self, cert=None, version=None):
        ctx = ssl.create_default_context(cafile=CA)
        if cert:
            ctx.load_cert_chain(os.path.join(WEB, cert + ".crt"), os.path.join(WEB, cert + ".key"))
        if version:
            ctx.set_ciphers("ALL:@SECLEVEL=0")
            ctx.minimum_version = ctx.maximum_version = version
        return ctx

    def request(self, path="/metrics", headers=None, ctx=None):
        """(status, headers, body) over a new TLS connection."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=20,
                                           context=ctx or self.context())
        try:
            conn.request("GET", path, headers=headers or {})
            r = conn.getresponse()
            return r.status, r.headers, r.read()
        finally:
            conn.close()

    def subject(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            with self.context().wrap_socket(s, server_hostname="127.0.0.1") as t:
                return dict(x[0] for x in t.getpeercert()["subject"])["commonName"]


class Authentication(unittest.TestCase):
    def test_every_route_needs_credentials_and_failures_take_no_token(self):
        web = TLS + USERS + ("http_server_config:\n  headers:\n"
                             "    X-Content-Type-Options: nosniff\n"
                             "    Strict-Transport-Security: max-age=60\n")
        with MonitorAgent() as agent:
            with WebDaemon(web, args=[f"--fluentd_scrape_uri={agent.url()}", "--use_ratelimit",
                                      "--rate_limit_size=3", "--rate_limit_interval=1h"]) as d:
                for path in ("/metrics", "/", "/favicon.ico"):
                    for headers in ({}, basic("alice:wrong"), basic("carol:secret"),
                                    {"Authorization": "Bearer abc"}):
                        status, h, _ = d.request(path, headers)
                        self.assertEqual(status, 401, (path, headers))
                        self.assertEqual(h["WWW-Authenticate"], "Basic")
                        self.assertEqual(h["X-Content-Type-Options"], "nosniff")
                # Twelve refusals took none of the three tokens.
                for _ in range(3):
                    status, h, body = d.request(headers=basic("alice:secret"))
                    self.assertEqual(status, 200)
                    self.assertIn(b"fluentd_info", body)
                    self.assertEqual(h["Strict-Transport-Security"], "max-age=60")
                self.assertEqual(d.request(headers=basic("alice:secret"))[0], 429)
                self.assertEqual(d.request("/", basic("alice:secret"))[0], 200)
            log = d.log() + d.stderr + d.stdout
        for secret in ("secret", "wrong", base64.b64encode(b"alice:secret").decode(),
                       "Authorization"):
            self.assertNotIn(secret, log)

    def test_users_without_tls_guard_the_plain_listener(self):
        with WebDaemon(USERS) as d:
            self.assertEqual(d.get()[0], 401)
            self.assertEqual(d.get(headers=basic("alice:secret"))[0], 200)


class Tls(unittest.TestCase):
    def test_versions_alpn_and_plain_http_on_the_tls_port(self):
        with WebDaemon(TLS) as d:
            self.assertEqual(d.request()[0], 200)
            with self.assertRaises(ssl.SSLError):
                d.request(ctx=d.context(version=ssl.TLSVersion.TLSv1_1))
            self.assertEqual(d.request(ctx=d.context(version=ssl.TLSVersion.TLSv1_2))[0], 200)
            ctx = d.context()
            ctx.set_alpn_protocols(["h2", "http/1.1"])
            with socket.create_connection(("127.0.0.1", d.port), timeout=10) as s:
                with ctx.wrap_socket(s, server_hostname="127.0.0.1") as t:
                    self.assertEqual(t.selected_alpn_protocol(), "http/1.1")
            status, _, body = d.get()  # plain HTTP
            self.assertEqual(status, 400)
            self.assertIn(b"HTTP request to an HTTPS server", body)

    def test_a_silent_client_is_dropped_after_the_handshake_time(self):
        with WebDaemon(TLS) as d:
            with socket.create_connection(("127.0.0.1", d.port), timeout=30) as s:
                start = time.monotonic()
                self.assertEqual(s.recv(1), b"")
                waited = time.monotonic() - start
            self.assertGreater(waited, 8)
            self.assertLess(waited, 20)

    def test_client_certificates(self):
        with WebDaemon(TLS + VERIFY + "  client_allowed_sans: [scraper.example]\n") as d:
            self.assertEqual(d.request(ctx=d.context(cert="client"))[0], 200)
            for cert in (None, "stranger"):
                with self.assertRaises((ssl.SSLError, ConnectionError), msg=cert):
                    d.request(ctx=d.context(cert=cert))
        with WebDaemon(TLS + VERIFY + "  client_allowed_sans: [other.example]\n") as d:
            with self.assertRaises((ssl.SSLError, ConnectionError)):
                d.request(ctx=d.context(cert="client"))


class Reloading(unittest.TestCase):
    def test_a_renewed_certificate_and_a_broken_change(self):
        with WebDaemon(TLS + USERS) as d:
            self.assertEqual(d.subject(), "server one")
            d.install("server2.crt", "server.crt")
            d.install("server2.key", "server.key")
            time.sleep(1.1)  # the files are looked at once a second at most
            self.assertEqual(d.subject(), "server two")

            d.write_web(TLS + "basic_auth_users:\n  alice: not-a-hash\n")
            time.sleep(1.1)
            for _ in range(3):
                self.assertEqual(d.request(headers=basic("alice:secret"))[0], 200)
                time.sleep(0.6)
            self.assertEqual(d.log().count("failed to load again"), 1, d.log())
            self.assertNotIn("not-a-hash", d.log())

            d.write_web(TLS)  # users gone: no credentials needed
            time.sleep(1.1)
            self.assertEqual(d.request()[0], 200)


class StartUp(unittest.TestCase):
    def test_an_invalid_web_configuration_keeps_the_daemon_from_listening(self):
        cases = [
            (TLS + "  cert_filse: x\n", "field cert_filse not found"),
            ("tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
             "No such file or directory"),
            ("rate_limit:\n  interval: 1s\n", "--use_ratelimit"),
        ]
        for web, message in cases:
            d = WebDaemon(web)
            d.start(wait=False)
            self.assertEqual(d.wait(), 1, web)
            self.assertFalse(wait_listening(d.port, timeout=0.2))
            self.assertIn(message, d.log() + d.stderr, web)
        for value in ("123", "[a.yml]", "true"):
            d = Daemon(extra_config=f"web_config_file: {value}\n")
            d.start(wait=False)
            self.assertEqual(d.wait(), 1, value)
            self.assertIn("web_config_file must be a file name", d.log() + d.stderr)
        d = Daemon(extra_config=f"web_config_file: {os.path.join(WEB, 'absent.yml')}\n")
        d.start(wait=False)
        self.assertEqual(d.wait(), 1)


@unittest.skipUnless(PROMETHEUS, "prometheus is not installed (Debian package prometheus)")
class PrometheusOverTls(unittest.TestCase):
    def scrape(self, web, job_extra):
        with MonitorAgent() as agent:
            with WebDaemon(web, args=[f"--fluentd_scrape_uri={agent.url()}"]) as d:
                prom = Prometheus(d.port, job_extra=job_extra)
                try:
                    want = expected_fluentd()
                    up = prom.wait_for("up", lambda r: r and r[0]["value"][1] == "1")
                    series = prom.wait_for("fluentd_info", lambda r: len(r) == len(want))
                    info = prom.read_log()
                finally:
                    prom.stop()
        self.assertTrue(up and up[0]["value"][1] == "1", "not up; prometheus said:\n"
                        + info[-2000:])
        got = {(s["metric"]["plugin_category"], s["metric"]["plugin_id"], s["metric"]["type"]):
               float(s["value"][1]) for s in series}
        self.assertEqual(got, want)

    def test_basic_authentication(self):
        self.scrape(TLS + USERS, "    scheme: https\n"
                    f"    tls_config:\n      ca_file: {CA}\n"
                    "    basic_auth:\n      username: alice\n      password: secret\n")

    def test_client_certificate(self):
        self.scrape(TLS + VERIFY, "    scheme: https\n"
                    f"    tls_config:\n      ca_file: {CA}\n"
                    f"      cert_file: {os.path.join(WEB, 'client.crt')}\n"
                    f"      key_file: {os.path.join(WEB, 'client.key')}\n")


if __name__ == "__main__":
    unittest.main()
