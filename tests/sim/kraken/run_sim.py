#!/usr/bin/python3
"""Starts the Kraken simulator (Kraken Futures and spot REST) on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block (futures live and
demo REST, spot REST, all on this port). Keys: --key KEY:BASE64SECRET:futures|spot, repeatable;
without any, the two keys below are accepted. The futures account may start with positions and
orders placed elsewhere: --position SYMBOL:SIZE (signed) and --order SYMBOL:SIDE:PRICE:QTY:CLIENT_ID,
each repeatable. SIGTERM or SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_kraken import Sim, make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

SECRET = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg=="
FUTURES_KEY = "sim-futures-key:" + SECRET + ":futures"
SPOT_KEY = "sim-spot-key:" + SECRET + ":spot"


def build(a):
    sim = Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms,
              keys=make_keys(a.key or [FUTURES_KEY, SPOT_KEY]))
    for spec in a.position:
        symbol, size = spec.split(":")
        sim.hold_position(symbol, size)
    for spec in a.order:
        symbol, side, price, qty, client_id = spec.split(":")
        sim.rest_futures_order(symbol, side, price, qty, client_id)
    return sim


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--key", action="append", default=[], metavar="KEY:SECRET:futures|spot")
    ap.add_argument("--position", action="append", default=[], metavar="SYMBOL:SIZE")
    ap.add_argument("--order", action="append", default=[], metavar="SYMBOL:SIDE:PRICE:QTY:CLIENT_ID")
    serve_main(build, ap.parse_args())
