"""Checks of the KuCoin simulator itself, so that end-to-end tests can trust it."""

import base64
import hashlib
import hmac
import json
import os
import sys
import time
import unittest
from decimal import Decimal

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_kucoin import Sim, make_keys  # noqa: E402

KEY, SECRET, PASS = "k1", "s1", "p 1"


def b64mac(text):
    return base64.b64encode(hmac.new(SECRET.encode(), text.encode(), hashlib.sha256).digest()).decode()


def headers(method, endpoint, body=""):
    ts = str(int(time.time() * 1000))
    return {"KC-API-KEY": KEY, "KC-API-SIGN": b64mac(ts + method + endpoint + body), "KC-API-TIMESTAMP": ts,
            "KC-API-PASSPHRASE": b64mac(PASS), "KC-API-KEY-VERSION": "2", "Content-Type": "application/json"}


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, minute_ms=200, keys=make_keys([f"{KEY}:{SECRET}:{PASS}"]))
        self.sim.walking = False
        port = await self.sim.start()
        self.spot = f"http://127.0.0.1:{port}"
        self.fut = f"http://127.0.0.1:{self.sim.fut_port}"
        self.http = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.http.close()
        await self.sim.stop()

    async def call(self, base, method, endpoint, body=None, signed=True):
        text = json.dumps(body, separators=(",", ":")) if body is not None else ""
        h = headers(method, endpoint, text) if signed else {}
        async with self.http.request(method, base + endpoint, headers=h, data=text or None) as r:
            return r.status, await r.json()

    async def recv(self, ws, want):
        while True:
            msg = json.loads((await ws.receive(timeout=30)).data)
            if want(msg):
                return msg

    async def test_signed_requests_pass_and_a_bad_signature_is_listed(self):
        status, got = await self.call(self.fut, "GET", "/api/v2/position/getPositionMode")
        self.assertEqual((status, got["code"], got["data"]["positionMode"]), (200, "200000", 0))
        h = headers("GET", "/api/v1/accounts")
        h["KC-API-SIGN"] = "AAAA"
        async with self.http.get(self.spot + "/api/v1/accounts", headers=h) as r:
            self.assertEqual((await r.json())["code"], "400005")
        self.assertEqual(len(self.sim.unhandled), 1)

    async def test_futures_order_rests_fills_and_shows_in_fills(self):
        body = {"clientOid": "c1", "symbol": "XBTUSDTM", "side": "buy", "size": 2, "reduceOnly": False,
                "marginMode": "CROSS", "type": "limit", "price": "59000", "timeInForce": "GTC", "postOnly": True}
        status, got = await self.call(self.fut, "POST", "/api/v1/orders", body)
        self.assertEqual(got["code"], "200000", got)
        oid = got["data"]["orderId"]
        _, page = await self.call(self.fut, "GET", "/api/v1/orders?status=active&currentPage=1&pageSize=100")
        self.assertEqual([o["id"] for o in page["data"]["items"]], [oid])
        self.sim.set_market("futures", "XBTUSDTM", "58000", "58000.1")
        _, fills = await self.call(self.fut, "GET", "/api/v1/fills?symbol=XBTUSDTM&startAt=0&currentPage=1&pageSize=100")
        self.assertEqual([(f["orderId"], f["size"], f["liquidity"]) for f in fills["data"]["items"]], [(oid, 2, "maker")])
        _, gone = await self.call(self.fut, "DELETE", "/api/v1/orders/client-order/c1?symbol=XBTUSDTM")
        self.assertEqual(gone["code"], "100004")
        # Whole contracts only; spot refuses what it cannot pay.
        _, frac = await self.call(self.fut, "POST", "/api/v1/orders", dict(body, clientOid="c2", size=1.5))
        self.assertEqual(frac["code"], "100001")
        _, poor = await self.call(self.spot, "POST", "/api/v1/orders",
                                  {"clientOid": "s1", "symbol": "BTC-USDT", "side": "buy", "type": "limit",
                                   "price": "60000", "size": "100", "timeInForce": "GTC"})
        self.assertEqual(poor["code"], "200004")

    async def test_one_order_by_client_oid_active_done_and_unknown(self):
        body = {"clientOid": "q1", "symbol": "XBTUSDTM", "side": "buy", "size": 2, "reduceOnly": False,
                "marginMode": "CROSS", "type": "limit", "price": "59000", "timeInForce": "GTC"}
        _, placed = await self.call(self.fut, "POST", "/api/v1/orders", body)
        _, active = await self.call(self.fut, "GET", "/api/v1/orders/byClientOid?clientOid=q1")
        self.assertEqual((active["data"]["id"], active["data"]["isActive"], active["data"]["status"]),
                         (placed["data"]["orderId"], True, "open"))
        self.sim.set_market("futures", "XBTUSDTM", "58000", "58000.1")
        _, done = await self.call(self.fut, "GET", "/api/v1/orders/byClientOid?clientOid=q1")
        self.assertEqual((done["data"]["isActive"], done["data"]["filledSize"], done["data"]["avgDealPrice"]),
                         (False, 2, "59000"))
        book = self.sim.books["spot"]["ETH-BTC"]
        await self.call(self.spot, "POST", "/api/v1/orders",
                        {"clientOid": "q2", "symbol": "ETH-BTC", "side": "buy", "type": "limit",
                         "price": str(book.bid - book.inst.tick * 10), "size": "0.5", "timeInForce": "GTC"})
        await self.call(self.spot, "DELETE", "/api/v1/order/client-order/q2")
        _, spot = await self.call(self.spot, "GET", "/api/v1/order/client-order/q2")
        self.assertEqual((spot["data"]["clientOid"], spot["data"]["isActive"], spot["data"]["cancelExist"]),
                         ("q2", False, True))
        for base, endpoint in ((self.fut, "/api/v1/orders/byClientOid?clientOid=nope"),
                               (self.spot, "/api/v1/order/client-order/nope")):
            status, none = await self.call(base, "GET", endpoint)
            self.assertEqual((status, none), (200, {"code": "200000", "data": None}), endpoint)
        self.assertEqual(self.sim.unhandled, [])

    async def test_one_order_by_order_id_names_its_client_oid(self):
        body = {"clientOid": "i1", "symbol": "XBTUSDTM", "side": "buy", "size": 2, "reduceOnly": False,
                "marginMode": "CROSS", "type": "limit", "price": "59000", "timeInForce": "GTC"}
        _, placed = await self.call(self.fut, "POST", "/api/v1/orders", body)
        oid = placed["data"]["orderId"]
        _, got = await self.call(self.fut, "GET", f"/api/v1/orders/{oid}")
        self.assertEqual((got["data"]["id"], got["data"]["clientOid"], got["data"]["isActive"]), (oid, "i1", True))
        book = self.sim.books["spot"]["ETH-BTC"]
        _, spot_placed = await self.call(self.spot, "POST", "/api/v1/orders",
                                         {"clientOid": "i2", "symbol": "ETH-BTC", "side": "buy", "type": "limit",
                                          "price": str(book.bid - book.inst.tick * 10), "size": "0.5",
                                          "timeInForce": "GTC"})
        spot_oid = spot_placed["data"]["orderId"]
        _, spot = await self.call(self.spot, "GET", f"/api/v1/orders/{spot_oid}")
        self.assertEqual((spot["data"]["id"], spot["data"]["clientOid"]), (spot_oid, "i2"))
        # Unknown: futures has no data, spot says the order does not exist.
        status, none = await self.call(self.fut, "GET", "/api/v1/orders/999999")
        self.assertEqual((status, none), (200, {"code": "200000", "data": None}))
        status, gone = await self.call(self.spot, "GET", "/api/v1/orders/999999")
        self.assertEqual((status, gone["code"]), (400, "400100"))
        self.assertEqual(self.sim.unhandled, [])

    async def test_trade_fees_and_spot_fees_in_the_quote(self):
        _, fut = await self.call(self.fut, "GET", "/api/v1/trade-fees?symbol=XBTUSDTM")
        self.assertEqual(fut["data"], {"symbol": "XBTUSDTM", "takerFeeRate": "0.0006", "makerFeeRate": "0.0002"})
        _, spot = await self.call(self.spot, "GET", "/api/v1/trade-fees?symbols=ETH-BTC")
        self.assertEqual(spot["data"], [{"symbol": "ETH-BTC", "takerFeeRate": "0.001", "makerFeeRate": "0.001"}])
        self.assertEqual(self.sim.unhandled, [])
        # A spot buy pays its fee in the quote, not in the coin it receives.
        book = self.sim.books["spot"]["ETH-BTC"]
        _, got = await self.call(self.spot, "POST", "/api/v1/orders",
                                 {"clientOid": "s2", "symbol": "ETH-BTC", "side": "buy", "type": "limit",
                                  "price": str(book.ask), "size": "0.5", "timeInForce": "GTC"})
        self.assertEqual(got["code"], "200000", got)
        (fill,) = self.sim.engines["spot"].fills
        self.assertEqual(fill.fee_asset, "BTC")
        self.assertEqual(fill.fee, (fill.qty * fill.price * Decimal("0.001")).quantize(Decimal("1e-8")))

    async def test_stream_welcome_ping_subscribe_and_private_push(self):
        _, tok = await self.call(self.fut, "POST", "/api/v1/bullet-private")
        server = tok["data"]["instanceServers"][0]
        self.assertEqual(server["pingInterval"], 18000)
        async with self.http.ws_connect(f"{server['endpoint']}?token={tok['data']['token']}&connectId=9") as ws:
            self.assertEqual(json.loads((await ws.receive(timeout=30)).data), {"id": "9", "type": "welcome"})
            await ws.send_str('{"id":"1","type":"ping"}')
            self.assertEqual((await self.recv(ws, lambda m: True))["type"], "pong")
            await ws.send_str('{"id":"2","type":"subscribe","topic":"/contractMarket/tradeOrders",'
                              '"privateChannel":true,"response":true}')
            self.assertEqual(await self.recv(ws, lambda m: True), {"id": "2", "type": "ack"})
            await self.call(self.fut, "POST", "/api/v1/orders",
                            {"clientOid": "c9", "symbol": "XBTUSDTM", "side": "sell", "size": 1, "type": "limit",
                             "price": "61000", "timeInForce": "GTC"})
            push = await self.recv(ws, lambda m: m.get("type") == "message")
            self.assertEqual((push["data"]["type"], push["data"]["clientOid"]), ("open", "c9"))
            # Pushes lost: the order's next change never comes, a ping is still answered.
            async with self.http.post(self.spot + "/_sim/account", json={"lose_pushes": True}) as r:
                self.assertTrue((await r.json())["lose_pushes"])
            await self.call(self.fut, "POST", "/api/v1/orders",
                            {"clientOid": "c10", "symbol": "XBTUSDTM", "side": "sell", "size": 1, "type": "limit",
                             "price": "61000", "timeInForce": "GTC"})
            await ws.send_str('{"id":"3","type":"ping"}')
            self.assertEqual((await self.recv(ws, lambda m: True))["type"], "pong")
            async with self.http.post(self.spot + "/_sim/account", json={"lose_pushes": False}) as r:
                self.assertFalse((await r.json())["lose_pushes"])
            await self.call(self.fut, "POST", "/api/v1/orders",
                            {"clientOid": "c11", "symbol": "XBTUSDTM", "side": "sell", "size": 1, "type": "limit",
                             "price": "61000", "timeInForce": "GTC"})
            push = await self.recv(ws, lambda m: m.get("type") == "message")
            self.assertEqual(push["data"]["clientOid"], "c11")
        # A token serves one connection.
        async with self.http.get(f"{server['endpoint']}?token={tok['data']['token']}&connectId=10") as r:
            self.assertEqual(r.status, 401)
        self.assertEqual(self.sim.unhandled[-1]["why"], "unknown or reused token")


    async def test_a_spot_placement_answered_500_is_never_booked_and_its_lookup_can_answer_400100(self):
        async with self.http.post(self.spot + "/_sim/late_bookings", json={"count": 1, "after_s": None}) as r:
            self.assertEqual((await r.json())["answer"], "error")
        async with self.http.post(self.spot + "/_sim/account", json={"spot_lookup_not_found": "400100"}) as r:
            self.assertEqual((await r.json())["spot_lookup_not_found"], "400100")
        order = {"clientOid": "n1", "symbol": "BTC-USDT", "side": "buy", "type": "limit", "price": "59000",
                 "size": "0.001", "timeInForce": "GTC"}
        status, got = await self.call(self.spot, "POST", "/api/v1/orders", order)
        self.assertEqual((status, got), (500, {"code": "500000", "msg": "Internal Server Error"}))
        status, got = await self.call(self.spot, "GET", "/api/v1/order/client-order/n1")
        self.assertEqual((status, got), (400, {"code": "400100", "msg": "order not exist."}))
        # The next placement goes its usual road; the first one never reaches the book.
        status, got = await self.call(self.spot, "POST", "/api/v1/orders", dict(order, clientOid="n2"))
        self.assertEqual((status, got["data"]["clientOid"]), (200, "n2"))
        self.assertEqual([o.client_id for o in self.sim.engines["spot"].orders.values()], ["n2"])
        self.assertEqual(self.sim.late_bookings.taken[0]["booked_ms"], None)
        self.assertEqual(self.sim.unhandled, [])


if __name__ == "__main__":
    unittest.main()
