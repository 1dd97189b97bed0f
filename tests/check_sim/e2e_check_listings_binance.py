#!/usr/bin/python3
"""`corvanite check instrument` and `check open-orders` through the binary against the Binance
simulator, run as a peer.

  e2e_check_listings_binance.py   (CORVANITE_BIN: the binary; SIM_BINANCE: the simulator's run_sim.py)

The instrument report must list the simulator's pairs in native texts (a spot pair quoted in BTC
included), and the open-order report must show an order resting at the venue.
"""

import asyncio
import hashlib
import hmac
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_check_binance import DOC_KEY, DOC_SECRET, BinanceSimCase  # noqa: E402


def place_spot_order(endpoints_file, params):
    """Places one order through the simulator's spot trading API, signed with the example key."""
    import websockets

    url = None
    with open(endpoints_file) as f:
        for line in f:
            key, _, value = line.partition("=")
            if key.strip() == "binance.spot.ws_api":
                url = value.strip().strip('"') + "/ws-api/v3"
    params = dict(params, apiKey=DOC_KEY, timestamp=int(time.time() * 1000))
    query = urllib.parse.urlencode(sorted(params.items()))
    params["signature"] = hmac.new(DOC_SECRET.encode(), query.encode(), hashlib.sha256).hexdigest()

    async def send():
        async with websockets.connect(url) as ws:
            await ws.send(json.dumps({"id": "1", "method": "order.place", "params": params}))
            return json.loads(await asyncio.wait_for(ws.recv(), 5))

    return asyncio.run(send())


class ListingsAgainstSimulator(BinanceSimCase):
    def run_check(self, *args):
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.venue.endpoints,
                   HOME=self.tmp.name)
        p = subprocess.run([self.binary, "check", *args], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        return json.loads(p.stdout)

    def test_instruments_in_native_texts_sorted_per_entry(self):
        report = self.run_check("instrument", "")
        self.assertTrue(report["ok"])
        self.assertEqual(report["count"], len(report["instruments"]))
        by_entry = {}
        for row in report["instruments"]:
            self.assertEqual(list(row), ["exchange", "symbol", "kind", "tick_size", "lot_size", "min_order_size",
                                         "min_notional", "contract_value"])
            by_entry.setdefault(row["exchange"], []).append(row["symbol"])
        for symbols in by_entry.values():
            self.assertEqual(symbols, sorted(symbols, key=lambda s: s.encode()))
        self.assertIn("BTCUSDT", by_entry["binance-futures"])
        self.assertIn("ETHBTC", by_entry["binance-spot"])
        btc = next(r for r in report["instruments"] if r["exchange"] == "binance-futures" and r["symbol"] == "BTCUSDT")
        self.assertEqual((btc["kind"], btc["tick_size"], btc["lot_size"]), ("Perpetual", 0.1, 0.001))

        lower = self.run_check("instrument", "ethbtc")
        self.assertEqual(lower, self.run_check("instrument", "ETHBTC"))
        self.assertEqual([(r["exchange"], r["symbol"], r["kind"]) for r in lower["instruments"]],
                         [("binance-spot", "ETHBTC", "Spot")])

    def test_open_orders_show_what_rests_at_the_venue(self):
        self.assertEqual(self.run_check("open-orders"), {"count": 0, "open_orders": []})

        book = self.venue.get("/_sim/ledger?market=spot")
        self.assertEqual(book["open_orders"], [])
        self.venue.post("/_sim/market", {"walk": False})
        self.venue.post("/_sim/market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05", "ask": "0.0501"})
        answer = place_spot_order(self.venue.endpoints, {
            "symbol": "ETHBTC", "side": "BUY", "type": "LIMIT", "timeInForce": "GTC", "price": "0.04",
            "quantity": "0.5", "newClientOrderId": "cv-check-1"})
        self.assertEqual(answer.get("status"), 200, answer)

        report = self.run_check("open-orders")
        self.assertEqual(report["count"], 1, report)
        row = report["open_orders"][0]
        self.assertEqual(list(row)[-1], "exchange")
        self.assertEqual({k: row[k] for k in ("symbol", "client_order_id", "side", "size", "price", "status",
                                              "order_type", "time_in_force", "exchange")},
                         {"symbol": "ethbtc", "client_order_id": "cv-check-1", "side": "BUY", "size": 0.5,
                          "price": 0.04, "status": "New", "order_type": "Limit", "time_in_force": "Gtc",
                          "exchange": "binance-spot"})


if __name__ == "__main__":
    unittest.main()
