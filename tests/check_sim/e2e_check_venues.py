#!/usr/bin/python3
"""`corvanite check` through the binary against the Binance, Bybit and OKX simulators at once: one
configuration with entries of every venue, where one venue is over its rate limit or an entry
names no venue the command serves.

  e2e_check_venues.py             (CORVANITE_BIN: the binary)
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_check import SIM_DIR, config_text  # noqa: E402
from e2e_common import Venue  # noqa: E402

sys.path.insert(0, os.path.join(SIM_DIR, "bybit"))
from run_sim import SIM_KEY, SIM_SECRET  # noqa: E402
from e2e_check_binance import DOC_KEY, DOC_SECRET  # noqa: E402
from e2e_check_bybit import signed_post  # noqa: E402
from e2e_check_okx import LIVE  # noqa: E402


class AllVenues(unittest.TestCase):
    def setUp(self):
        self.binary = os.environ.get("CORVANITE_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            self.skipTest("CORVANITE_BIN must name the built executable")
        self.tmp = tempfile.TemporaryDirectory(prefix="cv-check-all")
        self.addCleanup(self.tmp.cleanup)
        self.venues = {}
        blocks = []
        for name in ("binance", "bybit", "okx"):
            work = os.path.join(self.tmp.name, name)
            os.makedirs(work)
            venue = Venue(work, os.path.join(SIM_DIR, name, "run_sim.py"), seed=3,
                          extra_args=("--tick-ms", "200", "--minute-ms", "0"))
            self.addCleanup(venue.close)
            self.venues[name] = venue
            with open(venue.endpoints) as f:
                blocks.append(f.read())
        # One endpoints file naming all three peers.
        self.endpoints = os.path.join(self.tmp.name, "endpoints.toml")
        with open(self.endpoints, "w") as f:
            f.write("\n".join(blocks))
        self.data = os.path.join(self.tmp.name, "data")
        os.makedirs(self.data, mode=0o700)

    def write_entries(self, entries):
        path = os.path.join(self.data, "config.toml")
        with open(path, "w") as f:
            f.write(config_text(entries))
        os.chmod(path, 0o600)

    def run_check(self, *args):
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.endpoints, HOME=self.tmp.name)
        p = subprocess.run([self.binary, "check", *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=60)
        return p.returncode, json.loads(p.stdout), p.stderr

    def assert_nothing_unhandled(self):
        for name, venue in self.venues.items():
            self.assertEqual(venue.get("/_sim/unhandled"), [], name)

    def test_credentials_of_every_venue_in_one_report(self):
        self.write_entries({"binance-futures": (DOC_KEY, DOC_SECRET), "bybit-spot": (SIM_KEY, SIM_SECRET),
                            "okx-swap": LIVE, "deribit-perp": ("k", "s")})
        rc, report, err = self.run_check("credentials")
        self.assertEqual((rc, err), (0, ""), report)
        self.assertFalse(report["ok"])
        got = {e["exchange"]: e for e in report["credentials"]}
        self.assertEqual(len(report["credentials"]), 4)
        self.assertEqual(got["deribit-perp"], {"exchange": "deribit-perp", "ok": False,
                                               "error": "unsupported exchange: deribit-perp"})
        for name in ("binance-futures", "bybit-spot", "okx-swap"):
            self.assertTrue(got[name]["ok"], got[name])
        self.assertEqual(got["binance-futures"]["position_mode"], "one-way")
        self.assertTrue(got["bybit-spot"]["detail"].endswith(" asset balances returned (UTA spot)"))
        self.assertTrue(got["okx-swap"]["detail"].endswith(" asset balances returned"))
        self.assert_nothing_unhandled()

    def test_one_venue_over_its_limit_leaves_the_others_listed(self):
        self.write_entries({"binance-spot": (DOC_KEY, DOC_SECRET), "bybit-spot": (SIM_KEY, SIM_SECRET),
                            "okx-spot": LIVE, "kraken-perp": ("k", "s")})
        # One resting order on a pair quoted in BTC at Bybit.
        self.venues["bybit"].post("/_sim/market", {"walk": False})
        self.venues["bybit"].post("/_sim/market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05",
                                                   "ask": "0.050001"})
        placed = signed_post(self.venues["bybit"].base, "/v5/order/create", {
            "category": "spot", "symbol": "ETHBTC", "side": "Sell", "orderType": "Limit", "qty": "0.5",
            "price": "0.06", "timeInForce": "GTC", "orderLinkId": "cv-all-1"})
        self.assertEqual(placed["retCode"], 0, placed)
        self.venues["okx"].post("/_sim/rate_limit", {"count": 2, "retry_after": 7})

        rc, report, err = self.run_check("open-orders")
        self.assertEqual((rc, err), (1, "Error: one or more exchanges failed open-orders query\n"), report)
        self.assertEqual(report["count"], 3)
        by = {}
        for row in report["open_orders"]:
            by.setdefault(row["exchange"], []).append(row)
        self.assertEqual(set(by), {"bybit-spot", "okx-spot", "kraken-perp"})
        self.assertEqual([(r["symbol"], r["client_order_id"]) for r in by["bybit-spot"]], [("ethbtc", "cv-all-1")])
        self.assertEqual(by["okx-spot"], [{"exchange": "okx-spot", "error": "rate limited, retry after 7000ms"}])
        self.assertEqual(by["kraken-perp"], [{"exchange": "kraken-perp", "error": "unsupported exchange: kraken-perp"}])

        # Over the limit again for the instrument listing: the good entries' rows stay together
        # and sorted, each error row where its entry was visited.
        self.venues["okx"].post("/_sim/rate_limit", {"count": 0})
        self.venues["okx"].post("/_sim/rate_limit", {"count": 1, "retry_after": 3})
        rc, report, err = self.run_check("instrument", "eth")
        self.assertEqual((rc, err), (1, "Error: one or more exchanges failed instrument query\n"), report)
        self.assertFalse(report["ok"])
        self.assertEqual(report["count"], len(report["instruments"]))
        order = []
        for row in report["instruments"]:
            if not order or order[-1][0] != row["exchange"]:
                order.append((row["exchange"], []))
            order[-1][1].append(row)
        self.assertEqual(len(order), 4, order)  # each entry's rows in one run
        rows = dict(order)
        self.assertEqual(rows["okx-spot"], [{"exchange": "okx-spot", "error": "rate limited, retry after 3000ms"}])
        self.assertEqual([r["symbol"] for r in rows["binance-spot"]],
                         sorted((r["symbol"] for r in rows["binance-spot"]), key=lambda s: s.encode()))
        self.assertIn("ETHBTC", [r["symbol"] for r in rows["binance-spot"]])
        self.assertEqual([r["symbol"] for r in rows["bybit-spot"]], ["ETHBTC", "ETHUSDT"])
        self.assert_nothing_unhandled()


if __name__ == "__main__":
    unittest.main()
