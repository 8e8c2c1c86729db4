"""The landing page as a person sees it: loaded in headless Chromium from the running daemon.

Needs PLUMETER_BIN (the daemon binary). Skips, saying why, when Chromium, ChromeDriver or
Selenium is missing. PLUMETER_BROWSER_OUT names a folder for the screenshot (default: the
test's temporary folder, kept only when the test fails).

For work on the page alone, PLUMETER_PAGE_SNAPSHOT may name the page_snapshot tool instead of
PLUMETER_BIN: its output is then served by Python's static file server.
"""

import os
import shutil
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chromium  # noqa: E402
import servers  # noqa: E402

SKIP_PREFIX = "browser test skipped: "


def _why_not():
    reason = chromium.missing()
    if reason:
        return reason
    if not os.environ.get("PLUMETER_BIN") and not os.environ.get("PLUMETER_PAGE_SNAPSHOT"):
        return "PLUMETER_BIN is not set"
    binary = os.environ.get("PLUMETER_BIN") or os.environ["PLUMETER_PAGE_SNAPSHOT"]
    if not os.access(binary, os.X_OK):
        return f"{binary} is not an executable"
    return None


_REASON = _why_not()
if _REASON:
    # ctest matches this line to report the test as skipped rather than passed.
    print(SKIP_PREFIX + _REASON, flush=True)


@unittest.skipIf(_REASON, SKIP_PREFIX + str(_REASON))
class LandingPageInChromium(unittest.TestCase):
    METRICS_PATH = "/scrape/here"

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="plumeter-browser-")
        if os.environ.get("PLUMETER_BIN"):
            cls.server = servers.Daemon(os.environ["PLUMETER_BIN"], cls.workdir,
                                        metrics_path=cls.METRICS_PATH)
        else:
            cls.server = servers.StandIn(os.environ["PLUMETER_PAGE_SNAPSHOT"], cls.workdir,
                                         version="1.0.0")
        try:
            cls.driver = chromium.start(os.path.join(cls.workdir, "chromium-profile"))
        except Exception:
            cls.server.close()
            raise
        cls.failed = False

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.close()
        if cls.failed:
            print(f"kept {cls.workdir} for inspection:\n{cls.server.transcript()}")
        else:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    def run(self, result=None):
        result = super().run(result)
        if result is not None and not result.wasSuccessful():
            type(self).failed = True
        return result

    def url(self, path):
        return self.server.base_url + path

    def test_1_page_renders_with_title_heading_link_and_version(self):
        from selenium.webdriver.common.by import By

        self.driver.get(self.url("/"))
        self.assertEqual(self.driver.title, "plumeter")
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "h1").text, "plumeter")

        links = self.driver.find_elements(By.CSS_SELECTOR, "ul > li > a")
        self.assertEqual([a.text for a in links], ["Metrics"])
        self.assertEqual(links[0].get_attribute("href"), self.url(self.server.metrics_path))

        version = self.driver.find_element(By.CSS_SELECTOR, "p.version").text
        self.assertRegex(version, r"^Version: \S+$")

        # The style sheet is in force: a gradient behind the body, a shadow on the heading,
        # the link list without bullets.
        style = self.driver.execute_script("""
            const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop);
            return {
              background: css(document.body, 'background-image'),
              shadow: css(document.querySelector('h1'), 'text-shadow'),
              bullets: css(document.querySelector('ul'), 'list-style-type'),
              font: css(document.body, 'font-family'),
            };""")
        self.assertIn("linear-gradient", style["background"])
        self.assertNotEqual(style["shadow"], "none")
        self.assertEqual(style["bullets"], "none")
        self.assertIn("Arial", style["font"])

        out = os.environ.get("PLUMETER_BROWSER_OUT") or self.workdir
        os.makedirs(out, exist_ok=True)
        shot = os.path.join(out, "landing_page.png")
        self.assertTrue(self.driver.save_screenshot(shot))
        self.assertGreater(os.path.getsize(shot), 10_000)
        print(f"screenshot: {shot}")

    def test_2_icon_loads_as_a_32x32_image(self):
        self.driver.get(self.url("/"))
        icon = self.driver.find_element("css selector", "link[rel=icon]")
        self.assertEqual(icon.get_attribute("href"), self.url("/favicon.ico"))
        size = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const img = new Image();
            img.onload = () => done([img.naturalWidth, img.naturalHeight]);
            img.onerror = () => done(null);
            img.src = '/favicon.ico?' + Date.now();""")
        self.assertEqual(size, [32, 32])

    def test_3_following_the_link_shows_the_exposition(self):
        from selenium.webdriver.common.by import By

        self.driver.get(self.url("/"))
        self.driver.find_element(By.LINK_TEXT, "Metrics").click()
        self.assertEqual(self.driver.current_url, self.url(self.server.metrics_path))
        body = self.driver.find_element(By.TAG_NAME, "body").text
        self.assertIn("# TYPE exporter_status gauge", body)
        self.assertIn("exporter_status 1", body)

    def test_4_unknown_path_is_not_found(self):
        # Not through the browser: its error pages hide the status. The metrics path with a
        # slash added is the case an operator hits by accident.
        if isinstance(self.server, servers.StandIn):
            self.skipTest("the stand-in's static server has its own 404 page")
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(self.url(self.server.metrics_path + "/"), timeout=10)
        self.assertEqual(caught.exception.code, 404)
        self.assertEqual(caught.exception.read(), b"404 page not found\n")


if __name__ == "__main__":
    unittest.main()
