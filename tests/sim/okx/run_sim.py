#!/usr/bin/python3
"""Starts the OKX v5 simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block (live REST and
WebSocket host, and the demo WebSocket host on a second port). Keys: --key KEY:SECRET:PASSPHRASE
for a live key, KEY:SECRET:PASSPHRASE:demo for a demo-trading key, repeatable; without any, one
live and one demo key below are accepted. SIGTERM or SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_okx import Sim, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

LIVE_KEY = "985d5b66-57ce-40fb-b714-afc0b9787083:22582BD0CFF14C41EDBF1AB98506286D:123456"
DEMO_KEY = "5f1c0a7e-2b3d-4c8e-9f10-demo00000001:6A1B2C3D4E5F60718293A4B5C6D7E8F9:Demo-Pass1:demo"


def build(a):
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms,
               keys=make_keys(a.key or [LIVE_KEY, DEMO_KEY]))


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="KEY:SECRET:PASSPHRASE[:demo]")
    serve_main(build, ap.parse_args())
