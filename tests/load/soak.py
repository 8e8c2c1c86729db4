#!/usr/bin/env python3
"""Idle connections held open while concurrent scrapers hammer the metrics path.

Every scrape must be answered 200 with exporter_status 1 and exactly the fixture's
fluentd_info samples; the daemon's memory is reported and must stay under a bound that grows
with the idle connections; after the idle connections close, the daemon's descriptors must
come back down (no connection is leaked).

  soak.py [--idle N] [--scrapers N] [--seconds S]
"""

import argparse
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loadlib as L  # noqa: E402

# Per held connection the daemon keeps a socket, a coroutine frame and a read buffer; what a
# connection may cost before we call it a leak or a bloat.
PER_IDLE_KIB = 24
BASE_KIB = 48 * 1024  # the process itself plus the scrapers' working sets


def open_idle(port, n, deadline):
    socks = []
    while len(socks) < n and time.monotonic() < deadline:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
        except OSError as e:
            raise L.CheckFailed(f"idle connection {len(socks)} failed: {e}")
        socks.append(s)
    L.check(len(socks) == n, f"only {len(socks)} of {n} idle connections opened in time")
    return socks


def wait_fds(pid, pred, timeout):
    deadline = time.monotonic() + timeout
    n = L.open_fds(pid)
    while time.monotonic() < deadline:
        n = L.open_fds(pid)
        if n is not None and pred(n):
            return n
        time.sleep(0.1)
    return n


def settled_fds(pid, quiet=0.5, timeout=5):
    """The descriptor count once it has not changed for quiet seconds."""
    deadline = time.monotonic() + timeout
    n, since = L.open_fds(pid), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < quiet:
        time.sleep(0.1)
        m = L.open_fds(pid)
        if m != n:
            n, since = m, time.monotonic()
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", type=int, default=10000)
    ap.add_argument("--scrapers", type=int, default=256)
    ap.add_argument("--seconds", type=float, default=60)
    a = ap.parse_args()

    got = L.raise_nofile(a.idle + a.scrapers + 512)
    L.check(got >= a.idle + a.scrapers + 64, f"descriptor limit {got} too low for the run")
    expected = L.expected_fluentd()
    up, uri = L.fixture_upstream()
    ok = True
    with up, L.Daemon(uri, nofile=a.idle + a.scrapers + 1024, level="warn") as d:
        # The start-up check's own connection may still be open for a moment: count once the
        # descriptors have settled, or the idle connections would seem one short.
        base_fds = settled_fds(d.pid)
        rss0, _ = d.memory()
        socks = open_idle(d.port, a.idle, time.monotonic() + 120)
        held = wait_fds(d.pid, lambda n: n >= base_fds + a.idle, 20)
        rss_idle, _ = d.memory()
        print(f"  {a.idle} idle connections held; daemon fds {base_fds} -> {held}, "
              f"VmRSS {L.mib(rss0)} -> {L.mib(rss_idle)}", flush=True)
        with L.MemoryWatch(d.pid) as mw:
            cpu0 = L.cpu_seconds(d.pid)
            sc = L.Scrapers(d.port, a.scrapers, a.seconds, L.exposition_checker(expected))
            sc.start().join()
            cpu1 = L.cpu_seconds(d.pid)
        s = sc.summary()
        rss, hwm = d.memory()
        alive = d.alive()
        # The idle connections must have survived the load.
        still = L.open_fds(d.pid)
        for sock in socks:
            sock.close()
        # A few descriptors may stay: the fetch keeps up to four idle drivers of two each.
        after = wait_fds(d.pid, lambda n: n <= base_fds + 16, 10)
        bound = BASE_KIB + PER_IDLE_KIB * a.idle
        checks = [
            (alive, "daemon died"),
            (s["failed"] == 0, f"{s['failed']} bad scrapes, e.g. {sc.failures[:3]}"),
            (s["answered"] > 0, "no scrape answered"),
            (still is not None and still >= base_fds + a.idle,
             f"idle connections dropped under load: fds {still}"),
            (after is not None and after <= base_fds + 16,
             f"descriptors not released after the idle connections closed: {after} vs {base_fds}"),
            (hwm is not None and hwm <= bound, f"VmHWM {L.mib(hwm)} over {L.mib(bound)}"),
        ]
        for cond, what in checks:
            if not cond:
                ok = False
                print(f"  check failed: {what}", flush=True)
        L.report(f"soak idle={a.idle} scrapers={a.scrapers} {a.seconds:g}s", ok,
                 scrapes=s["answered"], rate=f"{s['answered'] / a.seconds:.0f}/s",
                 failed=s["failed"], p50=f"{s['p50'] * 1000:.1f}ms",
                 p99=f"{s['p99'] * 1000:.1f}ms", max=f"{s['max'] * 1000:.0f}ms",
                 VmRSS=L.mib(rss), peakRSS=L.mib(mw.peak_rss), VmHWM=L.mib(hwm),
                 bound=L.mib(bound), cpu_per_scrape=
                 f"{(cpu1 - cpu0) / max(1, s['answered']) * 1000:.2f}ms",
                 threads=L.threads(d.pid))
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except L.CheckFailed as e:
        L.report("soak", False, error=str(e))
        sys.exit(1)
