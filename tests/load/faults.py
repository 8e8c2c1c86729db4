#!/usr/bin/env python3
"""Upstream faults under concurrent scrapes.

For each fault a fresh daemon is pointed at a misbehaving monitor agent and scraped by
concurrent clients for a bounded time. Every scrape must be answered 200 with exporter_status
1 within the fetch time limit plus a second, the daemon must stay up, and its peak memory must
stay under a bound (reported per fault).

  faults.py [--scrapers N] [--seconds S] [--only NAME ...]
"""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loadlib as L  # noqa: E402

GIB = 1 << 30

# name, path on the fixture (None: nothing listening), whether the plugin list still arrives
FAULTS = [
    ("not-listening", None, False),
    ("hang", "/hang", False),
    ("slow-3s", "/slow/3", True),
    ("slow-10s", "/slow/10", False),
    ("slow-body-10s", "/slow-body/10", False),
    ("status-500", "/status/500", False),
    ("garbage", "/garbage", False),
    ("truncated", "/truncated", False),
    ("huge-1GiB", f"/huge/{GIB}", False),
    ("gzip-bomb-1GiB", f"/gzip-bomb/{GIB}", False),
    ("redirect-loop", "/redirect-loop", False),
]

# The body bound is 16 MiB per fetch; a daemon that holds several such bodies at once, or
# buffers past the bound, goes over this.
MEMORY_BOUND_KIB = 256 * 1024


def warm(upstream, path):
    """Fetches once from the fixture so that a precomputed answer (the gzip bomb) is ready."""
    try:
        L.get(upstream.port, path, timeout=30)
    except (OSError, ConnectionError, ValueError):
        pass


def run_fault(name, path, delivers, upstream, scrapers, seconds, expected):
    if path is None:
        uri = f"http://127.0.0.1:{L.free_port()}/api/plugins.json"
    else:
        uri = upstream.url(path)
        if "gzip-bomb" in path:
            warm(upstream, path)
    limit = L.FETCH_LIMIT + 1.0
    good = L.exposition_checker(expected) if delivers else L.status_only_checker

    def check_reply(status, headers, body):
        return good(status, headers, body)

    with L.Daemon(uri, level="warn") as d:
        with L.MemoryWatch(d.pid, interval=0.05) as mw:
            sc = L.Scrapers(d.port, scrapers, seconds, check_reply, timeout=limit + 4)
            sc.start().join()
        s = sc.summary()
        rss, hwm = d.memory()
        alive = d.alive()
        problems = []
        if not alive:
            problems.append(f"daemon died: {d.stderr()[-500:]}")
        if s["failed"]:
            problems.append(f"{s['failed']} bad scrapes, e.g. {sc.failures[:3]}")
        if s["answered"] == 0:
            problems.append("no scrape answered")
        if s["answered"] and s["max"] > limit:
            problems.append(f"slowest scrape {s['max']:.2f}s over {limit:.0f}s")
        if hwm is None or hwm > MEMORY_BOUND_KIB:
            problems.append(f"VmHWM {L.mib(hwm)} over {L.mib(MEMORY_BOUND_KIB)}")
        for p in problems:
            print(f"  {name}: {p}", flush=True)
        L.report(f"fault {name}", not problems, scrapes=s["answered"], failed=s["failed"],
                 p50=f"{s['p50'] * 1000:.0f}ms", max=f"{s['max'] * 1000:.0f}ms",
                 VmRSS=L.mib(rss), VmHWM=L.mib(hwm), threads=L.threads(d.pid))
        return not problems


def fd_targets(pid):
    names = []
    for fd in sorted(os.listdir(f"/proc/{pid}/fd"), key=int):
        try:
            names.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return names


def run_silent_name_server(scrapers, seconds):
    """The scrape URI names a host whose name server never answers: every scrape is still
    answered within the fetch limit, and once the lookups end their threads and descriptors are
    gone (at most one request thread per scraper, the pool's own thread and the CPU threads, one
    per CPU of the two the daemon is given, stay)."""
    name = "silent-name-server"
    if os.geteuid() != 0:
        print(f"  {name}: skipped (needs root for a mount namespace and port 53)")
        return True
    # A UDP socket that takes queries and never answers them.
    swallow = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    swallow.bind(("127.0.0.77", 53))
    tmp = tempfile.mkdtemp(prefix="plumeter-dns-")
    resolv = os.path.join(tmp, "resolv.conf")
    # Each lookup outlives the fetch limit: 2 tries of 4 s.
    with open(resolv, "w") as f:
        f.write("nameserver 127.0.0.77\noptions timeout:4 attempts:2\n")
    limit = L.FETCH_LIMIT + 1.0
    problems = []
    try:
        cpus = set(sorted(os.sched_getaffinity(0))[:2])
        with L.Daemon("http://monitor-agent.test:24220/api/plugins.json", level="warn",
                      resolv_conf=resolv, cpus=cpus) as d:
            time.sleep(0.3)
            threads0 = L.threads(d.pid)
            # The first scrape opens what the daemon keeps for good (/proc/stat, the TLS
            # library's set-up): descriptors are counted after it.
            L.get(d.port, timeout=limit + 4)
            fds0 = L.open_fds(d.pid)
            sc = L.Scrapers(d.port, scrapers, seconds, L.status_only_checker, timeout=limit + 4)
            sc.start().join()
            s = sc.summary()
            during = L.threads(d.pid)
            kept = threads0 + scrapers + 1 + len(cpus)
            # The lookups end after 8 s at most; then nothing of them may be left.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and (L.open_fds(d.pid) > fds0
                                                   or L.threads(d.pid) > kept):
                time.sleep(0.25)
            fds1, threads1 = L.open_fds(d.pid), L.threads(d.pid)
            if not d.alive():
                problems.append(f"daemon died: {d.stderr()[-500:]}")
            if s["failed"] or s["answered"] == 0:
                problems.append(f"{s['failed']} bad of {s['answered']} scrapes: {sc.failures[:3]}")
            if s["answered"] and s["max"] > limit:
                problems.append(f"slowest scrape {s['max']:.2f}s over {limit:.0f}s")
            if fds1 > fds0:
                problems.append(f"descriptors {fds0} before, {fds1} after the lookups ended: "
                                f"{fd_targets(d.pid)}")
            if threads1 > kept:
                problems.append(f"threads {threads0} before, {threads1} after the lookups ended")
    finally:
        swallow.close()
        shutil.rmtree(tmp, ignore_errors=True)
    for p in problems:
        print(f"  {name}: {p}", flush=True)
    L.report(f"fault {name}", not problems, scrapes=s["answered"], max=f"{s['max'] * 1000:.0f}ms",
             threads=f"{threads0}/{during}/{threads1}", fds=f"{fds0}/{fds1}")
    return not problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scrapers", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=15)
    ap.add_argument("--only", nargs="*")
    a = ap.parse_args()
    L.raise_nofile(4096)
    expected = L.expected_fluentd()
    ok = True
    if not a.only or "silent-name-server" in a.only:
        # Three fetch limits at least, so that each scraper starts several lookups.
        ok = run_silent_name_server(a.scrapers, max(a.seconds, 3 * L.FETCH_LIMIT)) and ok
    with L.Upstream() as up:
        for name, path, delivers in FAULTS:
            if a.only and name not in a.only:
                continue
            try:
                ok = run_fault(name, path, delivers, up, a.scrapers, a.seconds, expected) and ok
            except L.CheckFailed as e:
                L.report(f"fault {name}", False, error=str(e))
                ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
