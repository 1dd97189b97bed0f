#!/usr/bin/python3
"""Starts the Binance simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" on stdout once it listens, and writes the CORVANITE_ENDPOINTS override block
for its own port to --endpoints-out. Keys: --hmac KEY:SECRET and --ed25519 KEY:PUBLIC (PEM file path
or 64 hex digits), each repeatable; without any, the venue's documented example HMAC key is accepted.
SIGTERM or SIGINT stops it.
"""

import argparse
import asyncio
import os
import signal
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_server import Sim, make_keys  # noqa: E402

EXAMPLE_KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
EXAMPLE_SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--endpoints-out", help="file to write the endpoint overrides to")
    ap.add_argument("--tick-ms", type=int, default=200, help="market step and push period")
    ap.add_argument("--vol", type=float, default=0.0004, help="log-volatility per step")
    ap.add_argument("--kline-close-s", type=float, default=0,
                    help="close a candle every N real seconds (simulated minutes); 0 closes on real minutes")
    ap.add_argument("--extra-futures", type=int, default=0, help="synthetic perpetuals for load runs")
    ap.add_argument("--hmac", action="append", default=[], metavar="KEY:SECRET")
    ap.add_argument("--ed25519", action="append", default=[], metavar="KEY:PUBLIC")
    ap.add_argument("--tls-cert", help="PEM certificate (with --tls-key): WebSocket endpoints on a TLS port")
    ap.add_argument("--tls-key", help="PEM private key of --tls-cert")
    return ap.parse_args(argv)


def read_public(text):
    return open(text).read() if os.path.exists(text) else text


async def main(argv):
    a = parse_args(argv)
    hmac_pairs = [tuple(s.split(":", 1)) for s in a.hmac]
    ed_pairs = [(k, read_public(v)) for k, v in (s.split(":", 1) for s in a.ed25519)]
    if not hmac_pairs and not ed_pairs:
        hmac_pairs = [(EXAMPLE_KEY, EXAMPLE_SECRET)]
    sim = Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, kline_close_s=a.kline_close_s,
              extra_futures=a.extra_futures, keys=make_keys(hmac_pairs, ed_pairs))
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)
    tls = None
    if a.tls_cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(a.tls_cert, a.tls_key)
    port = await sim.start(a.host, a.port, tls)
    if a.endpoints_out:
        tmp = a.endpoints_out + ".tmp"
        with open(tmp, "w") as f:
            f.write(sim.endpoints_toml(a.host))
        os.replace(tmp, a.endpoints_out)
    print(f"READY {port}", flush=True)
    await stop.wait()
    await sim.stop()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1:]))
