#!/usr/bin/python3
"""Starts the Bybit v5 simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml [--key KEY:SECRET]...

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block for its own port
(`bybit.{live,testnet}.{rest,ws_api,ws_stream}`). Without --key it accepts the simulator's test
key (SIM_KEY, SIM_SECRET below). SIGTERM or SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_bybit import Key, Sim  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

SIM_KEY = "sim-bybit-key-0001"
SIM_SECRET = "sim-bybit-secret-0001-not-a-real-one"


def parse_args(argv):
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="KEY:SECRET")
    ap.add_argument("--extra-listings", type=int, default=0,
                    help="also list USDC perpetuals and N more USDT perpetuals (no books)")
    return ap.parse_args(argv)


def build(a):
    pairs = [tuple(s.split(":", 1)) for s in a.key] or [(SIM_KEY, SIM_SECRET)]
    sim = Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms,
              keys=[Key(k, s) for k, s in pairs])
    sim.extra_listings = a.extra_listings
    return sim


if __name__ == "__main__":
    serve_main(build, parse_args(sys.argv[1:]))
