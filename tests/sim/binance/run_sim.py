#!/usr/bin/python3
"""Starts the Binance simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" on stdout once it listens, and writes the CORVANITE_ENDPOINTS override block
for its own port to --endpoints-out. Keys: --hmac KEY:SECRET and --ed25519 KEY:PUBLIC (PEM file path
or 64 hex digits), each repeatable; without any, the venue's documented example HMAC key is accepted.
SIGTERM or SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_server import Sim, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

EXAMPLE_KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
EXAMPLE_SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"


def parse_args(argv):
    ap = common_args(__doc__)
    ap.add_argument("--kline-close-s", type=float, default=0,
                    help="close a candle every N real seconds (the same as --minute-ms N*1000)")
    ap.add_argument("--extra-futures", type=int, default=0, help="synthetic perpetuals for load runs")
    ap.add_argument("--hmac", action="append", default=[], metavar="KEY:SECRET")
    ap.add_argument("--ed25519", action="append", default=[], metavar="KEY:PUBLIC")
    return ap.parse_args(argv)


def read_public(text):
    return open(text).read() if os.path.exists(text) else text


def build(a):
    hmac_pairs = [tuple(s.split(":", 1)) for s in a.hmac]
    ed_pairs = [(k, read_public(v)) for k, v in (s.split(":", 1) for s in a.ed25519)]
    if not hmac_pairs and not ed_pairs:
        hmac_pairs = [(EXAMPLE_KEY, EXAMPLE_SECRET)]
    minute_ms = a.minute_ms or int(a.kline_close_s * 1000)
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=minute_ms, extra_futures=a.extra_futures,
               keys=make_keys(hmac_pairs, ed_pairs))


if __name__ == "__main__":
    serve_main(build, parse_args(sys.argv[1:]))
