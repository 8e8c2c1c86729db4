#!/usr/bin/env python3
"""Descriptor exhaustion and SIGTERM under load.

fd-exhaustion: the daemon runs with a low descriptor limit and is offered more connections
than it may hold. It must stay up, must not spin while it cannot accept, and must serve a
correct scrape again soon after the connections go away.

sigterm: SIGTERM arrives while concurrent scrapes are in flight (once against a healthy monitor
agent, once against one that never answers). The daemon must exit with status 0 within the
one-second shutdown deadline plus a margin.

  lifecycle.py [--nofile N] [--seconds S] [--only fd-exhaustion|sigterm ...]
"""

import argparse
import os
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loadlib as L  # noqa: E402

EXIT_MARGIN = 1.5  # seconds past the one-second deadline for the process to be gone


def fd_exhaustion(nofile, hold):
    expected = L.expected_fluentd()
    up, uri = L.fixture_upstream()
    problems = []
    with up, L.Daemon(uri, nofile=nofile, level="warn") as d:
        L.check(L.get(d.port)[0] == 200, "no scrape before the flood")
        socks, refused = [], 0
        # Three times the limit: the daemon accepts until EMFILE, the rest wait in the backlog.
        for _ in range(nofile * 3):
            try:
                socks.append(socket.create_connection(("127.0.0.1", d.port), timeout=2))
            except OSError:
                refused += 1
        time.sleep(0.5)
        fds_full = L.open_fds(d.pid)
        cpu0 = L.cpu_seconds(d.pid)
        # A scrape while descriptors are short: it may wait or fail, but the daemon stays up.
        starved = "answered"
        try:
            status, _, _ = L.get(d.port, timeout=3)
            starved = f"status {status}"
        except (OSError, ConnectionError) as e:
            starved = type(e).__name__
        time.sleep(hold)
        cpu = L.cpu_seconds(d.pid) - cpu0
        busy = cpu / (hold + 3)
        if not d.alive():
            problems.append(f"daemon died at the limit: {d.stderr()[-400:]}")
        if busy > 0.5:
            problems.append(f"daemon busy {busy:.0%} of a core while out of descriptors")
        for s in socks:
            s.close()
        # Served again, with the full exposition, soon after.
        t0 = time.monotonic()
        recovered = None
        deadline = t0 + 10
        while time.monotonic() < deadline and d.alive():
            try:
                status, headers, body = L.get(d.port, timeout=L.FETCH_LIMIT + 1)
                if L.exposition_checker(expected)(status, headers, body) is None:
                    recovered = time.monotonic() - t0
                    break
            except (OSError, ConnectionError):
                pass
            time.sleep(0.1)
        if recovered is None:
            problems.append("no correct scrape within 10 s after the connections closed")
        rss, hwm = d.memory()
        for p in problems:
            print(f"  fd-exhaustion: {p}", flush=True)
        L.report(f"fd-exhaustion nofile={nofile}", not problems, offered=nofile * 3,
                 connected=len(socks), refused=refused, daemon_fds=fds_full,
                 scrape_while_full=starved.replace(" ", "_"),
                 cpu_while_full=f"{busy:.1%}",
                 recovered_in=f"{recovered:.2f}s" if recovered is not None else "never",
                 VmHWM=L.mib(hwm))
    return not problems


def sigterm(path, scrapers, seconds, label):
    up = L.Upstream()
    problems = []
    with up, L.Daemon(up.url(path), level="warn") as d:
        sc = L.Scrapers(d.port, scrapers, seconds + 30, L.status_only_checker, timeout=10)
        sc.start()
        time.sleep(seconds)
        answered_before = len(sc.latencies)
        t0 = time.monotonic()
        d.proc.send_signal(signal.SIGTERM)
        try:
            code = d.proc.wait(timeout=1.0 + EXIT_MARGIN + 5)
        except Exception:
            code = None
        took = time.monotonic() - t0
        sc.stop()
        if code != 0:
            problems.append(f"exit status {code}: {d.stderr()[-400:]}")
        if took > 1.0 + EXIT_MARGIN:
            problems.append(f"took {took:.2f}s to exit")
        for p in problems:
            print(f"  sigterm {label}: {p}", flush=True)
        L.report(f"sigterm {label}", not problems, scrapers=scrapers,
                 answered_before=answered_before, exit_status=code, exit_in=f"{took:.2f}s")
    return not problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nofile", type=int, default=64)
    ap.add_argument("--hold", type=float, default=3)
    ap.add_argument("--scrapers", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=3)
    ap.add_argument("--only", nargs="*")
    a = ap.parse_args()
    L.raise_nofile(4096)
    want = lambda n: not a.only or n in a.only
    ok = True
    try:
        if want("fd-exhaustion"):
            ok = fd_exhaustion(a.nofile, a.hold) and ok
        if want("sigterm"):
            ok = sigterm("/api/plugins.json", a.scrapers, a.seconds, "healthy-upstream") and ok
            ok = sigterm("/hang", a.scrapers, a.seconds, "hanging-upstream") and ok
    except L.CheckFailed as e:
        L.report("lifecycle", False, error=str(e))
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
