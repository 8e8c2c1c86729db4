#!/usr/bin/env python3
"""End-to-end benchmark: nginx serves static plugin lists on the loopback as a fast monitor
agent; wrk measures the floor (the plugin list fetched straight from nginx, one connection per
request, as the daemon does) and the daemon's metrics path at 1 and 32 connections, with and
without gzip, for 10 and 1,000 plugins. Prints one table row per run and the targets.

The targets that compare the daemon with the floor are judged side by side: after the table,
--pairs pairs of runs (the floor, then at once the daemon) for each of them, and the median of
the pairs' ratios. The machine's speed drifts within minutes; a pair shares its moment.

  bench.py [--seconds S] [--plugins 10,1000] [--pairs N] [--extended] [--tls]
           [--baseline BINARY] [--daemon-cpus 0,1]
  bench.py --memory

--memory instead follows the daemon's memory through a burst and after it, with all CPUs and
under taskset to two of them, and judges the memory targets.
  bench.py --slow [--baseline BINARY]

--slow runs only the waiting runs: the fixture monitor agent answers after a delay, and many
scrapers at once show whether scrapes wait for Fluentd side by side (on 2 CPUs and on all).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "load"))
import loadlib as L  # noqa: E402

MIB = 1024

# --daemon-cpus: the CPUs the daemons of the table, the pairs and the baseline may run on (as
# taskset -c), None for all; wrk and nginx keep every CPU.
DAEMON_CPUS = None


def plugin_list(n):
    """n plugins in the fixture's shape: its non-input entries repeated with fresh ids."""
    with open(L.PLUGINS_JSON) as f:
        fixture = json.load(f)["plugins"]
    templates = [p for p in fixture if p.get("plugin_category") != "input"]
    out = []
    for i in range(n):
        p = json.loads(json.dumps(templates[i % len(templates)]))
        p["plugin_id"] = f"{p['plugin_id']}_{i}"
        if "retry_count" in p:
            p["retry_count"] = i % 7
        if "buffer_queue_length" in p:
            p["buffer_queue_length"] = i % 13
        out.append(p)
    return {"plugins": out}


def wrk(url, conns, seconds, headers=(), threads=2):
    args = ["wrk", f"-t{min(conns, threads)}", f"-c{conns}", f"-d{seconds}s", "--latency",
            "--timeout", "10s"]
    for h in headers:
        args += ["-H", h]
    r = subprocess.run(args + [url], capture_output=True, text=True, timeout=seconds + 60)
    out = r.stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    total = int(re.search(r"(\d+) requests in", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors:.*", out)

    def pct(p):
        m = re.search(rf"^\s+{p}%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
        v, unit = float(m.group(1)), m.group(2)
        return v / 1000 if unit == "us" else v * 1000 if unit == "s" else v

    return {"rps": rps, "requests": total, "p50": pct(50), "p99": pct(99),
            "non2xx": int(bad.group(1)) if bad else 0,
            "errors": errors.group(0) if errors else "", "raw": out}


def footprint(pid):
    """Resident KiB of a live process: all of it, its proportional share (pages shared with
    other processes count in part), its anonymous memory and the file pages of its libraries
    and binary."""
    f = {}
    with open(f"/proc/{pid}/smaps_rollup") as fh:
        for line in fh:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                f[parts[0].rstrip(":")] = int(parts[1])
    return {"rss": f["Rss"], "pss": f["Pss"], "anon": f["Anonymous"],
            "file": f["Rss"] - f["Anonymous"]}


def shared_libraries(pid):
    """The shared libraries a live process has mapped, by file name. A daemon that maps
    libstdc++ or libprotobuf was built without the static dependencies (a build directory
    configured before they existed keeps the shared libraries in its cache): its figures are
    not the release's."""
    names = set()
    with open(f"/proc/{pid}/maps") as fh:
        for line in fh:
            fields = line.split()
            name = os.path.basename(fields[5]) if len(fields) >= 6 else ""
            if ".so" in name:
                names.add(name)
    return sorted(names)


def footprint_text(fp):
    return (f"VmRSS {fp['rss'] / MIB:.1f} MiB (anonymous {fp['anon'] / MIB:.1f}, "
            f"file pages {fp['file'] / MIB:.1f}; PSS {fp['pss'] / MIB:.1f})")


def row(name, conns, gz, r, cpu_ms=None, peak=None):
    cpu = f"{cpu_ms:8.3f}" if cpu_ms is not None else "       -"
    pk = f"{peak / MIB:8.1f}" if peak is not None else "       -"
    extra = ""
    if r["non2xx"]:
        extra += f"  non-2xx={r['non2xx']}"
    if r["errors"]:
        extra += f"  {r['errors']}"
    print(f"{name:<22}{conns:>5} {gz:<5}{r['rps']:>10.0f}{r['p50']:>9.2f}{r['p99']:>9.2f}"
          f"{cpu}{pk}{extra}", flush=True)


# The targets that compare the daemon with the floor, at 32 connections: plugins -> (gzip,
# the share of the floor to reach, the target's text).
RATIO_TARGETS = {
    10: (False, 0.25, "10 plugins, 32 conns: >= 1/4 of the floor"),
    1000: (True, 0.1, "1000 plugins, 32 conns, gzip: >= 1/10 of the floor"),
}


def side_by_side(nginx, sizes, seconds, pairs):
    """For each ratio target: the floor and at once the daemon, pairs times, and the daemon's
    share of the floor in each pair."""
    out = {}
    print(f"\nside by side, 32 conns, {pairs} pairs ({seconds}s floor, then {seconds}s daemon)")
    for n in (n for n in sizes if n in RATIO_TARGETS):
        gz = RATIO_TARGETS[n][0]
        uri = nginx.url(f"plugins-{n}.json")
        hdrs = ["Accept-Encoding: gzip"] if gz else []
        with L.Daemon(uri, level="warn", cpus=DAEMON_CPUS) as d:
            time.sleep(0.5)
            L.get(d.port)
            ratios = []
            for _ in range(pairs):
                fl = wrk(uri, 32, seconds, ["Connection: close"])
                dm = wrk(f"http://127.0.0.1:{d.port}/metrics", 32, seconds, hdrs)
                L.check(fl["non2xx"] == 0 and dm["non2xx"] == 0, "a failed request in a pair")
                ratios.append(dm["rps"] / fl["rps"])
                print(f"  {n}p{' gzip' if gz else ''}: floor {fl['rps']:.0f}/s, "
                      f"daemon {dm['rps']:.0f}/s, {ratios[-1]:.2f}x", flush=True)
        out[("pairs", n)] = ratios
    return out


def memory_point(d):
    rss, hwm = d.memory()
    return {"anon": footprint(d.pid)["anon"], "rss": rss, "hwm": hwm}


def memory_run(nginx, cpus, burst_seconds):
    """One daemon through idle, a burst of 32 concurrent gzip scrapes, the quiet after it and
    then one scrape a second. cpus: the set of CPUs it may run on, or None for all of them."""
    uri = nginx.url("plugins-1000.json")
    gz = ("Accept-Encoding", "gzip")
    d = L.Daemon(uri, level="warn", cpus=cpus)
    points = {}
    with d:
        time.sleep(0.5)
        st, _, _ = L.get(d.port, headers=[gz])
        L.check(st == 200, f"a first scrape gave {st}")
        time.sleep(2)
        points["idle"] = memory_point(d)
        with L.MemoryWatch(d.pid, interval=0.02) as mw:
            cpu0 = L.cpu_seconds(d.pid)
            r = wrk(f"http://127.0.0.1:{d.port}/metrics", 32, burst_seconds,
                    ["Accept-Encoding: gzip"], threads=4)
            r["cpu_ms"] = (L.cpu_seconds(d.pid) - cpu0) / max(1, r["requests"]) * 1000
        L.check(r["non2xx"] == 0, "a failed scrape in the burst")
        peak = memory_point(d)
        peak["rss"] = max(peak["rss"], mw.peak_rss)
        points["burst peak"] = peak
        ended = time.monotonic()
        for after in (5, 30, 60):
            time.sleep(max(0, ended + after - time.monotonic()))
            points[f"{after} s after"] = memory_point(d)
        # Prometheus's cadence: the most seen just after each of 15 scrapes a second apart.
        worst = {"anon": 0, "rss": 0, "hwm": 0}
        for _ in range(15):
            started = time.monotonic()
            st, _, _ = L.get(d.port, headers=[gz])
            L.check(st == 200, f"a scrape at 1/s gave {st}")
            p = memory_point(d)
            worst = {k: max(worst[k], p[k]) for k in worst}
            time.sleep(max(0, started + 1 - time.monotonic()))
        points["1/s for 15 s"] = worst
        points["threads"] = L.threads(d.pid)
    return points, r


MEMORY_COLUMNS = ("idle", "burst peak", "5 s after", "30 s after", "60 s after", "1/s for 15 s")


def memory_mode(nginx, which):
    """The memory table for all CPUs and taskset to two, and the memory targets."""
    print(f"daemon: {L.BIN}\n1,000 plugins, gzip; burst: wrk -t4 -c32 -d5s; anonymous memory "
          f"(smaps_rollup) / VmRSS in MiB; burst peak: VmHWM\n")
    print(f"{'':<14}" + "".join(f"{c:>15}" for c in MEMORY_COLUMNS) + f"{'req/s':>9}{'cpu ms':>8}")
    ncpu = len(os.sched_getaffinity(0))
    ok = True
    targets = []
    settings = [(f"all {ncpu} CPUs", None), ("taskset 0,1", {0, 1})]
    for label, cpus in [s for s in settings if which == "both" or (which == "2") == bool(s[1])]:
        pts, r = memory_run(nginx, cpus, 5)
        cells = []
        for c in MEMORY_COLUMNS:
            p = pts[c]
            second = p["hwm"] if c == "burst peak" else p["rss"]
            cells.append(f"{p['anon'] / MIB:6.1f} /{second / MIB:6.1f}")
        print(f"{label:<14}" + "".join(f"{x:>15}" for x in cells) + f"{r['rps']:>9.0f}"
              f"{r['cpu_ms']:>8.2f}   threads after: {pts['threads']}", flush=True)
        idle = pts["idle"]["anon"]
        hwm_goal = 40 if cpus else 64
        targets += [
            (f"{label}: idle after a scrape, anonymous <= 4 MiB", idle <= 4 * MIB,
             f"{idle / MIB:.1f} MiB"),
            (f"{label}: 30 s after the burst, anonymous within 4 MiB of idle",
             pts["30 s after"]["anon"] - idle <= 4 * MIB,
             f"+{(pts['30 s after']['anon'] - idle) / MIB:.1f} MiB"),
            (f"{label}: scrapes at 1/s after it, anonymous within 6 MiB of idle",
             pts["1/s for 15 s"]["anon"] - idle <= 6 * MIB,
             f"+{(pts['1/s for 15 s']['anon'] - idle) / MIB:.1f} MiB"),
            (f"{label}: burst peak VmHWM <= {hwm_goal} MiB",
             pts["burst peak"]["hwm"] <= hwm_goal * MIB,
             f"{pts['burst peak']['hwm'] / MIB:.1f} MiB"),
        ]
    print("\ntargets:")
    for text, cond, figure in targets:
        ok = ok and cond
        print(f"  {'met ' if cond else 'MISS'} {text}: {figure}")
    return 0 if ok else 1


EXTENDED = "fluentd:\n  extended_metrics: true\n  workers: 1\n"


def cpu_pairs(first, second, seconds, pairs, schemes=("http", "http"), extra=((), ())):
    """CPU per 1,000-plugin gzip scrape of two running daemons, scraped alternately pairs
    times: the ratios second / first. schemes and extra (headers) are per daemon."""
    ratios = []
    for _ in range(pairs):
        cpu = []
        for d, scheme, hdrs in zip((first, second), schemes, extra):
            cpu0 = L.cpu_seconds(d.pid)
            r = wrk(f"{scheme}://127.0.0.1:{d.port}/metrics", 32, seconds,
                    ["Accept-Encoding: gzip", *hdrs])
            L.check(r["non2xx"] == 0, "a failed request in a pair")
            cpu.append((L.cpu_seconds(d.pid) - cpu0) / max(1, r["requests"]) * 1000)
        ratios.append(cpu[1] / cpu[0])
        print(f"  {cpu[0]:.3f} ms, then {cpu[1]:.3f} ms: {ratios[-1]:.2f}x", flush=True)
    return ratios


def extended_pairs(nginx, seconds, pairs):
    """The extended families on against the default exposition."""
    uri = nginx.url("plugins-1000.json")
    print(f"\nextended families, 1000p gzip, 32 conns, {pairs} pairs ({seconds}s default, "
          f"then {seconds}s extended)")
    with L.Daemon(uri, level="warn") as plain, \
            L.Daemon(uri, level="warn", config_extra=EXTENDED) as ext:
        for d in (plain, ext):
            st, _, body = L.get(d.port)
            L.check(st == 200, f"a first scrape gave {st}")
        L.check(b"fluentd_plugin_emit_records_total{" in body, "extended families missing")
        return {("extended",): cpu_pairs(plain, ext, seconds, pairs)}


# htpasswd -nbBC 10 bench bench: the cost operators are told to use.
BENCH_HASH = "$2y$10$b9LYegpG2h45piGRn9qj5OIFTMhOxBPXCUYazBIpsQqT7ZbyHZQni"
BENCH_AUTH = "Authorization: Basic YmVuY2g6YmVuY2g="


def tls_pairs(nginx, seconds, pairs):
    """TLS with basic authentication against the plain endpoint: over kept-alive connections
    (as Prometheus scrapes), then with a new connection (and handshake) for every scrape."""
    uri = nginx.url("plugins-1000.json")
    web_dir = tempfile.mkdtemp(prefix="plumeter-bench-web-")
    fixtures = os.path.join(ROOT, "tests", "fixtures", "web")
    web = os.path.join(web_dir, "web.yml")
    with open(web, "w") as f:
        f.write(f"tls_server_config:\n  cert_file: {fixtures}/server.crt\n"
                f"  key_file: {fixtures}/server.key\n"
                f"basic_auth_users:\n  bench: {BENCH_HASH}\n")
    out = {}
    try:
        with L.Daemon(uri, level="warn") as plain, \
                L.Daemon(uri, level="warn", config_extra=f"web_config_file: {web}\n") as tls:
            st, _, _ = L.get(plain.port)
            L.check(st == 200, f"a first scrape gave {st}")
            first, later = auth_timings(tls.port)
            print(f"\nTLS + basic auth: one kept-alive connection, first request {first:.1f} ms "
                  f"(bcrypt cost 10), the next ones {later:.1f} ms at most")
            out[("auth first",)] = (first, later)
            for label, hdrs in (("kept-alive", []), ("new connection", ["Connection: close"])):
                print(f"\nTLS + basic auth against plain, 1000p gzip, 32 conns, {label}, "
                      f"{pairs} pairs ({seconds}s plain, then {seconds}s TLS)")
                out[("tls", label)] = cpu_pairs(plain, tls, seconds, pairs, ("http", "https"),
                                                (hdrs, [BENCH_AUTH, *hdrs]))
    finally:
        shutil.rmtree(web_dir, ignore_errors=True)
    return out


def auth_timings(port, n=5):
    """Milliseconds of the first request of a TLS connection with credentials, and the
    longest of the next n-1 on the same connection."""
    import http.client
    import ssl
    ctx = ssl.create_default_context(
        cafile=os.path.join(ROOT, "tests", "fixtures", "web", "ca.crt"))
    conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx, timeout=30)
    conn.connect()
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        conn.request("GET", "/", headers={"Authorization": BENCH_AUTH.split(": ", 1)[1]})
        r = conn.getresponse()
        r.read()
        L.check(r.status == 200, f"an authenticated request gave {r.status}")
        times.append((time.perf_counter() - t0) * 1000)
    conn.close()
    return times[0], max(times[1:])


def baseline_pairs(nginx, sizes, seconds, pairs, baseline):
    """Another build of the daemon (before a change) against this one, on the same machine at
    the same moment: what a single table cannot show on a machine whose speed drifts. For every
    size, 1 and 32 connections, plain and gzip: the ratios (this build / the baseline) of the
    CPU per scrape and of the scrapes per second, run alternately pairs times."""
    print(f"\nbaseline {baseline}, {pairs} pairs ({seconds}s baseline, then {seconds}s this "
          f"build)")
    url = "http://127.0.0.1:{}/metrics"
    out = {}
    for n in sizes:
        uri = nginx.url(f"plugins-{n}.json")
        with L.Daemon(uri, level="warn", binary=baseline, cpus=DAEMON_CPUS) as before, \
                L.Daemon(uri, level="warn", cpus=DAEMON_CPUS) as after:
            for d in (before, after):
                st, _, _ = L.get(d.port)
                L.check(st == 200, f"a first scrape gave {st}")
            for conns in (1, 32):
                for gz in (False, True):
                    hdrs = ["Accept-Encoding: gzip"] if gz else []
                    cpu_ratios, rps_ratios = [], []
                    for _ in range(pairs):
                        cpu, rps = [], []
                        for d in (before, after):
                            cpu0 = L.cpu_seconds(d.pid)
                            r = wrk(url.format(d.port), conns, seconds, hdrs)
                            L.check(r["non2xx"] == 0, "a failed request in a pair")
                            cpu.append((L.cpu_seconds(d.pid) - cpu0) / max(1, r["requests"])
                                       * 1000)
                            rps.append(r["rps"])
                        cpu_ratios.append(cpu[1] / cpu[0])
                        rps_ratios.append(rps[1] / rps[0])
                        print(f"  {n}p {conns} conns {'gzip' if gz else 'no  '}: "
                              f"{cpu[0]:.3f} ms, {rps[0]:.0f}/s, then {cpu[1]:.3f} ms, "
                              f"{rps[1]:.0f}/s: cpu {cpu_ratios[-1]:.2f}x, rate "
                              f"{rps_ratios[-1]:.2f}x", flush=True)
                    out[("baseline", n, conns, gz)] = (cpu_ratios, rps_ratios)
    return out


# The waiting runs: (the upstream's delay in ms, scrapers, the daemon's CPUs or None for all,
# the least scrapes/s or None, the median to stay under in ms).
SLOW_RUNS = [
    (300, 64, {0, 1}, 190, 350),
    (300, 64, None, 190, 350),
    (50, 24, {0, 1}, None, 60),
]


def slow_runs(binaries, seconds):
    """Scrapes against an upstream that answers after a delay: independent scrapes wait side
    by side, so the rate approaches scrapers / delay and the median the delay."""
    results = []
    print(f"{'run':<34}{'conns':>5}{'req/s':>9}{'p50 ms':>9}{'p99 ms':>9}")
    with L.Upstream() as up:
        for delay, conns, cpus, min_rps, max_p50 in SLOW_RUNS:
            for label, binary in binaries:
                where = "2 CPUs" if cpus else "all CPUs"
                with L.Daemon(up.url(f"/slow/{delay / 1000}"), level="warn", binary=binary,
                              cpus=cpus) as d:
                    st, _, _ = L.get(d.port)
                    L.check(st == 200, f"a first scrape gave {st}")
                    r = wrk(f"http://127.0.0.1:{d.port}/metrics", conns, seconds)
                name = f"{label} {delay}ms upstream, {where}"
                print(f"{name:<34}{conns:>5}{r['rps']:>9.0f}{r['p50']:>9.1f}{r['p99']:>9.1f}"
                      f"{'  non-2xx=' + str(r['non2xx']) if r['non2xx'] else ''}", flush=True)
                if label == "this build":
                    results.append((delay, conns, where, min_rps, max_p50, r))
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--plugins", default="10,1000")
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--extended", action="store_true",
                    help="also compare the opt-in extended families' CPU with the default's")
    ap.add_argument("--tls", action="store_true",
                    help="also compare TLS with basic authentication against plain HTTP")
    ap.add_argument("--baseline", metavar="BINARY",
                    help="also compare the CPU per scrape with another build's, in pairs")
    ap.add_argument("--memory", action="store_true",
                    help="only the memory through a burst and after it (about 3 minutes)")
    ap.add_argument("--memory-cpus", choices=("both", "all", "2"), default="both",
                    help="with --memory: all CPUs, taskset to two of them, or both in turn")
    ap.add_argument("--slow", action="store_true",
                    help="only the runs against an upstream that answers after a delay")
    ap.add_argument("--daemon-cpus", metavar="LIST",
                    help="confine the daemons of the table, the pairs and the baseline to "
                         "these CPUs (as taskset -c 0,1)")
    a = ap.parse_args()
    if a.daemon_cpus:
        global DAEMON_CPUS
        DAEMON_CPUS = {int(c) for c in a.daemon_cpus.split(",")}
    if a.slow:
        binaries = ([("baseline", a.baseline)] if a.baseline else []) + [("this build", None)]
        ok = True
        for delay, conns, where, min_rps, max_p50, r in slow_runs(binaries, 4):
            cond = r["non2xx"] == 0 and r["p50"] < max_p50 and (min_rps is None
                                                                 or r["rps"] >= min_rps)
            ok = ok and cond
            want = (f">= {min_rps}/s, " if min_rps else "") + f"median < {max_p50} ms"
            print(f"  {'met ' if cond else 'MISS'} {delay} ms upstream, {conns} scrapers, "
                  f"{where}: {want}: {r['rps']:.0f}/s, median {r['p50']:.1f} ms")
        return 0 if ok else 1
    for tool in ("wrk",):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed (Debian package {tool})")
    if not L.nginx_binary():
        sys.exit("nginx is not installed (Debian package nginx-light)")
    L.raise_nofile(4096)
    sizes = [1000] if a.memory else [int(s) for s in a.plugins.split(",")]
    root = tempfile.mkdtemp(prefix="plumeter-bench-")
    os.chmod(root, 0o755)  # nginx's workers drop root
    results = {}
    try:
        for n in sizes:
            with open(os.path.join(root, f"plugins-{n}.json"), "w") as f:
                json.dump(plugin_list(n), f, separators=(",", ":"))
        if a.memory:
            with L.Nginx(root) as nginx:
                return memory_mode(nginx, a.memory_cpus)
        print(f"daemon: {L.BIN}\nrun: {a.seconds}s each, wrk --latency, loopback, "
              f"nginx 1 worker as the monitor agent; daemon CPUs: "
              f"{a.daemon_cpus or 'all'}\n")
        print(f"{'run':<22}{'conns':>5} {'gzip':<5}{'req/s':>10}{'p50 ms':>9}{'p99 ms':>9}"
              f"{'cpu ms':>8}{'peakMiB':>8}")
        with L.Nginx(root) as nginx:
            for n in sizes:
                size = os.path.getsize(os.path.join(root, f"plugins-{n}.json"))
                for c in (1, 32):
                    r = wrk(nginx.url(f"plugins-{n}.json"), c, a.seconds, ["Connection: close"])
                    results[("floor", n, c)] = r
                    L.check(r["non2xx"] == 0, f"nginx failed the plugin list: {r['raw']}")
                    row(f"floor {n}p ({size // 1024}KiB)", c, "-", r)
            for n in sizes:
                uri = nginx.url(f"plugins-{n}.json")
                with L.Daemon(uri, level="warn", cpus=DAEMON_CPUS) as d:
                    time.sleep(0.5)
                    at_start = footprint(d.pid)
                    st, _, body = L.get(d.port)
                    samples, _ = L.fluentd_samples(body)
                    L.check(st == 200 and len(samples) == 3 * n,
                            f"{n} plugins: scrape gave {st} with {len(samples)} samples")
                    # Idle as it is between Prometheus's scrapes: a scrape has run its code
                    # once, and the idle trim has run.
                    time.sleep(2)
                    idle = footprint(d.pid)
                    if n == sizes[0]:
                        print(f"{'':<22}shared libraries: {', '.join(shared_libraries(d.pid))}")
                    print(f"{'':<22}at start {footprint_text(at_start)}\n"
                          f"{'':<22}idle after a scrape {footprint_text(idle)}", flush=True)
                    for gz in (False, True):
                        for c in (1, 32):
                            hdrs = ["Accept-Encoding: gzip"] if gz else []
                            with L.MemoryWatch(d.pid, interval=0.02) as mw:
                                cpu0 = L.cpu_seconds(d.pid)
                                r = wrk(f"http://127.0.0.1:{d.port}/metrics",
                                        c, a.seconds, hdrs)
                                cpu1 = L.cpu_seconds(d.pid)
                            cpu_ms = (cpu1 - cpu0) / max(1, r["requests"]) * 1000
                            results[("daemon", n, c, gz)] = (r, cpu_ms, mw.peak_rss)
                            row(f"plumeter {n}p", c, "gzip" if gz else "no", r, cpu_ms,
                                mw.peak_rss)
                    _, hwm = d.memory()
                    # The heap is given back once scrapes have paused for a second.
                    time.sleep(5)
                    after_rss, _ = d.memory()
                    print(f"{'':<22}VmRSS 5 s after the runs {after_rss / MIB:.1f} MiB; "
                          f"VmHWM {hwm / MIB:.1f} MiB; threads {L.threads(d.pid)}", flush=True)
            if a.pairs > 0:
                results.update(side_by_side(nginx, sizes, a.seconds, a.pairs))
            if a.extended and 1000 in sizes:
                results.update(extended_pairs(nginx, a.seconds, max(1, a.pairs)))
            if a.tls and 1000 in sizes:
                results.update(tls_pairs(nginx, a.seconds, max(1, a.pairs)))
            if a.baseline:
                results.update(baseline_pairs(nginx, sizes, a.seconds, max(1, a.pairs),
                                              a.baseline))
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print("\ntargets:")
    ok = True

    def target(text, cond, figure):
        nonlocal ok
        ok = ok and cond
        print(f"  {'met ' if cond else 'MISS'} {text}: {figure}")

    def ratio_target(n):
        gz, share, text = RATIO_TARGETS[n]
        if ("pairs", n) in results:
            ratios = results[("pairs", n)]
            mid = sorted(ratios)[len(ratios) // 2]
            # Three places, so that a median just under the goal does not print as the goal.
            target(text, mid >= share, f"median {mid:.3f}x of {len(ratios)} side-by-side pairs "
                   f"({', '.join(f'{x:.2f}' for x in ratios)})")
        else:
            fl, dm = results[("floor", n, 32)]["rps"], results[("daemon", n, 32, gz)][0]["rps"]
            target(text, dm >= fl * share, f"{dm:.0f} vs floor {fl:.0f} ({dm / fl:.3f}x)")

    if 10 in sizes:
        ratio_target(10)
    if 1000 in sizes:
        _, cpu_ms, _ = results[("daemon", 1000, 32, True)]
        ratio_target(1000)
        target("1000 plugins, 32 conns, gzip: <= 4 ms CPU per scrape", cpu_ms <= 4,
               f"{cpu_ms:.3f} ms")
    if ("extended",) in results:
        ratios = sorted(results[("extended",)])
        mid = ratios[len(ratios) // 2]
        target("1000 plugins, gzip, extended families on: <= 2x the default's CPU per scrape",
               mid <= 2, f"median {mid:.2f}x of {len(ratios)} pairs")
    for key in sorted(k for k in results if k[0] == "baseline"):
        _, n, conns, gz = key
        cpu, rps = (sorted(x) for x in results[key])
        mid_cpu, mid_rps = cpu[len(cpu) // 2], rps[len(rps) // 2]
        text = f"{n}p {conns} conns{' gzip' if gz else ''} against the baseline"
        target(f"{text}: CPU per scrape <= 1.10x", mid_cpu <= 1.10,
               f"median {mid_cpu:.2f}x of {len(cpu)} pairs")
        if conns == 32:
            target(f"{text}: scrapes/s >= 0.90x", mid_rps >= 0.90,
                   f"median {mid_rps:.2f}x of {len(rps)} pairs")
    if ("tls", "kept-alive") in results:
        ratios = sorted(results[("tls", "kept-alive")])
        mid = ratios[len(ratios) // 2]
        target("1000 plugins, gzip, kept-alive: TLS + basic auth <= 1.15x the plain CPU per "
               "scrape", mid <= 1.15, f"median {mid:.2f}x of {len(ratios)} pairs")
        ratios = sorted(results[("tls", "new connection")])
        print(f"  a scrape on a new connection (handshake included), TLS + basic auth against "
              f"plain: median {ratios[len(ratios) // 2]:.2f}x of {len(ratios)} pairs")
        first, later = results[("auth first",)]
        target("later requests with the same credentials run no bcrypt", later < first / 4,
               f"first {first:.1f} ms, later ones {later:.1f} ms at most")
    # The memory goals are in anonymous memory and judged by --memory; VmRSS also counts the
    # shared libraries' pages, so the table's VmRSS figures are shown, not judged.
    return 0


if __name__ == "__main__":
    sys.exit(main())
