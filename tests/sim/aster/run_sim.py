#!/usr/bin/python3
"""Starts the Aster simulator on loopback.

  run_sim.py --port 0 --seed 7 --endpoints-out /tmp/ep.toml

prints "READY <port>" on stdout once it listens, and writes the CORVANITE_ENDPOINTS override block
for its own port to --endpoints-out. Keys: --hmac KEY:SECRET (futures v1) and --wallet USER:SIGNER
(an agent address allowed to sign for an account, v3 futures and spot), each repeatable; without
any, the test key and wallet below are accepted. SIGTERM or SIGINT stops it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_aster import Sim  # noqa: E402
from sim_server import make_keys  # noqa: E402
from simcore.server import common_args, serve_main  # noqa: E402

TEST_KEY = "aster-e2e-key-0001"
TEST_SECRET = "ASTERSECRETFORTESTS0123456789abcdef0123456789abcdef0123456789ab"
# The address of the private key 0x0123…0123 signs for itself.
TEST_WALLET = "0x14791697260e4c9a71f18484c9f997b308e59325"


def parse_args(argv):
    ap = common_args(__doc__)
    ap.add_argument("--hmac", action="append", default=[], metavar="KEY:SECRET")
    ap.add_argument("--wallet", action="append", default=[], metavar="USER:SIGNER")
    return ap.parse_args(argv)


def build(a):
    hmac_pairs = [tuple(s.split(":", 1)) for s in a.hmac] or [(TEST_KEY, TEST_SECRET)]
    wallets = [tuple(s.split(":", 1)) for s in a.wallet] or [(TEST_WALLET, TEST_WALLET)]
    return Sim(seed=a.seed, tick_ms=a.tick_ms, vol=a.vol, minute_ms=a.minute_ms, keys=make_keys(hmac_pairs),
               wallets=wallets)


if __name__ == "__main__":
    serve_main(build, parse_args(sys.argv[1:]))
