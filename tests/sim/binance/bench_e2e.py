#!/usr/bin/python3
"""Figures of the real daemon against the simulator, printed, not asserted.

  CORVANITE_BIN=build/corvanite tests/sim/binance/bench_e2e.py [--symbols 300] [--idle-s 10] [--samples 20]

- resident memory (VmRSS, VmHWM) of `corvanite run` with one binance-futures executor streaming the
  simulator's futures instruments plus --symbols synthetic ones (futures warm-up: up to ~70 s);
- CPU of that executor while idle with its streams open, over --idle-s seconds;
- the same two on a binance-spot executor (three symbols);
- time from `ticket.place` on the socket to the venue's first child order, on spot, --samples times.
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_binance import DOC_KEY, DOC_SECRET, HERE, Daemon, Venue, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def proc_status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM", "Threads"):
                out[key] = value.strip()
    return out


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def idle_cpu(pid, idle_s, what):
    before, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(idle_s)
    used, span = cpu_seconds(pid) - before, time.monotonic() - t0
    print(f"  idle CPU, {what}, over {span:.1f} s: {100 * used / span:.2f} % of one core")


def run(binary, entry, venue_args, idle_s, ready_s, samples=0):
    with tempfile.TemporaryDirectory() as tmp:
        venue = Venue(tmp, os.path.join(HERE, "run_sim.py"), extra_args=venue_args)
        daemon = Daemon(binary, tmp, venue.endpoints, {entry: (DOC_KEY, DOC_SECRET)})
        try:
            started = time.monotonic()
            status, ready = daemon.wait_ready(entry, ready_s)
            if not ready:
                print(f"{entry}: not ready after {ready_s} s: {status}\n{daemon.log_tail()}")
                return
            print(f"{entry}: ready after {time.monotonic() - started:.1f} s")
            if entry == "binance-futures":
                conns = venue.get("/_sim/connections")
                streams = sum(len(c["streams"]) for c in conns if c["kind"] == "market")
                print(f"  market streams subscribed: {streams}")
            time.sleep(2)  # let the subscriptions settle
            pid = daemon.proc.pid
            idle_cpu(pid, idle_s, "market moving")
            venue.post("/_sim/market", {"walk": False})
            idle_cpu(pid, idle_s, "market still")
            venue.post("/_sim/market", {"walk": True})
            print(f"  memory: {proc_status(pid)}")
            if samples:
                latencies(daemon, venue, entry, samples)
        finally:
            daemon.stop()
            venue.close()


def latencies(daemon, venue, entry, samples):
    """Each sample places a maker ticket that supersedes the last one on the other side (so that a
    new child is needed) and waits for its first child."""
    venue.post("/_sim/market", {"walk": False})
    got = []
    for i in range(samples):
        known = {o["order_id"] for o in venue.get("/_sim/ledger?market=spot")["orders"]}
        sent_ms = time.time() * 1000
        reply = daemon.call("ticket.place", {"exchange": entry, "symbol": "BTCUSDT", "strategy": "maker",
                                             "target_position": 2.5 if i % 2 == 0 else 1.5, "time_constraint_ms": 600000})
        if "result" not in reply:
            print(f"  ticket.place failed: {reply}")
            return

        def first_new():
            return [o for o in venue.get("/_sim/ledger?market=spot")["orders"] if o["order_id"] not in known]

        new = wait_for(first_new, 5, step_s=0.01)
        if new:
            got.append(min(o["time_ms"] for o in new) - sent_ms)
        time.sleep(0.3)
    got.sort()
    if got:
        print(f"  ticket.place -> first child at the venue, {len(got)} samples (ms, venue clock, 1 ms grain): "
              f"min {got[0]:.0f}, median {got[len(got) // 2]:.0f}, max {got[-1]:.0f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symbols", type=int, default=300)
    ap.add_argument("--idle-s", type=float, default=10)
    ap.add_argument("--samples", type=int, default=20)
    ap.add_argument("--skip-futures", action="store_true")
    a = ap.parse_args()
    binary = os.environ.get("CORVANITE_BIN")
    if not binary:
        sys.exit("CORVANITE_BIN must name the built executable")
    run(binary, "binance-spot", [], a.idle_s, 20, a.samples)
    if not a.skip_futures:
        run(binary, "binance-futures", ["--extra-futures", str(a.symbols)], a.idle_s, 90)


if __name__ == "__main__":
    main()
