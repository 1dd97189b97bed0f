#!/usr/bin/python3
"""`corvanite check` through the binary against the Bybit simulator, run as a peer: the credentials
report of a unified and of a classic account and of a key the venue does not know, and the
instrument and open-order listings of `bybit-perp` and `bybit-spot`, paged where the venue pages.

  e2e_check_bybit.py [Class]      (CORVANITE_BIN: the binary)
"""

import hashlib
import hmac
import json
import os
import sys
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_check import SIM_DIR, CheckCase  # noqa: E402

sys.path.insert(0, os.path.join(SIM_DIR, "bybit"))
from run_sim import SIM_KEY, SIM_SECRET  # noqa: E402

PERP, SPOT = "bybit-perp", "bybit-spot"
CLASSIC = ("API error 0: bybit unifiedMarginStatus=1 is a CLASSIC account — corvanite spot reads the UTA UNIFIED "
           "wallet (/v5/account/wallet-balance?accountType=UNIFIED); switch this account to UTA (Unified) mode")
ORDER_ROW = ["symbol", "order_id", "client_order_id", "side", "size", "price", "filled_size", "status", "order_type",
             "time_in_force", "reduce_only", "avg_price", "create_ts_ms", "last_update_ts_ms", "exchange"]


def signed_post(base, path, body):
    """One signed REST call with the simulator's key, as a trader's other tool would send it."""
    ts, window = str(int(time.time() * 1000)), "5000"
    text = json.dumps(body)
    sign = hmac.new(SIM_SECRET.encode(), (ts + SIM_KEY + window + text).encode(), hashlib.sha256).hexdigest()
    req = urllib.request.Request(base + path, data=text.encode(), method="POST", headers={
        "X-BAPI-API-KEY": SIM_KEY, "X-BAPI-TIMESTAMP": ts, "X-BAPI-RECV-WINDOW": window, "X-BAPI-SIGN": sign,
        "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=5) as r:
        return json.loads(r.read())


class BybitCheck(CheckCase):
    script = "bybit/run_sim.py"
    entries = {PERP: (SIM_KEY, SIM_SECRET), SPOT: (SIM_KEY, SIM_SECRET)}

    def signed(self, method, path, body):
        self.assertEqual(method, "POST")
        got = signed_post(self.venue.base, path, body)
        self.assertEqual(got["retCode"], 0, got)
        return got["result"]

    def wallet_coins(self):
        """The coins the unified wallet holds, read the way the venue shows them."""
        ts, window, query = str(int(time.time() * 1000)), "5000", "accountType=UNIFIED"
        sign = hmac.new(SIM_SECRET.encode(), (ts + SIM_KEY + window + query).encode(), hashlib.sha256).hexdigest()
        req = urllib.request.Request(f"{self.venue.base}/v5/account/wallet-balance?{query}", headers={
            "X-BAPI-API-KEY": SIM_KEY, "X-BAPI-TIMESTAMP": ts, "X-BAPI-RECV-WINDOW": window, "X-BAPI-SIGN": sign})
        with urllib.request.urlopen(req, timeout=5) as r:
            return {c["coin"]: float(c["walletBalance"]) for c in json.loads(r.read())["result"]["list"][0]["coin"]}


class Credentials(BybitCheck):
    def test_unified_account_passes_with_its_status(self):
        report = self.check_ok("credentials")
        self.assertEqual(sorted(self.rest()), sorted([("GET", "/v5/account/info", 200),
                                                      ("GET", "/v5/account/wallet-balance", 200)] * 2))
        coins = self.wallet_coins()
        # The perpetual entry counts its margin coins (USDT, and USDC when held); spot every coin.
        n_perp = 1 + (coins.get("USDC", 0) > 0)
        n_spot = sum(1 for v in coins.values() if v != 0)
        self.assertEqual(list(report), ["credentials", "ok", "proxy"])
        self.assertEqual((report["ok"], report["proxy"]), (True, None))
        self.assertEqual(sorted(report["credentials"], key=lambda e: e["exchange"]), [
            {"exchange": PERP, "ok": True, "detail": f"{n_perp} asset balances returned (unifiedMarginStatus=5)"},
            {"exchange": SPOT, "ok": True, "detail": f"{n_spot} asset balances returned (UTA spot)"},
        ])
        self.assertEqual(self.unhandled(), [])

    def test_classic_account_warns_on_perp_and_fails_spot_without_a_wallet_read(self):
        self.venue.post("/_sim/account", {"unified_margin_status": 1})
        report = self.check_ok("credentials")
        self.assertFalse(report["ok"])
        got = {e["exchange"]: e for e in report["credentials"]}
        self.assertEqual(got[PERP], {"exchange": PERP, "ok": True,
                                     "detail": "1 asset balances returned (WARNING: Classic account — corvanite "
                                               "requires UTA)"})
        self.assertEqual(got[SPOT], {"exchange": SPOT, "ok": False, "error": CLASSIC})
        # Only the perpetual entry read the wallet.
        self.assertEqual(len(self.rest("/v5/account/info")), 2)
        self.assertEqual(len(self.rest("/v5/account/wallet-balance")), 1)
        self.assertEqual(self.unhandled(), [])

    def test_testnet_entries_use_the_testnet_host(self):
        # The live host leads nowhere: only the testnet host reaches the venue.
        with open(self.venue.endpoints) as f:
            lines = [line for line in f if not line.startswith("bybit.live.rest")]
        with open(self.venue.endpoints, "w") as f:
            f.writelines(lines + ['bybit.live.rest = "http://127.0.0.1:1"\n'])
        self.write_entries({PERP: (SIM_KEY, SIM_SECRET, None, True), SPOT: (SIM_KEY, SIM_SECRET, None, True)})
        report = self.check_ok("credentials")
        self.assertTrue(report["ok"], report)
        self.assertEqual(len(self.rest()), 4)

    def test_a_key_the_venue_does_not_know_fails_both_entries(self):
        self.write_entries({PERP: ("not-a-key", SIM_SECRET), SPOT: ("not-a-key", SIM_SECRET)})
        report = self.check_ok("credentials")
        self.assertFalse(report["ok"])
        for entry in report["credentials"]:
            self.assertEqual(list(entry), ["exchange", "ok", "error"], entry)
            self.assertFalse(entry["ok"])
            self.assertIn("10003", entry["error"])
            self.assertIn("API key is invalid", entry["error"])
            self.assertNotIn(SIM_SECRET, entry["error"])
        # The perpetual entry's mode read fails quietly and its wallet read ends it; spot ends at
        # the mode read. Nothing else reached the venue unsigned or unknown.
        self.assertEqual(sorted(self.rest()), sorted([("GET", "/v5/account/info", 401)] * 2 +
                                                     [("GET", "/v5/account/wallet-balance", 401)]))
        self.assertEqual([u["why"] for u in self.unhandled()], ["unknown API key"] * 3)


class Listings(BybitCheck):
    def test_instruments_page_through_a_long_linear_listing(self):
        self.venue.post("/_sim/account", {"extra_listings": 1200})
        report = self.check_ok("instrument", "")
        self.assert_listing_shape(report, "instruments")
        self.assertTrue(report["ok"])
        rows = self.by_exchange(report["instruments"])
        perp = {r["symbol"]: r for r in rows[PERP]}
        # Two traded perpetuals, two USDC perpetuals and the long tail, each once.
        self.assertEqual(len(rows[PERP]), 4 + 1200)
        self.assertEqual(len(perp), 4 + 1200)
        self.assertEqual({k: perp["BTCUSDT"][k] for k in ("kind", "tick_size", "lot_size", "min_order_size",
                                                          "min_notional")},
                         {"kind": "Perpetual", "tick_size": 0.1, "lot_size": 0.001, "min_order_size": 0.001,
                          "min_notional": 5.0})
        self.assertEqual(perp["BTCPERP"]["kind"], "Perpetual")
        self.assertIn("ETHPERP", perp)
        self.assertEqual(sorted(r["symbol"] for r in rows[SPOT]), ["BTCUSDT", "ETHBTC", "ETHUSDT", "SOLBTC"])
        ethbtc = next(r for r in rows[SPOT] if r["symbol"] == "ETHBTC")
        self.assertEqual((ethbtc["kind"], ethbtc["tick_size"], ethbtc["lot_size"]), ("Spot", 1e-6, 1e-5))
        # The linear listing took two pages of 1000; spot is one list.
        pages = [urllib.parse.parse_qs(e["query"]) for e in self.venue.get("/_sim/requests")["rest"]
                 if e["path"] == "/v5/market/instruments-info"]
        self.assertEqual(sorted((q["category"][0], q.get("limit", [""])[0], "cursor" in q) for q in pages),
                         [("linear", "1000", False), ("linear", "1000", True), ("spot", "1000", False)])

        btc = self.check_ok("instrument", "btc")
        self.assertEqual(btc, self.check_ok("instrument", "BTC"))
        self.assertEqual(sorted((r["exchange"], r["symbol"]) for r in btc["instruments"]),
                         [(PERP, "BTCPERP"), (PERP, "BTCUSDT"), (SPOT, "BTCUSDT"), (SPOT, "ETHBTC"), (SPOT, "SOLBTC")])
        # Entries whose instruments all miss the text add no row and no failure.
        self.assertEqual(self.check_ok("instrument", "no-such"), {"instruments": [], "count": 0, "ok": True})
        self.assertEqual(self.unhandled(), [])

    def test_open_orders_page_over_both_settle_coins(self):
        self.assertEqual(self.check_ok("open-orders"), {"count": 0, "open_orders": []})
        self.venue.post("/_sim/market", {"walk": False})
        self.venue.post("/_sim/market", {"market": "linear", "symbol": "ETHUSDT", "bid": "3000", "ask": "3000.01"})
        self.venue.post("/_sim/market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05", "ask": "0.050001"})
        # More resting perpetual orders than one page holds, and one on a spot pair quoted in BTC.
        for i in range(57):
            self.signed("POST", "/v5/order/create", {
                "category": "linear", "symbol": "ETHUSDT", "side": "Buy", "orderType": "Limit", "qty": "0.01",
                "price": f"{2000 + i}", "timeInForce": "GTC", "orderLinkId": f"cv-perp-{i}"})
        self.signed("POST", "/v5/order/create", {
            "category": "spot", "symbol": "ETHBTC", "side": "Sell", "orderType": "Limit", "qty": "0.5",
            "price": "0.06", "timeInForce": "PostOnly", "orderLinkId": "cv-spot-1"})
        for i in range(2, 53):
            self.signed("POST", "/v5/order/create", {
                "category": "spot", "symbol": "ETHBTC", "side": "Sell", "orderType": "Limit", "qty": "0.01",
                "price": f"{0.06 + i / 1e6:.6f}", "timeInForce": "GTC", "orderLinkId": f"cv-spot-{i}"})
        # A sell that the market then fills in part.
        self.signed("POST", "/v5/order/create", {
            "category": "linear", "symbol": "ETHUSDT", "side": "Sell", "orderType": "Limit", "qty": "1",
            "price": "3100", "timeInForce": "GTC", "orderLinkId": "cv-perp-part"})
        self.venue.post("/_sim/account", {"partial_fills": True})
        self.venue.post("/_sim/market", {"market": "linear", "symbol": "ETHUSDT", "bid": "3100.5", "ask": "3100.51"})
        self.venue.post("/_sim/market", {"market": "linear", "symbol": "ETHUSDT", "bid": "3000", "ask": "3000.01"})
        part = next(o for o in self.venue.get("/_sim/ledger?market=linear")["open_orders"]
                    if o["client_order_id"] == "cv-perp-part")
        self.assertGreater(float(part["filled"]), 0)

        seen = len(self.venue.get("/_sim/requests")["rest"])
        report = self.check_ok("open-orders")
        self.assert_listing_shape(report, "open_orders")
        rows = self.by_exchange(report["open_orders"])
        self.assertEqual(sorted(r["client_order_id"] for r in rows[PERP]),
                         sorted([f"cv-perp-{i}" for i in range(57)] + ["cv-perp-part"]))
        got = next(r for r in rows[PERP] if r["client_order_id"] == "cv-perp-part")
        self.assertEqual({k: got[k] for k in ("side", "size", "filled_size", "status", "avg_price")},
                         {"side": "SELL", "size": 1.0, "filled_size": float(part["filled"]), "status": "PartiallyFilled",
                          "avg_price": 3100.0})
        for row in report["open_orders"]:
            self.assertEqual(list(row), ORDER_ROW)
        perp = next(r for r in rows[PERP] if r["client_order_id"] == "cv-perp-3")
        self.assertEqual({k: perp[k] for k in ("symbol", "side", "size", "price", "filled_size", "status", "order_type",
                                               "time_in_force", "reduce_only")},
                         {"symbol": "ethusdt", "side": "BUY", "size": 0.01, "price": 2003.0, "filled_size": 0.0,
                          "status": "New", "order_type": "Limit", "time_in_force": "Gtc", "reduce_only": False})
        self.assertEqual(sorted(r["client_order_id"] for r in rows[SPOT]), sorted(f"cv-spot-{i}" for i in range(1, 53)))
        spot = next(r for r in rows[SPOT] if r["client_order_id"] == "cv-spot-1")
        self.assertEqual({k: spot[k] for k in ("symbol", "client_order_id", "side", "size", "price", "time_in_force")},
                         {"symbol": "ethbtc", "client_order_id": "cv-spot-1", "side": "SELL", "size": 0.5,
                          "price": 0.06, "time_in_force": "PostOnly"})
        # Perpetual orders: USDT over two pages of 50, then USDC; spot over two pages.
        realtime = [urllib.parse.parse_qs(e["query"]) for e in self.venue.get("/_sim/requests")["rest"][seen:]
                    if e["path"] == "/v5/order/realtime"]
        asked = [(q["category"][0], q.get("settleCoin", [""])[0], "cursor" in q) for q in realtime]
        self.assertEqual(sorted(asked), sorted([("linear", "USDT", False), ("linear", "USDT", True),
                                                ("linear", "USDC", False), ("spot", "", False), ("spot", "", True)]))
        perp_asked = [a for a in asked if a[0] == "linear"]
        self.assertEqual(perp_asked, [("linear", "USDT", False), ("linear", "USDT", True), ("linear", "USDC", False)])
        self.assertEqual(self.unhandled(), [])

    def test_a_failed_page_turns_the_entry_into_an_error_row(self):
        self.venue.post("/_sim/market", {"walk": False})
        for i in range(55):
            self.signed("POST", "/v5/order/create", {
                "category": "linear", "symbol": "ETHUSDT", "side": "Buy", "orderType": "Limit", "qty": "0.01",
                "price": f"{2000 + i}", "timeInForce": "GTC", "orderLinkId": f"cv-perp-{i}"})
        # The first page comes back, every later request is refused as over the limit.
        self.write_entries({PERP: (SIM_KEY, SIM_SECRET)})
        before = len(self.rest())
        self.venue.post("/_sim/account", {"storm_mode": "http429"})
        self.venue.post("/_sim/rate_limit", {"count": -1, "retry_after": 5, "after": 1})
        rc, report, err = self.run_check("open-orders")
        self.assertEqual(rc, 1, report)
        self.assertEqual(err, "Error: one or more exchanges failed open-orders query\n")
        self.assertEqual(report["count"], 1)
        row = report["open_orders"][0]
        self.assertEqual(list(row), ["exchange", "error"])
        self.assertEqual(row["exchange"], PERP)
        self.assertIn("rate limited", row["error"])
        self.assertEqual(len(self.rest()) - before, 2)
        self.assertEqual(self.unhandled(), [])


if __name__ == "__main__":
    unittest.main()
