#!/usr/bin/python3
"""Starts the Hyperliquid simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml --account 0x1479...

prints "READY <port>" once it listens and writes the CORVANITE_ENDPOINTS block (mainnet REST at
the root, testnet REST under "/testnet"). Accounts: --account ADDRESS (the wallet that owns the
account), --agent AGENT=OWNER (an API wallet allowed to sign the owner's L1 actions); both
repeatable; without any, the address of the key 0x0123…0123 owns the one account. SIGTERM or
SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_hyperliquid import Sim  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

DEFAULT_ACCOUNT = "0x14791697260e4c9a71f18484c9f997b308e59325"


def build(a):
    agents = [tuple(x.split("=", 1)) for x in a.agent]
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms,
               accounts=a.account or [DEFAULT_ACCOUNT], agents=agents)


if __name__ == "__main__":
    ap = common_args(__doc__)
    ap.add_argument("--account", action="append", default=[], metavar="ADDRESS")
    ap.add_argument("--agent", action="append", default=[], metavar="AGENT=OWNER")
    serve_main(build, ap.parse_args())
