#!/usr/bin/python3
"""Starts the Gate.io v4 simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block (REST and
WebSocket hosts of both markets). Keys: --key KEY:SECRET, repeatable; without any, the key
below is accepted. SIGTERM or SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_gateio import Sim, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

KEY = "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6:GATESECRETFORTESTS0123456789abcdef0123456789abcdef0123456789ab"


def build(a):
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms, keys=make_keys(a.key or [KEY]))


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="KEY:SECRET")
    serve_main(build, ap.parse_args())
