"""Checks of the OKX simulator itself, so that end-to-end tests can trust it."""

import asyncio
import base64
import hashlib
import hmac
import json
import os
import sys
import time
import unittest
from datetime import datetime, timezone

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_okx import Key, Sim, iso_ms, make_keys  # noqa: E402

# The key, secret and passphrase of the venue's documentation.
DOC_KEY, DOC_SECRET, DOC_PASS = "985d5b66-57ce-40fb-b714-afc0b9787083", "22582BD0CFF14C41EDBF1AB98506286D", "123456"
DEMO_KEY, DEMO_SECRET, DEMO_PASS = "demo-key-1", "0F1E2D3C4B5A69788796A5B4C3D2E1F0", "Demo-Pass1"


def b64_hmac(secret, text):
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


def iso_now():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class SignatureTest(unittest.TestCase):
    def test_documented_prehash_and_timestamp(self):
        # The documentation's own example: timestamp + method + path with query, Base64 of HMAC-SHA256.
        key = Key(DOC_KEY, DOC_SECRET, DOC_PASS)
        text = "2020-12-08T09:08:57.715Z" + "GET" + "/api/v5/account/balance?ccy=BTC"
        sig = "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="
        self.assertEqual(b64_hmac(DOC_SECRET, text), sig)
        self.assertTrue(key.verify(text, sig))
        self.assertFalse(key.verify(text.replace("BTC", "ETH"), sig))
        self.assertEqual(iso_ms("2020-12-08T09:08:57.715Z"), 1607418537715)
        self.assertIsNone(iso_ms("1607418537715"))


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, minute_ms=200, keys=make_keys(
            [f"{DOC_KEY}:{DOC_SECRET}:{DOC_PASS}", f"{DEMO_KEY}:{DEMO_SECRET}:{DEMO_PASS}:demo"]))
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.ws_live = f"ws://127.0.0.1:{port}"
        self.ws_demo = f"ws://127.0.0.1:{self.sim.demo_port}"
        self.http = aiohttp.ClientSession()
        self.sockets = []

    async def asyncTearDown(self):
        for ws in self.sockets:
            await ws.close()
        await self.http.close()
        await self.sim.stop()

    async def rest(self, method, path, body=None, key=(DOC_KEY, DOC_SECRET, DOC_PASS), demo=False, sign=None):
        text = json.dumps(body) if body is not None else ""
        ts = iso_now()
        headers = {"Content-Type": "application/json"}
        if key:
            headers.update({"OK-ACCESS-KEY": key[0], "OK-ACCESS-PASSPHRASE": key[2], "OK-ACCESS-TIMESTAMP": ts,
                            "OK-ACCESS-SIGN": sign or b64_hmac(key[1], ts + method + path + text)})
        if demo:
            headers["x-simulated-trading"] = "1"
        async with self.http.request(method, self.base + path, data=text or None, headers=headers) as r:
            return r.status, await r.json()

    async def private(self, key=(DOC_KEY, DOC_SECRET, DOC_PASS), demo=False):
        ws = await self.http.ws_connect((self.ws_demo if demo else self.ws_live) + "/ws/v5/private")
        self.sockets.append(ws)
        ts = str(int(time.time()))
        await ws.send_json({"op": "login", "args": [{"apiKey": key[0], "passphrase": key[2], "timestamp": ts,
                                                      "sign": b64_hmac(key[1], ts + "GET/users/self/verify")}]})
        return ws, await self.recv(ws)

    async def recv(self, ws):
        return json.loads((await asyncio.wait_for(ws.receive(), 30)).data)

    async def until(self, ws, pred):
        while True:
            frame = await self.recv(ws)
            if pred(frame):
                return frame


class RestTest(SimCase):
    async def test_signature_passphrase_and_demo_environment(self):
        status, got = await self.rest("GET", "/api/v5/account/balance?ccy=USDT")
        self.assertEqual((status, got["code"]), (200, "0"))
        self.assertEqual([d["ccy"] for d in got["data"][0]["details"]], ["USDT"])
        cases = [
            ("bad signature", dict(sign="AAAA"), 401, "50113"),
            ("wrong passphrase", dict(key=(DOC_KEY, DOC_SECRET, "nope")), 401, "50105"),
            ("live key with the demo header", dict(demo=True), 401, "50101"),
            ("demo key without the demo header", dict(key=(DEMO_KEY, DEMO_SECRET, DEMO_PASS)), 401, "50101"),
            ("no key", dict(key=None), 401, "50103"),
        ]
        for name, kw, want_status, code in cases:
            with self.subTest(name):
                status, got = await self.rest("GET", "/api/v5/account/balance", **kw)
                self.assertEqual((status, got["code"]), (want_status, code), got)
        status, got = await self.rest("GET", "/api/v5/account/config", key=(DEMO_KEY, DEMO_SECRET, DEMO_PASS),
                                      demo=True)
        self.assertEqual((status, got["data"][0]["posMode"]), (200, "net_mode"))
        self.assertEqual(len(self.sim.unhandled), 4)  # every refusal but the missing key is listed

    async def test_public_reads_and_a_rate_limit_storm(self):
        status, got = await self.rest("GET", "/api/v5/public/instruments?instType=SWAP", key=None)
        swap = {r["instId"]: r for r in got["data"]}
        self.assertEqual((swap["BTC-USDT-SWAP"]["ctVal"], swap["BTC-USDT-SWAP"]["lotSz"]), ("0.01", "0.01"))
        status, got = await self.rest("GET", "/api/v5/market/candles?instId=ETH-BTC&bar=1m&limit=3", key=None)
        self.assertEqual(len(got["data"]), 3)
        self.assertEqual(int(got["data"][0][0]) - int(got["data"][1][0]), 60000)  # newest first
        self.assertEqual(got["data"][0][8], "0")  # the forming candle
        self.sim.storm(1, 2)
        status, got = await self.rest("GET", "/api/v5/market/tickers?instType=SPOT", key=None)
        self.assertEqual((status, got["code"]), (429, "50011"))
        status, got = await self.rest("GET", "/api/v5/market/tickers?instType=SPOT", key=None)
        self.assertEqual(status, 429)
        self.assertTrue(self.sim.rest_log[-1]["early"])
        self.assertEqual(self.sim.unhandled, [])


    async def test_pending_orders_page_older_with_after(self):
        self.sim.books["spot"]["ETH-BTC"].set_quote("0.05000", "0.05001")
        for i in range(105):
            status, got = await self.rest("POST", "/api/v5/trade/order", {
                "instId": "ETH-BTC", "tdMode": "cash", "side": "buy", "ordType": "limit", "px": f"{0.04 + i / 1e5:.5f}",
                "sz": "0.01", "clOrdId": f"p{i}"})
            self.assertEqual(got["code"], "0", got)
        status, first = await self.rest("GET", "/api/v5/trade/orders-pending?instType=SPOT")
        self.assertEqual(len(first["data"]), 100)
        self.assertEqual(first["data"][0]["clOrdId"], "p104")  # newest first
        last = first["data"][-1]["ordId"]
        status, second = await self.rest("GET", f"/api/v5/trade/orders-pending?instType=SPOT&after={last}")
        self.assertEqual([r["clOrdId"] for r in second["data"]], [f"p{i}" for i in range(4, -1, -1)])
        status, newer = await self.rest("GET", f"/api/v5/trade/orders-pending?instType=SPOT&before={last}&limit=2")
        self.assertEqual([r["clOrdId"] for r in newer["data"]], ["p7", "p6"])
        status, swap = await self.rest("GET", "/api/v5/trade/orders-pending?instType=SWAP")
        self.assertEqual(swap["data"], [])
        self.assertEqual(self.sim.unhandled, [])


class PrivateTest(SimCase):
    async def test_login_refusals_and_environments(self):
        self.sim.login_refusals = 1
        _, got = await self.private()
        self.assertEqual((got["event"], got["code"]), ("error", "60009"))
        _, got = await self.private(demo=True)
        self.assertEqual((got["event"], got["code"]), ("error", "50101"))
        _, got = await self.private(key=(DEMO_KEY, DEMO_SECRET, DEMO_PASS), demo=True)
        self.assertEqual((got["event"], got["code"]), ("login", "0"))
        ws, got = await self.private()
        self.assertEqual(got["event"], "login")

    async def test_orders_refusals_fills_and_account_wide_pushes(self):
        ws, _ = await self.private()
        await ws.send_json({"op": "subscribe", "args": [{"channel": "orders", "instType": "SWAP"},
                                                         {"channel": "balance_and_position"}]})
        snap = await self.until(ws, lambda f: f.get("arg", {}).get("channel") == "balance_and_position" and "data" in f)
        kinds = {p["instType"] for p in snap["data"][0]["posData"]}
        self.assertEqual(kinds, {"FUTURES", "MARGIN"})
        book = self.sim.books["swap"]["BTC-USDT-SWAP"]
        book.set_quote("60000.0", "60000.1")
        sbook = self.sim.books["spot"]["ETH-BTC"]
        sbook.set_quote("0.05000", "0.05001")

        async def op(op, **a):
            await ws.send_json({"id": "1", "op": op, "args": [a]})
            return await self.until(ws, lambda f: f.get("op") == op)

        cases = [
            ("insufficient balance", dict(instId="ETH-BTC", tdMode="cash", side="sell", ordType="limit",
                                          px="0.06", sz="500"), "51008"),
            ("price out of the band", dict(instId="BTC-USDT-SWAP", tdMode="cross", side="buy", ordType="limit",
                                           px="70000.0", sz="1"), "51006"),
            ("size off the lot", dict(instId="BTC-USDT-SWAP", tdMode="cross", side="buy", ordType="limit",
                                      px="59000.0", sz="1.005"), "51121"),
            ("spot in cross mode", dict(instId="ETH-BTC", tdMode="cross", side="buy", ordType="limit",
                                        px="0.04", sz="1"), "51000"),
            ("unknown instrument", dict(instId="XYZ-USDT-SWAP", tdMode="cross", side="buy", ordType="limit",
                                        px="1", sz="1"), "51001"),
        ]
        for name, args, code in cases:
            with self.subTest(name):
                got = await op("order", **args)
                self.assertEqual((got["code"], got["data"][0]["sCode"]), ("1", code), got)
        # A placement past its expTime is not processed; one before it is.
        rest = dict(instId="BTC-USDT-SWAP", tdMode="cross", side="buy", ordType="post_only", px="59000.0", sz="1")
        now = int(time.time() * 1000)
        await ws.send_json({"id": "2", "op": "order", "expTime": str(now - 1), "args": [dict(rest, clOrdId="x1")]})
        got = await self.until(ws, lambda f: f.get("op") == "order")
        self.assertEqual((got["code"], got["msg"], got["data"]), ("50102", "Timestamp request expired", []))
        await ws.send_json({"id": "3", "op": "order", "expTime": str(now + 10000), "args": [dict(rest, clOrdId="x2")]})
        got = await self.until(ws, lambda f: f.get("op") == "order")
        self.assertEqual(got["data"][0]["sCode"], "0")
        await ws.send_json({"id": "4", "op": "cancel-order", "args": [{"instId": "BTC-USDT-SWAP", "clOrdId": "x2"}]})
        await self.until(ws, lambda f: f.get("op") == "cancel-order")
        # A post-only order that would take is accepted, then canceled by the venue.
        got = await op("order", instId="BTC-USDT-SWAP", tdMode="cross", side="buy", ordType="post_only",
                       px="60000.1", sz="1", clOrdId="po1")
        self.assertEqual(got["data"][0]["sCode"], "0")
        push = await self.until(ws, lambda f: f.get("arg", {}).get("channel") == "orders"
                                and f["data"][0]["state"] == "canceled")
        self.assertEqual((push["data"][0]["clOrdId"], push["data"][0]["cancelSource"]), ("po1", "31"))
        # A resting order fills when the market crosses it: the push carries the fill and its fee
        # (negative: charged), and the next account push has the swap position beside the others.
        got = await op("order", instId="BTC-USDT-SWAP", tdMode="cross", side="buy", ordType="post_only",
                       px="59990.0", sz="2", clOrdId="m1")
        self.assertEqual(got["data"][0]["sCode"], "0")
        got = await op("amend-order", instId="BTC-USDT-SWAP", clOrdId="m1", newPx="59995.0", reqId="r1")
        self.assertEqual(got["data"][0]["sCode"], "0")
        self.sim.set_market("swap", "BTC-USDT-SWAP", "59980.0", "59980.1")
        fill = await self.until(ws, lambda f: f.get("arg", {}).get("channel") == "orders"
                                and f["data"][0]["state"] == "filled")
        row = fill["data"][0]
        self.assertEqual((row["fillSz"], row["fillPx"], row["execType"], row["fillFee"], row["fillFeeCcy"]),
                         ("2", "59995.0", "M", "-0.23998", "USDT"))
        pos = await self.until(ws, lambda f: f.get("arg", {}).get("channel") == "balance_and_position")
        self.assertEqual({(p["instType"], p["pos"]) for p in pos["data"][0]["posData"]},
                         {("SWAP", "2"), ("FUTURES", "-40"), ("MARGIN", "0.3")})
        status, got = await self.rest("GET", "/api/v5/trade/fills?instType=SWAP")
        self.assertEqual([(f["clOrdId"], f["fillSz"], f["fee"]) for f in got["data"]], [("m1", "2", "-0.23998")])
        got = await op("cancel-order", instId="BTC-USDT-SWAP", clOrdId="m1")
        self.assertEqual(got["data"][0]["sCode"], "51400")
        self.assertEqual(self.sim.unhandled, [])


if __name__ == "__main__":
    unittest.main()
