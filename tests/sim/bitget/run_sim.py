#!/usr/bin/python3
"""Starts the Bitget simulator (REST and WebSockets) on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block. Keys:
--key KEY:SECRET:PASSPHRASE, repeatable; without any, the key below is accepted. SIGTERM or
SIGINT stops it. --account-mode unified starts it as a unified trading account;
--close-connections closes the connection after every REST answer.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_bitget import Sim, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

DEFAULT_KEY = "bg_sim_key_0001:bitget-sim-secret-0123456789:sim pass phrase"


def build(a):
    sim = Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms, keys=make_keys(a.key or [DEFAULT_KEY]))
    sim.account_mode = a.account_mode
    sim.close_connections = a.close_connections
    return sim


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="KEY:SECRET:PASSPHRASE")
    ap.add_argument("--account-mode", default="classic")
    ap.add_argument("--close-connections", action="store_true",
                    help='every REST answer carries "Connection: close" and closes its connection')
    serve_main(build, ap.parse_args())
