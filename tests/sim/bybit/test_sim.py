"""Checks of the Bybit simulator itself, so that end-to-end tests can trust it."""

import asyncio
import hashlib
import hmac
import json
import os
import sys
import time
import unittest

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from run_sim import SIM_KEY, SIM_SECRET  # noqa: E402
from sim_bybit import Key, Sim  # noqa: E402


def ms():
    return int(time.time() * 1000)


def sig(text):
    return hmac.new(SIM_SECRET.encode(), text.encode(), hashlib.sha256).hexdigest()


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, minute_ms=200, keys=[Key(SIM_KEY, SIM_SECRET)])
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.ws_base = f"ws://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()
        self.sockets = []
        self.n = 0

    async def asyncTearDown(self):
        for ws in self.sockets:
            await ws.close()
        await self.http.close()
        await self.sim.stop()

    async def control(self, op, body=None):
        async with self.http.post(f"{self.base}/_sim/{op}", json=body or {}) as r:
            return await r.json()

    async def get(self, path):
        async with self.http.get(self.base + path) as r:
            return await r.json(content_type=None)

    async def signed(self, method, path, params, key=SIM_KEY, ts=None, bad=False):
        ts = str(ts or ms())
        if method == "GET":
            payload = "&".join(f"{k}={v}" for k, v in params.items())
            url, data = f"{self.base}{path}?{payload}", None
        else:
            payload = json.dumps(params)
            url, data = self.base + path, payload
        s = sig(ts + key + "5000" + payload)
        headers = {"X-BAPI-API-KEY": key, "X-BAPI-TIMESTAMP": ts, "X-BAPI-RECV-WINDOW": "5000",
                   "X-BAPI-SIGN": "0" * 64 if bad else s, "Content-Type": "application/json"}
        async with self.http.request(method, url, data=data, headers=headers) as r:
            return r.status, r.headers, await r.json(content_type=None)

    async def ws(self, path):
        ws = await self.http.ws_connect(self.ws_base + path)
        self.sockets.append(ws)
        return ws

    async def recv(self, ws, pred=lambda m: True, timeout=30):
        while True:
            msg = json.loads((await asyncio.wait_for(ws.receive(), timeout)).data)
            if pred(msg):
                return msg

    async def auth(self, ws):
        expires = ms() + 10000
        await ws.send_str(json.dumps({"op": "auth", "args": [SIM_KEY, expires, sig(f"GET/realtime{expires}")]}))

    async def private(self, topics):
        ws = await self.ws("/v5/private")
        await self.auth(ws)
        self.assertTrue((await self.recv(ws))["success"])
        await ws.send_str(json.dumps({"op": "subscribe", "req_id": "s1", "args": topics}))
        self.assertEqual((await self.recv(ws))["op"], "subscribe")
        return ws

    async def trade(self):
        ws = await self.ws("/v5/trade")
        await self.auth(ws)
        self.assertEqual((await self.recv(ws))["retCode"], 0)
        return ws

    async def order(self, ws, op, args):
        self.n += 1
        rid = f"r{self.n}"
        await ws.send_str(json.dumps({"reqId": rid, "header": {"X-BAPI-TIMESTAMP": str(ms())}, "op": op,
                                      "args": [args]}))
        return await self.recv(ws, lambda m: m.get("reqId") == rid)

    async def unhandled(self):
        return await self.get("/_sim/unhandled")


class RestTest(SimCase):
    async def test_signed_requests_checked(self):
        cases = [
            ("good signature", {}, 200, 0),
            ("bad signature", {"bad": True}, 200, 10004),
            ("unknown key", {"key": "nokey"}, 401, 10003),
            ("stale timestamp", {"ts": ms() - 60000}, 200, 10002),
        ]
        for name, kw, status, code in cases:
            with self.subTest(name):
                got, _, body = await self.signed("GET", "/v5/account/wallet-balance", {"accountType": "UNIFIED"}, **kw)
                self.assertEqual((got, body["retCode"]), (status, code), body)
        whats = [u["why"] for u in await self.unhandled()]
        self.assertEqual(whats, ["signature not valid", "unknown API key"])

    async def test_post_body_signed_and_order_refusals(self):
        await self.control("market", {"market": "linear", "symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        base = {"category": "linear", "symbol": "BTCUSDT", "side": "Buy", "orderType": "Limit", "qty": "0.010",
                "price": "59000.0", "timeInForce": "GTC"}
        cases = [
            ("reduce-only without position", {"reduceOnly": True}, 110017),
            ("notional too small", {"qty": "0.001", "price": "1000.0"}, 110094),
            ("unknown symbol", {"symbol": "NOPEUSDT"}, 10001),
            ("spot balance short", {"category": "spot", "qty": "3.0", "price": "59000.00"}, 170131),
            ("spot too many decimals", {"category": "spot", "qty": "0.0000001"}, 170137),
            ("spot value too small", {"category": "spot", "symbol": "ETHBTC", "qty": "0.0001", "price": "0.000005"},
             170140),
        ]
        for name, change, code in cases:
            with self.subTest(name):
                _, _, body = await self.signed("POST", "/v5/order/create", dict(base, **change))
                self.assertEqual(body["retCode"], code, body)
        _, _, body = await self.signed("POST", "/v5/order/create", dict(base, orderLinkId="rest-1"))
        self.assertEqual((body["retCode"], body["result"]["orderLinkId"]), (0, "rest-1"))
        _, _, body = await self.signed("GET", "/v5/order/realtime", {"category": "linear", "settleCoin": "USDT"})
        self.assertEqual([o["orderLinkId"] for o in body["result"]["list"]], ["rest-1"])
        _, _, body = await self.signed("POST", "/v5/order/cancel", {"category": "linear", "symbol": "BTCUSDT",
                                                                    "orderLinkId": "rest-1"})
        self.assertEqual(body["retCode"], 0)
        _, _, body = await self.signed("POST", "/v5/order/cancel", {"category": "linear", "symbol": "BTCUSDT",
                                                                    "orderLinkId": "rest-1"})
        self.assertEqual(body["retCode"], 110001)

    async def test_order_by_link_id_in_realtime_then_history(self):
        await self.control("market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05", "ask": "0.05001"})
        order = {"category": "spot", "symbol": "ETHBTC", "side": "Buy", "orderType": "Limit", "qty": "0.10",
                 "price": "0.04", "timeInForce": "GTC", "orderLinkId": "look-1"}
        _, _, body = await self.signed("POST", "/v5/order/create", order)
        self.assertEqual(body["retCode"], 0, body)

        async def listed(path, link):
            _, _, got = await self.signed("GET", path, {"category": "spot", "symbol": "ETHBTC", "orderLinkId": link})
            self.assertEqual(got["retCode"], 0, got)
            return [(o["orderLinkId"], o["orderStatus"]) for o in got["result"]["list"]]

        self.assertEqual(await listed("/v5/order/realtime", "look-1"), [("look-1", "New")])
        self.assertEqual(await listed("/v5/order/history", "look-1"), [])
        _, _, body = await self.signed("POST", "/v5/order/cancel", {"category": "spot", "symbol": "ETHBTC",
                                                                    "orderLinkId": "look-1"})
        self.assertEqual(body["retCode"], 0, body)
        self.assertEqual(await listed("/v5/order/realtime", "look-1"), [])
        self.assertEqual(await listed("/v5/order/history", "look-1"), [("look-1", "Cancelled")])
        self.assertEqual(await listed("/v5/order/history", "never"), [])

    async def test_rate_limit_answers_and_public_views(self):
        await self.control("rate_limit", {"count": 1, "retry_after": 3})
        async with self.http.get(f"{self.base}/v5/market/time") as r:
            body = await r.json()
            self.assertEqual((r.status, body["retCode"]), (200, 10006))
            self.assertGreater(int(r.headers["X-Bapi-Limit-Reset-Timestamp"]), ms() + 2000)
        await self.control("rate_limit", {"count": 1, "retry_after": 3})
        await self.control("account", {"storm_mode": "ip403"})
        await self.control("rate_limit", {"count": 0})
        await self.control("rate_limit", {"count": 1, "retry_after": 3})
        async with self.http.get(f"{self.base}/v5/market/time") as r:
            self.assertEqual((r.status, await r.text()), (403, "access too frequent"))
        await self.control("rate_limit", {"count": 0})
        log = (await self.get("/_sim/requests"))["rest"]
        self.assertEqual([e.get("limited", False) for e in log], [True, True])

        body = await self.get("/v5/market/kline?category=linear&symbol=BTCUSDT&interval=1&limit=3")
        rows = body["result"]["list"]
        self.assertEqual(len(rows), 3)
        self.assertEqual(int(rows[0][0]), ms() // 60000 * 60000)  # the forming candle comes first
        self.assertEqual(int(rows[0][0]) - int(rows[1][0]), 60000)
        info = await self.get("/v5/market/instruments-info?category=spot")
        self.assertEqual({i["symbol"]: i["quoteCoin"] for i in info["result"]["list"]},
                         {"BTCUSDT": "USDT", "ETHUSDT": "USDT", "ETHBTC": "BTC"})
        self.assertEqual(await self.unhandled(), [])
        async with self.http.get(f"{self.base}/v5/market/nothing") as r:
            self.assertEqual(r.status, 404)
        self.assertEqual([u["what"] for u in await self.unhandled()], ["GET /v5/market/nothing"])


class ListingTest(SimCase):
    async def test_linear_listing_and_open_orders_page_by_cursor(self):
        await self.control("account", {"extra_listings": 1200, "unified_margin_status": 1})
        _, _, info = await self.signed("GET", "/v5/account/info", {})
        self.assertEqual(info["result"]["unifiedMarginStatus"], 1)

        async def walk(path, params):
            rows, cursor, pages = [], "", 0
            while True:
                q = dict(params, **({"cursor": cursor} if cursor else {}))
                if path.startswith("/v5/market/"):
                    body = await self.get(path + "?" + "&".join(f"{k}={v}" for k, v in q.items()))
                else:
                    _, _, body = await self.signed("GET", path, q)
                self.assertEqual(body["retCode"], 0, body)
                rows += body["result"]["list"]
                pages += 1
                cursor = body["result"]["nextPageCursor"]
                if not cursor:
                    return rows, pages
                self.assertRegex(cursor, r"^[A-Za-z0-9%\-_.:=,]+$")

        linear, pages = await walk("/v5/market/instruments-info", {"category": "linear", "limit": "1000"})
        self.assertEqual(pages, 2)
        symbols = [r["symbol"] for r in linear]
        self.assertEqual(len(symbols), len(set(symbols)))
        self.assertEqual(len(symbols), 2 + 2 + 1200)
        self.assertEqual(next(r for r in linear if r["symbol"] == "BTCPERP")["settleCoin"], "USDC")
        # Spot is one list whatever the limit.
        spot, pages = await walk("/v5/market/instruments-info", {"category": "spot", "limit": "1"})
        self.assertEqual((pages, len(spot)), (1, 4))

        ws = await self.trade()
        for i in range(23):
            got = await self.order(ws, "order.create", {"category": "linear", "symbol": "ETHUSDT", "side": "Buy",
                                                        "orderType": "Limit", "qty": "0.01", "price": f"{2000 + i}",
                                                        "timeInForce": "GTC", "orderLinkId": f"o{i}"})
            self.assertEqual(got["retCode"], 0, got)
        orders, pages = await walk("/v5/order/realtime", {"category": "linear", "settleCoin": "USDT", "limit": "10"})
        self.assertEqual((pages, sorted(o["orderLinkId"] for o in orders)), (3, sorted(f"o{i}" for i in range(23))))
        usdc, _ = await walk("/v5/order/realtime", {"category": "linear", "settleCoin": "USDC"})
        self.assertEqual(usdc, [])
        self.assertEqual(await self.unhandled(), [])


class StreamTest(SimCase):
    async def test_all_category_topics_carry_both_markets_and_fee_coins(self):
        every = await self.private(["order", "execution", "position", "wallet"])
        spot_only = await self.private(["order.spot", "execution.spot"])
        ws = await self.trade()
        await self.control("market", {"market": "linear", "symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        await self.control("market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.050000", "ask": "0.050001"})
        lin = await self.order(ws, "order.create", {"category": "linear", "symbol": "BTCUSDT", "side": "Buy",
                                                    "orderType": "Limit", "qty": "0.010", "price": "60001.0",
                                                    "timeInForce": "IOC", "orderLinkId": "L1"})
        self.assertEqual((lin["retCode"], lin["data"]["orderLinkId"]), (0, "L1"), lin)
        spot = await self.order(ws, "order.create", {"category": "spot", "symbol": "ETHBTC", "side": "Buy",
                                                     "orderType": "Limit", "qty": "1.00000", "price": "0.050010",
                                                     "timeInForce": "IOC", "orderLinkId": "S1"})
        self.assertEqual(spot["retCode"], 0, spot)
        execs = []
        while len(execs) < 2:
            m = await self.recv(every, lambda m: m.get("topic") == "execution")
            execs += m["data"]
        self.assertEqual([(e["category"], e["orderLinkId"], e["feeCurrency"]) for e in execs],
                         [("linear", "L1", ""), ("spot", "S1", "ETH")])
        self.assertEqual(execs[0]["execFee"], "0.33000055")  # 600.001 USDT at the taker rate
        m = await self.recv(spot_only, lambda m: m.get("topic") == "execution")
        self.assertEqual([e["category"] for e in m["data"]], ["spot"])

        # A crossing PostOnly order is accepted, then cancelled by the venue.
        po = await self.order(ws, "order.create", {"category": "linear", "symbol": "BTCUSDT", "side": "Buy",
                                                   "orderType": "Limit", "qty": "0.010", "price": "60000.1",
                                                   "timeInForce": "PostOnly", "orderLinkId": "P1"})
        self.assertEqual(po["retCode"], 0)
        m = await self.recv(every, lambda m: m.get("topic") == "order" and m["data"][0]["orderLinkId"] == "P1")
        self.assertEqual((m["data"][0]["orderStatus"], m["data"][0]["rejectReason"]),
                         ("Cancelled", "EC_PostOnlyWillTakeLiquidity"))
        self.assertEqual(await self.unhandled(), [])

    async def test_login_refusal_drop_and_fill_history(self):
        await self.control("login", {"refuse": 1})
        ws = await self.ws("/v5/private")
        await self.auth(ws)
        self.assertFalse((await self.recv(ws))["success"])
        await self.auth(ws)
        self.assertTrue((await self.recv(ws))["success"])
        self.assertEqual((await self.control("drop", {"what": "user_stream"}))["dropped"], 1)
        trade = await self.trade()
        await self.control("market", {"market": "linear", "symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        await self.order(trade, "order.create", {"category": "linear", "symbol": "BTCUSDT", "side": "Sell",
                                                 "orderType": "Limit", "qty": "0.010", "price": "60010.0",
                                                 "timeInForce": "PostOnly", "orderLinkId": "M1"})
        await self.control("market", {"market": "linear", "symbol": "BTCUSDT", "bid": "60010.0", "ask": "60010.1"})
        _, _, body = await self.signed("GET", "/v5/execution/list", {"category": "linear", "limit": "1"})
        rows = body["result"]["list"]
        self.assertEqual([(r["orderLinkId"], r["execQty"], r["isMaker"]) for r in rows], [("M1", "0.01", True)])
        _, _, body = await self.signed("GET", "/v5/position/list", {"category": "linear", "symbol": "BTCUSDT"})
        pos = body["result"]["list"][0]
        self.assertEqual((pos["side"], pos["size"]), ("Sell", "0.010"))

    async def test_public_streams(self):
        lin = await self.ws("/v5/public/linear")
        await lin.send_str(json.dumps({"op": "subscribe", "args": ["tickers.BTCUSDT", "kline.1.BTCUSDT"]}))
        self.assertEqual((await self.recv(lin))["op"], "subscribe")
        snap = await self.recv(lin, lambda m: m.get("topic") == "tickers.BTCUSDT")
        self.assertEqual(snap["type"], "snapshot")
        await self.control("market", {"market": "linear", "symbol": "BTCUSDT", "bid": snap["data"]["bid1Price"],
                                      "ask": "99999.9"})
        delta = await self.recv(lin, lambda m: m.get("topic") == "tickers.BTCUSDT" and "ask1Price" in m["data"])
        self.assertEqual(delta["type"], "delta")
        self.assertNotIn("bid1Price", delta["data"])  # only what changed
        closed = await self.recv(lin, lambda m: m.get("topic") == "kline.1.BTCUSDT" and m["data"][0]["confirm"])
        self.assertEqual(closed["data"][0]["interval"], "1")
        spot = await self.ws("/v5/public/spot")
        await spot.send_str(json.dumps({"op": "subscribe", "args": ["orderbook.1.ETHBTC"]}))
        await self.recv(spot)
        book = await self.recv(spot, lambda m: m.get("topic") == "orderbook.1.ETHBTC")
        self.assertLess(float(book["data"]["b"][0][0]), float(book["data"]["a"][0][0]))
        await spot.send_str(json.dumps({"op": "subscribe", "args": ["orderbook.1.NOPE"]}))
        self.assertFalse((await self.recv(spot, lambda m: m.get("op") == "subscribe"))["success"])
        self.assertEqual(len(await self.unhandled()), 1)


if __name__ == "__main__":
    unittest.main()
