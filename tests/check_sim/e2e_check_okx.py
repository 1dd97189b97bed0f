#!/usr/bin/python3
"""`corvanite check` through the binary against the OKX simulator, run as a peer: the credentials
report of live and demo keys, of a key the venue does not know, of an entry without passphrase and
of a rate-limited account; the instrument and open-order listings of `okx-swap` and `okx-spot`,
paged where the venue pages.

  e2e_check_okx.py [Class]        (CORVANITE_BIN: the binary)
"""

import base64
import hashlib
import hmac
import json
import os
import sys
import unittest
import urllib.request
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_check import CheckCase  # noqa: E402

LIVE = ("985d5b66-57ce-40fb-b714-afc0b9787083", "22582BD0CFF14C41EDBF1AB98506286D", "123456")
DEMO = ("5f1c0a7e-2b3d-4c8e-9f10-demo00000001", "6A1B2C3D4E5F60718293A4B5C6D7E8F9", "Demo-Pass1", True)
SWAP, SPOT = "okx-swap", "okx-spot"
ORDER_ROW = ["symbol", "order_id", "client_order_id", "side", "size", "price", "filled_size", "status", "order_type",
             "time_in_force", "reduce_only", "avg_price", "create_ts_ms", "last_update_ts_ms", "exchange"]


class OkxCheck(CheckCase):
    script = "okx/run_sim.py"
    entries = {SWAP: LIVE, SPOT: LIVE}

    def signed(self, method, path, body=None):
        """One signed REST call with the live key, as a trader's other tool would send it."""
        text = json.dumps(body) if body is not None else ""
        ts = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"
        sign = base64.b64encode(hmac.new(LIVE[1].encode(), (ts + method + path + text).encode(),
                                         hashlib.sha256).digest()).decode()
        req = urllib.request.Request(self.venue.base + path, data=text.encode() or None, method=method, headers={
            "OK-ACCESS-KEY": LIVE[0], "OK-ACCESS-PASSPHRASE": LIVE[2], "OK-ACCESS-TIMESTAMP": ts,
            "OK-ACCESS-SIGN": sign, "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as r:
            got = json.loads(r.read())
        self.assertEqual(got["code"], "0", got)
        return got["data"]

    def place(self, inst_id, side, px, sz, cl_ord_id, td_mode="cash", ord_type="limit"):
        row = self.signed("POST", "/api/v5/trade/order", {"instId": inst_id, "tdMode": td_mode, "side": side,
                                                          "ordType": ord_type, "px": px, "sz": sz,
                                                          "clOrdId": cl_ord_id})[0]
        self.assertEqual(row["sCode"], "0", row)


class Credentials(OkxCheck):
    def test_live_entries_count_the_unified_balances(self):
        report = self.check_ok("credentials")
        self.assertEqual(sorted(self.rest()), [("GET", "/api/v5/account/balance", 200)] * 2)
        n = sum(1 for d in self.signed("GET", "/api/v5/account/balance")[0]["details"] if float(d["cashBal"]) != 0)
        self.assertEqual(list(report), ["credentials", "ok", "proxy"])
        self.assertEqual((report["ok"], report["proxy"]), (True, None))
        self.assertEqual(sorted(report["credentials"], key=lambda e: e["exchange"]), [
            {"exchange": SPOT, "ok": True, "detail": f"{n} asset balances returned (spot)"},
            {"exchange": SWAP, "ok": True, "detail": f"{n} asset balances returned"},
        ])
        self.assertEqual(self.unhandled(), [])

    def test_demo_key_is_sent_in_demo_mode(self):
        # The simulator refuses a demo key without `x-simulated-trading: 1`, and lists it.
        self.write_entries({SWAP: DEMO, SPOT: DEMO})
        report = self.check_ok("credentials")
        self.assertTrue(report["ok"], report)
        self.assertEqual(self.check_ok("open-orders"), {"count": 0, "open_orders": []})
        self.assertTrue(self.check_ok("instrument", "eth")["ok"])
        self.assertEqual(self.unhandled(), [])

    def test_failing_entries_show_their_rows(self):
        self.write_entries({SWAP: (LIVE[0], LIVE[1], None), SPOT: ("not-a-key",) + LIVE[1:]})
        report = self.check_ok("credentials")
        self.assertFalse(report["ok"])
        got = {e["exchange"]: e for e in report["credentials"]}
        self.assertEqual(got[SWAP], {"exchange": SWAP, "ok": False, "error": "okx requires api_passphrase"})
        self.assertEqual(got[SPOT], {"exchange": SPOT, "ok": False, "error": "API error 50111: Invalid OK-ACCESS-KEY."})
        # The entry without passphrase sent nothing.
        self.assertEqual(self.rest(), [("GET", "/api/v5/account/balance", 401)])
        self.assertEqual([u["why"] for u in self.unhandled()], ["unknown API key"])

    def test_a_wrong_passphrase_and_a_rate_limit_fail_at_once(self):
        self.write_entries({SWAP: (LIVE[0], LIVE[1], "not-the-passphrase")})
        report = self.check_ok("credentials")
        self.assertEqual(report["credentials"], [{"exchange": SWAP, "ok": False,
                                                  "error": "API error 50105: Invalid OK-ACCESS-PASSPHRASE."}])
        self.assertNotIn("not-the-passphrase", json.dumps(report))
        self.assertEqual([u["why"] for u in self.unhandled()], ["wrong passphrase"])

        self.write_entries({SPOT: LIVE})
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": 7})
        report = self.check_ok("credentials")
        self.assertEqual(report["credentials"], [{"exchange": SPOT, "ok": False,
                                                  "error": "rate limited, retry after 7000ms"}])
        # No retry: one refused request, and none inside the wait.
        self.assertEqual(self.rest()[-1], ("GET", "/api/v5/account/balance", 429))
        self.assertEqual(len(self.rest("/api/v5/account/balance")), 2)


class Listings(OkxCheck):
    def test_instruments_in_native_texts_without_the_ones_not_trading(self):
        self.venue.post("/_sim/account", {"extra_listings": True})
        report = self.check_ok("instrument", "")
        self.assert_listing_shape(report, "instruments")
        self.assertTrue(report["ok"])
        rows = self.by_exchange(report["instruments"])
        self.assertEqual([r["symbol"] for r in rows[SWAP]], ["BTC-USDT-SWAP", "ETH-USDT-SWAP"])
        self.assertEqual([r["symbol"] for r in rows[SPOT]], ["BTC-USDC", "BTC-USDT", "ETH-BTC", "ETH-USDT"])
        swap = rows[SWAP][0]
        self.assertEqual({k: swap[k] for k in ("kind", "tick_size", "lot_size", "min_order_size", "contract_value")},
                         {"kind": "Swap", "tick_size": 0.1, "lot_size": 0.01, "min_order_size": 0.01,
                          "contract_value": 0.01})
        btc = rows[SPOT][1]
        self.assertEqual((btc["kind"], btc["lot_size"]), ("Spot", 1e-8))
        # As printed: the shortest form, small steps in exponent form, whole values with ".0".
        self.assertIn('"lot_size": 1e-8,', self.last_stdout)
        self.assertIn('"min_order_size": 0.00001,', self.last_stdout)
        self.assertIn('"contract_value": 1.0\n', self.last_stdout)
        # Each entry asked for its own instrument type.
        asked = [e["query"] for e in self.venue.get("/_sim/requests")["rest"]
                 if e["path"] == "/api/v5/public/instruments"]
        self.assertEqual(sorted(asked), ["instType=SPOT", "instType=SWAP"])

        btc_rows = self.check_ok("instrument", "btc")
        self.assertEqual(btc_rows, self.check_ok("instrument", "BTC"))
        self.assertEqual([(r["exchange"], r["symbol"]) for r in btc_rows["instruments"]
                          if r["exchange"] == SPOT], [(SPOT, "BTC-USDC"), (SPOT, "BTC-USDT"), (SPOT, "ETH-BTC")])
        self.assertEqual(self.unhandled(), [])

    def test_open_orders_page_past_one_hundred(self):
        self.assertEqual(self.check_ok("open-orders"), {"count": 0, "open_orders": []})
        self.venue.post("/_sim/market", {"walk": False})
        self.venue.post("/_sim/market", {"market": "spot", "symbol": "ETH-BTC", "bid": "0.05000", "ask": "0.05001"})
        self.venue.post("/_sim/market", {"market": "swap", "symbol": "BTC-USDT-SWAP", "bid": "60000.0",
                                         "ask": "60000.1"})
        # More resting orders on a pair quoted in BTC than one page holds, and one swap order.
        for i in range(105):
            self.place("ETH-BTC", "buy", f"{0.049 - i / 1e5:.5f}", "0.01", f"cvspot{i}")
        # A post-only swap order that the market then fills in part.
        self.place("BTC-USDT-SWAP", "sell", "61000.0", "2", "cvswap1", td_mode="cross", ord_type="post_only")
        self.venue.post("/_sim/account", {"partial_fills": True})
        self.venue.post("/_sim/market", {"market": "swap", "symbol": "BTC-USDT-SWAP", "bid": "61000.1",
                                         "ask": "61000.2"})
        self.venue.post("/_sim/market", {"market": "swap", "symbol": "BTC-USDT-SWAP", "bid": "60000.0",
                                         "ask": "60000.1"})
        swap_filled = float(next(o for o in self.venue.get("/_sim/ledger?market=swap")["open_orders"])["filled"])
        self.assertGreater(swap_filled, 0)

        report = self.check_ok("open-orders")
        self.assert_listing_shape(report, "open_orders")
        rows = self.by_exchange(report["open_orders"])
        self.assertEqual(sorted(r["client_order_id"] for r in rows[SPOT]), sorted(f"cvspot{i}" for i in range(105)))
        for row in report["open_orders"]:
            self.assertEqual(list(row), ORDER_ROW)
        spot = next(r for r in rows[SPOT] if r["client_order_id"] == "cvspot0")
        self.assertEqual({k: spot[k] for k in ("symbol", "side", "size", "price", "status", "order_type",
                                               "time_in_force", "reduce_only")},
                         {"symbol": "ethbtc", "side": "BUY", "size": 0.01, "price": 0.049, "status": "New",
                          "order_type": "Limit", "time_in_force": "Gtc", "reduce_only": False})
        self.assertEqual([{k: r[k] for k in ("symbol", "client_order_id", "side", "size", "price", "filled_size",
                                             "status", "time_in_force", "avg_price")} for r in rows[SWAP]],
                         [{"symbol": "btcusdt", "client_order_id": "cvswap1", "side": "SELL", "size": 2.0,
                           "price": 61000.0, "filled_size": swap_filled, "status": "PartiallyFilled",
                           "time_in_force": "PostOnly", "avg_price": 61000.0}])
        self.assertEqual(self.unhandled(), [])


if __name__ == "__main__":
    unittest.main()
