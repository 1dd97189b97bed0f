#!/usr/bin/python3
"""`corvanite check open-orders` through the binary against the Kraken simulator, run as a peer:
spot orders resting on a pair quoted in BTC (ETH/XBT, which Kraken's order list names by its
altname ETHXBT) and on XBT/USDT, placed from elsewhere on the account.

  e2e_check_kraken.py             (CORVANITE_BIN: the binary)
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_check import SIM_DIR, CheckCase  # noqa: E402

sys.path.insert(0, os.path.join(SIM_DIR, "kraken"))
from run_sim import SECRET, SPOT_KEY  # noqa: E402

SPOT = "kraken-spot"


class KrakenSpotListings(CheckCase):
    script = "kraken/run_sim.py"
    entries = {SPOT: (SPOT_KEY.split(":")[0], SECRET)}

    def test_orders_on_btc_quoted_and_usdt_pairs_are_both_listed(self):
        self.assertEqual(self.check_ok("open-orders"), {"count": 0, "open_orders": []})
        ethxbt = self.venue.post("/_sim/order", {"symbol": "ETH/XBT", "side": "sell", "price": "0.09", "qty": "0.5",
                                                 "client_id": "cv-ethxbt"})["txid"]
        xbtusdt = self.venue.post("/_sim/order", {"symbol": "XBT/USDT", "side": "buy", "price": "50000",
                                                  "qty": "0.01", "client_id": "cv-xbtusdt"})["txid"]
        seen = len(self.rest())
        report = self.check_ok("open-orders")
        self.assert_listing_shape(report, "open_orders")
        got = sorted(({k: r[k] for k in ("exchange", "symbol", "order_id", "client_order_id", "side", "size", "price",
                                         "status")} for r in report["open_orders"]), key=lambda r: r["symbol"])
        self.assertEqual(got, [
            {"exchange": SPOT, "symbol": "btcusdt", "order_id": xbtusdt, "client_order_id": "cv-xbtusdt",
             "side": "BUY", "size": 0.01, "price": 50000.0, "status": "New"},
            {"exchange": SPOT, "symbol": "ethbtc", "order_id": ethxbt, "client_order_id": "cv-ethxbt",
             "side": "SELL", "size": 0.5, "price": 0.09, "status": "New"},
        ])
        # The pair list first, then the signed order read.
        self.assertEqual(self.rest()[seen:], [("GET", "/0/public/AssetPairs", 200),
                                              ("POST", "/0/private/OpenOrders", 200)])
        self.assertEqual(self.unhandled(), [])


if __name__ == "__main__":
    unittest.main()
