"""Checks of the Binance simulator itself, so that end-to-end tests can trust it."""

import asyncio
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

import aiohttp
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_auth import Key, hmac_hex, load_ed25519_public, split_signed_query, ws_payload  # noqa: E402
from sim_server import Sim, make_keys  # noqa: E402

DOC_KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
DOC_SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"
DOC_QUERY = ("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000"
             "&timestamp=1499827319559")
DOC_SIG = "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71"
ED_KEY = "edkey0001"
ED_PRIVATE = Ed25519PrivateKey.from_private_bytes(bytes(range(32)))
ED_PUBLIC_PEM = ED_PRIVATE.public_key().public_bytes(
    serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo).decode()


def ms():
    return int(time.time() * 1000)


class SignatureTest(unittest.TestCase):
    def test_documented_hmac_example(self):
        self.assertEqual(hmac_hex(DOC_SECRET, DOC_QUERY), DOC_SIG)
        key = Key(DOC_KEY, hmac_secret=DOC_SECRET)
        payload, sig = split_signed_query(DOC_QUERY + "&signature=" + DOC_SIG)
        self.assertEqual(payload, DOC_QUERY)
        self.assertTrue(key.verify(payload, sig))
        self.assertFalse(key.verify(payload.replace("price=0.1", "price=0.2"), sig))

    def test_rfc8032_ed25519_vector(self):
        key = Key("k", ed25519_public=load_ed25519_public(
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"))
        sig = base64.b64encode(bytes.fromhex(
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5"
            "f0595bbe24655141438e7a100b")).decode()
        self.assertTrue(key.verify("", sig))
        self.assertFalse(key.verify("x", sig))
        self.assertFalse(key.verify("", "not base64!"))

    def test_signed_query_forms(self):
        # A signed call without parameters, and an Ed25519 signature written percent-encoded.
        self.assertEqual(split_signed_query("&signature=abc"), ("", "abc"))
        self.assertEqual(split_signed_query("a=1&signature=ab%2Bc%2F%3D%3D"), ("a=1", "ab+c/=="))
        self.assertEqual(split_signed_query("a=1"), ("a=1", None))
        self.assertEqual(ws_payload({"timestamp": 5, "apiKey": "K", "signature": "s", "reduceOnly": True}),
                         "apiKey=K&reduceOnly=true&timestamp=5")


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, kline_close_s=0.2,
                       keys=make_keys([(DOC_KEY, DOC_SECRET)], [(ED_KEY, ED_PUBLIC_PEM)]))
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.ws_base = f"ws://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()
        self.req_no = 0
        self.backlog = {}
        self.sockets = []

    async def asyncTearDown(self):
        for ws in self.sockets:
            await ws.close()
        await self.http.close()
        await self.sim.stop()

    # ---- helpers ---------------------------------------------------------------------------

    async def ws_open(self, path):
        ws = await self.http.ws_connect(self.ws_base + path)
        self.sockets.append(ws)
        return ws

    async def control(self, op, body=None):
        async with self.http.post(f"{self.base}/_sim/{op}", json=body or {}) as r:
            return await r.json()

    async def ledger(self, market):
        async with self.http.get(f"{self.base}/_sim/ledger?market={market}") as r:
            return await r.json()

    async def signed(self, method, path, query, sign=True, key=DOC_KEY):
        if sign:
            query = query + "&signature=" + hmac_hex(DOC_SECRET, query)
        async with self.http.request(method, f"{self.base}{path}?{query}",
                                     headers={"X-MBX-APIKEY": key} if key else {}) as r:
            return r.status, r.headers, await r.json(content_type=None)

    def signed_params(self, params):
        params = dict(params, apiKey=DOC_KEY, timestamp=ms())
        params["signature"] = hmac_hex(DOC_SECRET, ws_payload(params))
        return params

    async def call(self, ws, method, params):
        self.req_no += 1
        rid = f"req_{self.req_no}"
        await ws.send_str(json.dumps({"id": rid, "method": method, "params": params}))
        while True:
            msg = json.loads((await asyncio.wait_for(ws.receive(), 30)).data)
            if msg.get("id") == rid:
                return msg
            self.backlog.setdefault(id(ws), []).append(msg)  # events that came ahead of the reply

    async def events(self, ws, count, wrapped=False):
        out = []
        waiting = self.backlog.pop(id(ws), [])
        while len(out) < count:
            msg = waiting.pop(0) if waiting else json.loads((await asyncio.wait_for(ws.receive(), 30)).data)
            if wrapped:
                if "event" not in msg:
                    continue
                msg = msg["event"]
            out.append(msg)
        return out

    async def futures_user_stream(self):
        status, _, body = await self.signed("POST", "/fapi/v1/listenKey", "", sign=True)
        self.assertEqual(status, 200)
        return await self.ws_open(f"/private/ws/{body['listenKey']}")

    async def place(self, ws, **p):
        params = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTX",
                  "quantity": "0.010", "price": "59000.0", "newOrderRespType": "RESULT"}
        params.update(p)
        return await self.call(ws, "order.place", self.signed_params(params))


class RestTest(SimCase):
    async def test_signed_requests_checked(self):
        ts = ms()
        cases = [
            ("good signature", f"timestamp={ts}", True, DOC_KEY, 200, None),
            ("bad signature", f"timestamp={ts}&signature={'0' * 64}", False, DOC_KEY, 400, -1022),
            ("no signature", f"timestamp={ts}", False, DOC_KEY, 400, -1102),
            ("no key header", f"timestamp={ts}", True, None, 401, -2014),
            ("unknown key", f"timestamp={ts}", True, "nokey", 401, -2015),
            ("stale timestamp", f"timestamp={ts - 60000}", True, DOC_KEY, 400, -1021),
        ]
        for name, query, sign, key, status, code in cases:
            with self.subTest(name):
                got, _, body = await self.signed("GET", "/fapi/v3/balance", query, sign, key)
                self.assertEqual(got, status, body)
                if code is not None:
                    self.assertEqual(body["code"], code)

    async def test_ed25519_rest_signature(self):
        query = f"omitZeroBalances=true&timestamp={ms()}"
        sig = base64.b64encode(ED_PRIVATE.sign(query.encode())).decode()
        enc = sig.replace("+", "%2B").replace("/", "%2F").replace("=", "%3D")
        status, _, body = await self.signed("GET", "/api/v3/account", query + "&signature=" + enc, False, ED_KEY)
        self.assertEqual(status, 200, body)
        self.assertIs(body["canTrade"], True)
        await self.control("account", {"can_trade": False, "dual_side": True})
        _, _, body = await self.signed("GET", "/api/v3/account", f"timestamp={ms()}")
        self.assertIs(body["canTrade"], False)
        _, _, body = await self.signed("GET", "/fapi/v1/positionSide/dual", f"timestamp={ms()}")
        self.assertIs(body["dualSidePosition"], True)

    async def test_rate_limit_switch(self):
        await self.control("rate_limit", {"count": 1, "retry_after": 3})
        async with self.http.get(f"{self.base}/fapi/v1/exchangeInfo") as r:
            self.assertEqual(r.status, 429)
            self.assertEqual(r.headers["Retry-After"], "3")
        # A request inside the Retry-After window is refused again and marked as early.
        async with self.http.get(f"{self.base}/fapi/v1/exchangeInfo") as r:
            self.assertEqual(r.status, 429)
        log = (await (await self.http.get(f"{self.base}/_sim/requests")).json())["rest"]
        self.assertEqual([e["early"] for e in log], [False, True])
        await self.control("rate_limit", {"count": 0})  # the storm ends, and its wait with it
        async with self.http.get(f"{self.base}/fapi/v1/exchangeInfo") as r:
            self.assertEqual(r.status, 200)
            info = await r.json()
        btc = next(s for s in info["symbols"] if s["symbol"] == "BTCUSDT")
        self.assertIn({"filterType": "MIN_NOTIONAL", "notional": "100"}, btc["filters"])
        async with self.http.get(f"{self.base}/fapi/v1/continuousKlines?pair=BTCUSDT&interval=1m&limit=x") as r:
            self.assertEqual((r.status, (await r.json())["code"]), (400, -1100))


class FuturesTradingTest(SimCase):
    async def test_resting_order_filled_when_market_crosses(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "59990.0", "ask": "59990.1"})
        reply = await self.place(ws, newClientOrderId="c1")
        self.assertEqual(reply["status"], 200, reply)
        self.assertEqual(reply["result"]["status"], "NEW")
        self.assertEqual(reply["result"]["timeInForce"], "GTX")
        new = (await self.events(user, 1))[0]
        self.assertEqual((new["e"], new["o"]["x"], new["o"]["c"]), ("ORDER_TRADE_UPDATE", "NEW", "c1"))
        self.assertNotIn("n", new["o"])  # no commission on a new order

        await self.control("market", {"symbol": "BTCUSDT", "bid": "58999.9", "ask": "59000.0"})
        trade, account = await self.events(user, 2)
        o = trade["o"]
        self.assertEqual((o["x"], o["X"], o["l"], o["L"], o["m"]), ("TRADE", "FILLED", "0.010", "59000.00", True))
        self.assertEqual((o["N"], o["n"]), ("USDT", "0.11800000"))  # 590 USDT at the maker rate
        self.assertEqual(account["a"]["P"][0]["pa"], "0.010")
        led = await self.ledger("futures")
        self.assertEqual(led["positions"], {"BTCUSDT": "0.010"})
        self.assertEqual(led["fills"][0]["fee"], "0.11800000")
        self.assertEqual(led["open_orders"], [])

    async def test_refusals(self):
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        cases = [
            ("post-only crossing", {"price": "60000.1"}, -5022),
            ("price off the tick", {"price": "59000.05"}, -4014),
            ("price beyond precision", {"price": "59000.001"}, -1111),
            ("size off the lot", {"quantity": "0.0105"}, -1111),
            ("notional too small", {"quantity": "0.001"}, -4164),
            ("unknown symbol", {"symbol": "NOPEUSDT"}, -1121),
            ("reduce-only without position", {"reduceOnly": "true"}, -2022),
        ]
        for name, p, code in cases:
            with self.subTest(name):
                reply = await self.place(ws, **p)
                self.assertEqual(reply["error"]["code"], code, reply)
        bad = self.signed_params({"symbol": "BTCUSDT", "origClientOrderId": "x"})
        bad["signature"] = "0" * 64
        reply = await self.call(ws, "order.cancel", bad)
        self.assertEqual(reply["error"]["code"], -1022)
        reply = await self.call(ws, "order.cancel", self.signed_params({"symbol": "BTCUSDT", "origClientOrderId": "x"}))
        self.assertEqual(reply["error"]["code"], -2011)
        self.assertEqual((await self.ledger("futures"))["orders"], [])

    async def test_margin_refusal_switch(self):
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        await self.control("account", {"margin_refusals": 1})
        reply = await self.place(ws, newClientOrderId="m1")
        self.assertEqual((reply["status"], reply["error"]), (400, {"code": -2019, "msg": "Margin is insufficient."}))
        # One refusal only: the next order rests.
        self.assertEqual((await self.place(ws, newClientOrderId="m2"))["result"]["status"], "NEW")
        led = await self.ledger("futures")
        self.assertEqual([o["client_order_id"] for o in led["orders"]], ["m2"])
        self.assertEqual([(r["client_order_id"], r["code"]) for r in led["rejections"]], [("m1", -2019)])

    async def test_lost_placement_switch(self):
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("account", {"lost_placements": 1})
        params = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTX", "quantity": "0.010",
                  "price": "59000.0", "newClientOrderId": "lost1"}
        await ws.send_str(json.dumps({"id": "lost", "method": "order.place", "params": self.signed_params(params)}))
        # Never answered: the next call's reply is the first frame to come.
        status = await self.call(ws, "order.status", self.signed_params({"symbol": "BTCUSDT",
                                                                         "origClientOrderId": "lost1"}))
        self.assertEqual(status["error"], {"code": -2013, "msg": "Order does not exist."})
        self.assertEqual(self.backlog.pop(id(ws), []), [])
        self.assertEqual((await self.place(ws, newClientOrderId="kept"))["result"]["status"], "NEW")
        led = await self.ledger("futures")
        self.assertEqual([o["client_order_id"] for o in led["orders"]], ["kept"])
        calls = (await self.control("requests"))["ws_api"]
        self.assertEqual([(c["method"], c.get("lost", False)) for c in calls],
                         [("order.place", True), ("order.status", False), ("order.place", False)])

    async def test_unanswered_placement_switch(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("account", {"unanswered_placements": 1})
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        # A placement the venue refuses is answered, and leaves the switch armed.
        crossing = await self.place(ws, price="60001.0", newClientOrderId="crossing")
        self.assertEqual(crossing["error"]["code"], -5022)
        params = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTX", "quantity": "0.010",
                  "price": "59000.0", "newClientOrderId": "quiet1"}
        await ws.send_str(json.dumps({"id": "quiet", "method": "order.place", "params": self.signed_params(params)}))
        # Never answered, yet booked: the next call's reply is the first frame to come, and it finds the order.
        status = await self.call(ws, "order.status", self.signed_params({"symbol": "BTCUSDT",
                                                                         "origClientOrderId": "quiet1"}))
        self.assertEqual((status["result"]["status"], status["result"]["clientOrderId"]), ("NEW", "quiet1"))
        self.assertEqual(self.backlog.pop(id(ws), []), [])
        led = await self.ledger("futures")
        self.assertEqual([o["client_order_id"] for o in led["orders"]], ["quiet1"])
        calls = (await self.control("requests"))["ws_api"]
        self.assertEqual([(c["method"], c.get("unanswered", False)) for c in calls],
                         [("order.place", False), ("order.place", True), ("order.status", False)])
        # Its acceptance was not pushed; its cancel is.
        await self.call(ws, "order.cancel", self.signed_params({"symbol": "BTCUSDT", "origClientOrderId": "quiet1"}))
        frame = json.loads((await user.receive()).data)
        self.assertEqual((frame["e"], frame["o"]["c"], frame["o"]["X"]), ("ORDER_TRADE_UPDATE", "quiet1", "CANCELED"))

    async def test_late_booking_answers_status_unknown_then_books_the_order_with_its_pushes_lost(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        await self.control("late_bookings", {"count": 1, "after_s": 2, "answer": "error", "fill": True,
                                             "lose_pushes": True})
        reply = await self.place(ws, newClientOrderId="late1")
        self.assertEqual((reply["status"], reply["error"]), (503, {
            "code": -1007, "msg": "Timeout waiting for response from backend server. Send status unknown; "
                                  "execution status unknown."}))
        lookup = {"symbol": "BTCUSDT", "origClientOrderId": "late1"}
        self.assertEqual((await self.call(ws, "order.status", self.signed_params(lookup)))["error"],
                         {"code": -2013, "msg": "Order does not exist."})
        for _ in range(3000):  # due 2 s after it came: the lookup before it must not find it under load
            booking = (await self.control("late_bookings"))["taken"][0]
            if booking["booked_ms"]:
                break
            await asyncio.sleep(0.01)
        self.assertEqual((booking["client_id"], booking["status"]), ("late1", "FILLED"), booking)
        found = await self.call(ws, "order.status", self.signed_params(lookup))
        self.assertEqual((found["result"]["status"], found["result"]["executedQty"]), ("FILLED", "0.010"))
        _, _, trades = await self.signed("GET", "/fapi/v1/userTrades", f"symbol=BTCUSDT&timestamp={ms()}")
        self.assertEqual([(t["orderId"], t["qty"], t["maker"]) for t in trades], [(booking["order_id"], "0.010", True)])
        # Nothing of it reached the user stream: the next push there is the next order's.
        self.assertEqual((await self.place(ws, newClientOrderId="after"))["result"]["status"], "NEW")
        frame = json.loads((await asyncio.wait_for(user.receive(), 10)).data)
        self.assertEqual((frame["e"], frame["o"]["c"]), ("ORDER_TRADE_UPDATE", "after"))

    async def test_ioc_modify_cancel(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        taker = await self.place(ws, side="SELL", timeInForce="IOC", price="59990.0", newClientOrderId="t1")
        self.assertEqual((taker["result"]["status"], taker["result"]["avgPrice"]), ("FILLED", "60000.00000"))
        await self.events(user, 3)
        miss = await self.place(ws, timeInForce="IOC", price="59000.0", newClientOrderId="t2")
        self.assertEqual(miss["result"]["status"], "EXPIRED")
        await self.events(user, 2)
        rest = await self.place(ws, newClientOrderId="m1")
        self.assertEqual(rest["result"]["status"], "NEW")
        mod = await self.call(ws, "order.modify", self.signed_params(
            {"symbol": "BTCUSDT", "origClientOrderId": "m1", "side": "BUY", "quantity": "0.020", "price": "59500.0"}))
        self.assertEqual((mod["result"]["price"], mod["result"]["origQty"]), ("59500.00", "0.020"))
        same = await self.call(ws, "order.modify", self.signed_params(
            {"symbol": "BTCUSDT", "origClientOrderId": "m1", "side": "BUY", "quantity": "0.020", "price": "59500.0"}))
        self.assertEqual(same["error"]["code"], -5027)
        cross = await self.call(ws, "order.modify", self.signed_params(
            {"symbol": "BTCUSDT", "origClientOrderId": "m1", "side": "BUY", "quantity": "0.020", "price": "60000.1"}))
        self.assertEqual(cross["error"]["code"], -5022)
        cancel = await self.call(ws, "order.cancel", self.signed_params({"symbol": "BTCUSDT", "origClientOrderId": "m1"}))
        self.assertEqual(cancel["result"]["status"], "CANCELED")
        xs = [e["o"]["x"] for e in await self.events(user, 3)]
        self.assertEqual(xs, ["NEW", "AMENDMENT", "CANCELED"])
        led = await self.ledger("futures")
        self.assertEqual((led["positions"], led["open_orders"]), ({"BTCUSDT": "-0.010"}, []))

    async def test_rest_cancel_answers_as_the_trading_api(self):
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        self.assertEqual((await self.place(ws, newClientOrderId="r1"))["result"]["status"], "NEW")
        query = f"symbol=BTCUSDT&origClientOrderId=r1&timestamp={ms()}&recvWindow=3000"
        for status, want in ((200, "CANCELED"), (400, -2011)):
            got_status, _, body = await self.signed("DELETE", "/fapi/v1/order", query)
            self.assertEqual(got_status, status, body)
            self.assertEqual(body.get("status", body.get("code")), want)
        self.assertEqual((await self.ledger("futures"))["open_orders"], [])

    async def test_refused_path_answers_the_venue_error_until_ended(self):
        trades = f"symbol=BTCUSDT&timestamp={ms()}"
        await self.control("refuse", {"path": "/fapi/v1/userTrades", "status": 500, "code": -1000,
                                      "msg": "An unknown error occurred while processing the request."})
        got_status, _, body = await self.signed("GET", "/fapi/v1/userTrades", trades)
        self.assertEqual((got_status, body), (500, {"code": -1000, "msg": "An unknown error occurred while processing "
                                                                          "the request."}))
        other_status, _, _ = await self.signed("GET", "/fapi/v1/openOrders", f"timestamp={ms()}")
        self.assertEqual(other_status, 200)
        await self.control("refuse", {"path": "/fapi/v1/userTrades", "seconds": 0})
        got_status, _, body = await self.signed("GET", "/fapi/v1/userTrades", f"symbol=BTCUSDT&timestamp={ms()}")
        self.assertEqual((got_status, body), (200, []))

    async def test_order_lookup_by_client_id(self):
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        self.assertEqual((await self.place(ws, newClientOrderId="q1"))["result"]["status"], "NEW")
        self.assertEqual((await self.place(ws, newClientOrderId="q2", timeInForce="GTC", side="SELL",
                                           price="59000.0"))["result"]["status"], "FILLED")
        for cid, status, want in (("q1", 200, ("NEW", "0.000", "q1")), ("q2", 200, ("FILLED", "0.010", "q2")),
                                  ("never", 400, -2013)):
            query = f"symbol=BTCUSDT&origClientOrderId={cid}&timestamp={ms()}&recvWindow=3000"
            got_status, _, body = await self.signed("GET", "/fapi/v1/order", query)
            self.assertEqual(got_status, status, body)
            if status == 200:
                self.assertEqual((body["status"], body["executedQty"], body["clientOrderId"]), want)
                self.assertIn("time", body)
            else:
                self.assertEqual(body["code"], want)

    async def test_partial_fills_and_listen_key_expiry(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("account", {"partial_fills": True})
        await self.control("market", {"symbol": "BTCUSDT", "bid": "59990.0", "ask": "59990.1"})
        await self.place(ws, quantity="0.004", price="59900.0", newClientOrderId="p1")
        await self.events(user, 1)
        await self.control("market", {"symbol": "BTCUSDT", "bid": "59899.9", "ask": "59900.0"})
        # Each step of the market loop fills half of what is left, down to one lot.
        trades = []
        while not trades or trades[-1]["X"] != "FILLED":
            trades += [e["o"] for e in await self.events(user, 2) if e["e"] == "ORDER_TRADE_UPDATE"]
        self.assertEqual([(o["X"], o["l"]) for o in trades],
                         [("PARTIALLY_FILLED", "0.002"), ("PARTIALLY_FILLED", "0.001"), ("FILLED", "0.001")])
        self.assertEqual((trades[-1]["z"], trades[-1]["ap"]), ("0.004", "59900.00000"))
        self.assertEqual(len((await self.ledger("futures"))["fills"]), 3)

        await self.control("expire_listen_key")
        self.assertEqual((await self.events(user, 1))[0]["e"], "listenKeyExpired")
        await self.place(ws, newClientOrderId="p2", price="59000.0")
        with self.assertRaises(asyncio.TimeoutError):  # an expired key carries nothing more
            await asyncio.wait_for(user.receive(), 0.3)
        async with self.http.get(f"{self.base}/fapi/v1/ticker/bookTicker?symbol=BTCUSDT") as r:
            self.assertEqual((await r.json())["bidPrice"], "59899.90")

    async def test_drop_and_silence(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("silence", {"what": "trading"})
        await ws.send_str(json.dumps({"id": "lost", "method": "order.place", "params": self.signed_params({})}))
        with self.assertRaises(asyncio.TimeoutError):
            await asyncio.wait_for(ws.receive(), 0.3)
        await self.control("silence", {"what": "trading", "on": False})
        self.assertEqual((await self.ledger("futures"))["rejections"], [])  # the silenced request never arrived

        self.assertEqual((await self.control("drop", {"what": "user_stream"}))["dropped"], 1)
        msg = await asyncio.wait_for(user.receive(), 30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING))
        self.assertEqual((await self.control("drop", {"what": "trading", "abrupt": True}))["dropped"], 1)
        msg = await asyncio.wait_for(ws.receive(), 30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR))
        # The venue takes new connections at once, and the listen key still serves.
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        self.assertEqual((await self.place(ws))["result"]["status"], "NEW")
        self.assertEqual((await self.events(user, 1))[0]["o"]["x"], "NEW")

    async def test_account_push_first_or_lost(self):
        """A trade's account push may come before its order update, and a stream that breaks off
        right after the order update takes the account push with it."""
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "59990.0", "ask": "59990.1"})
        got = await self.control("account", {"account_first": True})
        self.assertIs(got["account_first"], True)
        await self.place(ws, newClientOrderId="f1")
        await self.events(user, 1)
        await self.control("market", {"symbol": "BTCUSDT", "bid": "58999.9", "ask": "59000.0"})
        account, trade = await self.events(user, 2)
        self.assertEqual((account["e"], account["a"]["P"][0]["pa"]), ("ACCOUNT_UPDATE", "0.010"))
        self.assertEqual((trade["e"], trade["o"]["x"], trade["o"]["l"]), ("ORDER_TRADE_UPDATE", "TRADE", "0.010"))

        await self.control("account", {"account_first": False, "lose_account_push": True})
        await self.place(ws, newClientOrderId="f2", price="58000.0")
        await self.events(user, 1)
        await self.control("market", {"symbol": "BTCUSDT", "bid": "57999.9", "ask": "58000.0"})
        trade = (await self.events(user, 1))[0]
        self.assertEqual((trade["o"]["c"], trade["o"]["x"]), ("f2", "TRADE"))
        msg = await asyncio.wait_for(user.receive(), 30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING))
        self.assertIs((await self.control("account", {}))["lose_account_push"], False)  # once only
        self.assertEqual((await self.ledger("futures"))["positions"], {"BTCUSDT": "0.020"})
        # The next stream carries everything again, in the venue's usual order.
        user = await self.futures_user_stream()
        await self.place(ws, newClientOrderId="f3", price="57000.0")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "56999.9", "ask": "57000.0"})
        self.assertEqual([e["e"] for e in await self.events(user, 3)],
                         ["ORDER_TRADE_UPDATE", "ORDER_TRADE_UPDATE", "ACCOUNT_UPDATE"])

    async def test_market_streams(self):
        self.sim.walking = True
        pub = await self.ws_open("/public/stream?streams=btcusdt@bookTicker/ethusdt@bookTicker")
        mkt = await self.ws_open("/market/stream?streams=btcusdt_perpetual@continuousKline_1m")
        seen = set()
        while len(seen) < 2:
            f = json.loads((await asyncio.wait_for(pub.receive(), 30)).data)
            self.assertEqual(f["data"]["e"], "bookTicker")
            self.assertLess(float(f["data"]["b"]), float(f["data"]["a"]))
            seen.add(f["stream"])
        closed = []
        while len(closed) < 2:
            f = json.loads((await asyncio.wait_for(mkt.receive(), 30)).data)
            self.assertEqual((f["stream"], f["data"]["e"], f["data"]["ps"]),
                             ("btcusdt_perpetual@continuousKline_1m", "continuous_kline", "BTCUSDT"))
            if f["data"]["k"]["x"]:
                closed.append(f["data"]["k"]["t"])
        self.assertEqual(closed[1] - closed[0], 60000)


class SpotTest(SimCase):
    async def test_btc_quoted_pair_with_ed25519_session(self):
        ws = await self.ws_open("/ws-api/v3")
        logon = {"apiKey": ED_KEY, "timestamp": ms()}
        logon["signature"] = base64.b64encode(ED_PRIVATE.sign(ws_payload(logon).encode())).decode()
        self.assertEqual((await self.call(ws, "session.logon", logon))["status"], 200)
        sub = await self.call(ws, "userDataStream.subscribe", {})
        self.assertEqual(sub["result"], {"subscriptionId": sub["result"]["subscriptionId"]})
        await self.control("market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05000", "ask": "0.05001"})

        maker = {"symbol": "ETHBTC", "side": "SELL", "type": "LIMIT_MAKER", "quantity": "1.0000", "price": "0.05000",
                 "newClientOrderId": "s1", "newOrderRespType": "RESULT", "timestamp": ms()}
        self.assertEqual((await self.call(ws, "order.place", maker))["error"]["code"], -2010)
        off_tick = dict(maker, price="0.050005", type="LIMIT", timeInForce="GTC")
        self.assertEqual((await self.call(ws, "order.place", off_tick))["error"], {"code": -1013, "msg": "Filter failure: PRICE_FILTER"})

        ioc = dict(maker, side="BUY", type="LIMIT", timeInForce="IOC", price="0.05010", newClientOrderId="s2")
        reply = await self.call(ws, "order.place", ioc)
        self.assertEqual((reply["result"]["status"], reply["result"]["cummulativeQuoteQty"]), ("FILLED", "0.05001000"))
        evs = await self.events(ws, 3, wrapped=True)
        self.assertEqual([(e["e"], e.get("x")) for e in evs],
                         [("executionReport", "NEW"), ("executionReport", "TRADE"), ("outboundAccountPosition", None)])
        trade = evs[1]
        self.assertEqual((trade["c"], trade["l"], trade["L"], trade["N"], trade["n"]),
                         ("s2", "1.00000000", "0.05001000", "ETH", "0.00100000"))
        bal = {b["a"]: b for b in evs[2]["B"]}
        self.assertEqual(bal["ETH"]["f"], "20.99900000")

        # A logged-on session may leave the timestamp out of a placement.
        rest = dict(maker, price="0.05020", newClientOrderId="s3")
        del rest["timestamp"]
        self.assertEqual((await self.call(ws, "order.place", rest))["result"]["status"], "NEW")
        cancel = await self.call(ws, "order.cancel", {"symbol": "ETHBTC", "origClientOrderId": "s3", "timestamp": ms()})
        self.assertEqual((cancel["result"]["origClientOrderId"], cancel["result"]["status"]), ("s3", "CANCELED"))
        # The cancel's report names the cancel request in "c" and the cancelled order in "C".
        evs = [e for e in await self.events(ws, 4, wrapped=True) if e["e"] == "executionReport"]
        self.assertEqual([(e["x"], e["C"]) for e in evs], [("NEW", ""), ("CANCELED", "s3")])
        self.assertEqual(evs[1]["c"], cancel["result"]["clientOrderId"])
        led = await self.ledger("spot")
        self.assertEqual(led["open_orders"], [])
        self.assertEqual(led["balances"]["ETH"], {"free": "20.99900000", "locked": "0.00000000"})
        self.assertEqual(led["fees"], {"ETH": "0.00100000"})

    async def test_account_push_lost_with_the_stream(self):
        # Spot's user stream rides the trading connection: the break takes both.
        ws = await self.ws_open("/ws-api/v3")
        self.assertEqual((await self.call(ws, "userDataStream.subscribe.signature", self.signed_params({})))["status"],
                         200)
        await self.control("market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05000", "ask": "0.05001"})
        await self.control("account", {"lose_account_push": True})
        rest = self.signed_params({"symbol": "ETHBTC", "side": "BUY", "type": "LIMIT_MAKER", "quantity": "1.0000",
                                   "price": "0.04990", "newClientOrderId": "s1"})
        self.assertEqual((await self.call(ws, "order.place", rest))["result"]["status"], "NEW")
        self.assertEqual([e["e"] for e in await self.events(ws, 2, wrapped=True)],
                         ["executionReport", "outboundAccountPosition"])  # the new order and its lock
        await self.control("market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.04989", "ask": "0.04990"})
        trade = (await self.events(ws, 1, wrapped=True))[0]
        self.assertEqual((trade["e"], trade["x"], trade["X"]), ("executionReport", "TRADE", "FILLED"))
        msg = await asyncio.wait_for(ws.receive(), 30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING))
        self.assertEqual((await self.ledger("spot"))["balances"]["ETH"], {"free": "20.99900000", "locked": "0.00000000"})

    async def test_signed_subscription_and_rest_views(self):
        ws = await self.ws_open("/ws-api/v3")
        sub = await self.call(ws, "userDataStream.subscribe.signature",
                              {"apiKey": DOC_KEY, "timestamp": ms(),
                               "signature": None})
        self.assertEqual(sub["error"]["code"], -1102)
        params = {"apiKey": DOC_KEY, "timestamp": ms()}
        params["signature"] = hmac_hex(DOC_SECRET, ws_payload(params))
        self.assertEqual((await self.call(ws, "userDataStream.subscribe.signature", params))["status"], 200)
        async with self.http.get(f"{self.base}/api/v3/ticker/bookTicker") as r:
            tickers = {t["symbol"]: t for t in await r.json()}
        self.assertEqual(set(tickers), {"BTCUSDT", "ETHUSDT", "ETHBTC"})
        self.assertNotIn("time", tickers["ETHBTC"])  # the venue sends none on spot
        async with self.http.get(f"{self.base}/api/v3/exchangeInfo") as r:
            info = {s["symbol"]: s for s in (await r.json())["symbols"]}
        self.assertEqual((info["ETHBTC"]["baseAsset"], info["ETHBTC"]["quoteAsset"]), ("ETH", "BTC"))


class TradeListTest(SimCase):
    async def trades(self, path, query):
        status, _, body = await self.signed("GET", path, f"{query}&timestamp={ms()}")
        self.assertEqual(status, 200, body)
        return body

    async def test_futures_trades_carry_the_pushed_trade_ids(self):
        user = await self.futures_user_stream()
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "60000.0", "ask": "60000.1"})
        # A taker sell, then a resting buy the market fills: one taker and one maker trade.
        await self.place(ws, side="SELL", timeInForce="IOC", price="59990.0", newClientOrderId="t1")
        resting = await self.place(ws, price="59900.0", newClientOrderId="m1")
        await self.control("market", {"symbol": "BTCUSDT", "bid": "59899.9", "ask": "59900.0"})
        pushed = [e["o"] for e in await self.events(user, 6) if e["e"] == "ORDER_TRADE_UPDATE" and e["o"]["x"] == "TRADE"]
        self.assertEqual(len(pushed), 2, pushed)

        rows = await self.trades("/fapi/v1/userTrades", "symbol=BTCUSDT")
        self.assertEqual([r["id"] for r in rows], [o["t"] for o in pushed])
        self.assertEqual([(r["side"], r["maker"], r["buyer"], r["qty"], r["commission"], r["commissionAsset"])
                          for r in rows],
                         [(o["S"], o["m"], o["S"] == "BUY", o["l"], o["n"], o["N"]) for o in pushed])
        self.assertEqual(rows[1]["orderId"], resting["result"]["orderId"])
        self.assertEqual(rows[1]["price"], "59900.00")
        # From an id on, from a time on, by order, and the most recent one.
        self.assertEqual(await self.trades("/fapi/v1/userTrades", f"symbol=BTCUSDT&fromId={rows[1]['id']}"), rows[1:])
        self.assertEqual(await self.trades("/fapi/v1/userTrades", f"symbol=BTCUSDT&startTime={rows[0]['time']}"), rows)
        self.assertEqual(await self.trades("/fapi/v1/userTrades", f"symbol=BTCUSDT&startTime={ms() + 1000}"), [])
        self.assertEqual(await self.trades(
            "/fapi/v1/userTrades", f"symbol=BTCUSDT&orderId={resting['result']['orderId']}"), rows[1:])
        self.assertEqual(await self.trades("/fapi/v1/userTrades", "symbol=BTCUSDT&limit=1"), rows[1:])
        self.assertEqual(await self.trades("/fapi/v1/userTrades", "symbol=ETHUSDT"), [])

    async def test_spot_trades_on_a_btc_quoted_pair(self):
        ws = await self.ws_open("/ws-api/v3")
        sub = self.signed_params({})
        self.assertEqual((await self.call(ws, "userDataStream.subscribe.signature", sub))["status"], 200)
        await self.control("market", {"market": "spot", "symbol": "ETHBTC", "bid": "0.05000", "ask": "0.05001"})
        buy = self.signed_params({"symbol": "ETHBTC", "side": "BUY", "type": "LIMIT", "timeInForce": "IOC",
                                  "quantity": "1.0000", "price": "0.05010", "newClientOrderId": "s1"})
        self.assertEqual((await self.call(ws, "order.place", buy))["result"]["status"], "FILLED")
        trade = next(e for e in await self.events(ws, 3, wrapped=True) if e.get("x") == "TRADE")
        rows = await self.trades("/api/v3/myTrades", f"symbol=ETHBTC&fromId={trade['t']}")
        self.assertEqual(rows, [{"symbol": "ETHBTC", "id": trade["t"], "orderId": trade["i"], "orderListId": -1,
                                 "price": "0.05001000", "qty": "1.00000000", "quoteQty": "0.05001000",
                                 "commission": "0.00100000", "commissionAsset": "ETH", "time": trade["T"],
                                 "isBuyer": True, "isMaker": False, "isBestMatch": True}])
        self.assertEqual(await self.trades("/api/v3/myTrades", f"symbol=ETHBTC&fromId={trade['t'] + 1}"), [])
        self.assertEqual(await self.trades("/api/v3/myTrades", "symbol=ETHBTC"), rows)

    async def test_refusals_and_unhandled_requests(self):
        now = ms()
        cases = [
            ("fromId with a time", "/fapi/v1/userTrades", f"symbol=BTCUSDT&fromId=1&startTime={now}", -1128),
            ("spot fromId with a time", "/api/v3/myTrades", f"symbol=ETHBTC&fromId=1&endTime={now}", -1128),
            ("spot order with a time", "/api/v3/myTrades", f"symbol=ETHBTC&orderId=1&startTime={now}", -1128),
            ("spot window over a day", "/api/v3/myTrades",
             f"symbol=ETHBTC&startTime={now - 2 * 86400000}&endTime={now}", -1127),
            ("futures window over a week", "/fapi/v1/userTrades",
             f"symbol=BTCUSDT&startTime={now - 8 * 86400000}&endTime={now}", -1127),
            ("limit over 1000", "/fapi/v1/userTrades", "symbol=BTCUSDT&limit=1001", -1130),
            ("no symbol", "/api/v3/myTrades", "limit=5", -1102),
            ("unknown symbol", "/fapi/v1/userTrades", "symbol=NOPEUSDT", -1121),
            ("unknown parameter", "/fapi/v1/userTrades", "symbol=BTCUSDT&page=2", -1104),
        ]
        for name, path, query, code in cases:
            with self.subTest(name):
                status, _, body = await self.signed("GET", path, f"{query}&timestamp={ms()}")
                self.assertEqual((status, body["code"]), (400, code), body)
        status, _, body = await self.signed("GET", "/api/v3/myTrades",
                                            f"symbol=ETHBTC&timestamp={ms()}&signature={'0' * 64}", sign=False)
        self.assertEqual(body["code"], -1022)
        async with self.http.get(f"{self.base}/_sim/unhandled") as r:
            unhandled = await r.json()
        self.assertEqual([(u["what"], u["why"]) for u in unhandled],
                         [("GET /fapi/v1/userTrades", "unknown parameter(s) page"),
                          ("GET /api/v3/myTrades", "signature not valid")])


class StartScriptTest(unittest.TestCase):
    def test_run_sim_writes_endpoints_and_stops_on_sigterm(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "endpoints.toml")
            p = subprocess.Popen([sys.executable, os.path.join(here, "run_sim.py"), "--port", "0", "--seed", "3",
                                  "--endpoints-out", out], stdout=subprocess.PIPE, text=True)
            try:
                line = p.stdout.readline().split()
                self.assertEqual(line[0], "READY")
                with open(out, "rb") as f:
                    eps = tomllib.load(f)
                self.assertEqual(eps["binance"]["futures"]["ws_api"], f"ws://127.0.0.1:{line[1]}")
                self.assertEqual(eps["binance"]["spot"]["rest"], f"http://127.0.0.1:{line[1]}")
            finally:
                p.terminate()
                p.stdout.close()
                self.assertEqual(p.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
