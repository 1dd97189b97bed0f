#!/usr/bin/python3
"""Starts the Orderly simulator (REST and WebSockets) on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block (the same loopback
port for the live and the testnet hosts). Keys: --key ACCOUNT_ID:SECRET:BROKER (the secret is the
Base58 Ed25519 seed), repeatable; without any, the key of `default_key()` is accepted. SIGTERM or
SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_orderly import Sim, default_key, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402


def build(a):
    keys = make_keys(a.key) if a.key else [default_key()]
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms, keys=keys,
               server_ping_s=a.server_ping_s)


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="ACCOUNT_ID:SECRET:BROKER")
    ap.add_argument("--server-ping-s", type=float, default=10.0, help="period of the server's ping frames")
    serve_main(build, ap.parse_args())
