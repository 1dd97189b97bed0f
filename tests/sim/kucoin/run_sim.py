#!/usr/bin/python3
"""Starts the KuCoin simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block (spot REST on the
main port, futures REST on a second one; stream endpoints come with the tokens). Keys:
--key KEY:SECRET:PASSPHRASE, repeatable; without any, the key below is accepted. SIGTERM or
SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_kucoin import Sim, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

KEY = "kc-e2e-key-0001:KUCOINSECRETFORTESTS-0123456789abcdef:e2e pass phrase"


def build(a):
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms, keys=make_keys(a.key or [KEY]))


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="KEY:SECRET:PASSPHRASE")
    serve_main(build, ap.parse_args())
