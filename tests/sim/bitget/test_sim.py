"""Checks of the Bitget simulator itself, so that end-to-end tests can trust it."""

import asyncio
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

from sim_bitget import Key, Sim, make_keys  # noqa: E402
from simcore import engine as E  # noqa: E402

KEY, SECRET, PASS = "bg_sim_key_0001", "bitget-sim-secret-0123456789", "sim pass phrase"


class SignatureTest(unittest.TestCase):
    def test_prehash_signed_apart(self):
        # Computed with openssl: printf '%s' "$prehash" | openssl dgst -sha256 -hmac "$secret" -binary | base64
        key = Key("k", "bitget-test-secret-0123456789", "p")
        text = "1700000000000GET/api/v3/account/settings"
        self.assertTrue(key.verify(text, "rXV7Xq+xeIv5LTvj9unXmHcXCWTicVjqeNh7Ig8+aJk="))
        text = "1700000000000GET/api/v2/mix/account/accounts?productType=USDT-FUTURES"
        self.assertTrue(key.verify(text, "tr3EGaHEXKRbBeyvn7xpZd7zInrZyAURoSHQVXhlGjs="))
        self.assertFalse(key.verify(text.replace("USDT", "USDC"), "tr3EGaHEXKRbBeyvn7xpZd7zInrZyAURoSHQVXhlGjs="))


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=3, tick_ms=40, keys=make_keys([f"{KEY}:{SECRET}:{PASS}"]))
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.http.close()
        await self.sim.stop()

    async def call(self, method, path, query="", body=None, secret=SECRET, passphrase=PASS):
        ts = str(int(time.time() * 1000))
        target = path + ("?" + query if query else "")
        text = json.dumps(body, separators=(",", ":")) if body is not None else ""
        sign = base64.b64encode(hmac.new(secret.encode(), (ts + method + target + text).encode(),
                                         hashlib.sha256).digest()).decode()
        headers = {"ACCESS-KEY": KEY, "ACCESS-SIGN": sign, "ACCESS-TIMESTAMP": ts, "ACCESS-PASSPHRASE": passphrase,
                   "locale": "en-US", "Content-Type": "application/json"}
        async with self.http.request(method, self.base + target, data=text or None, headers=headers) as r:
            return r.status, await r.json()

    async def unhandled(self):
        async with self.http.get(self.base + "/_sim/unhandled") as r:
            return await r.json()

    async def test_classic_futures_place_list_cancel(self):
        mid = self.sim.books["futures"]["BTCUSDT"].bid
        price = str((mid * Decimal("0.9")).quantize(self.sim.engines["futures"].instruments["BTCUSDT"].tick))
        body = {"symbol": "BTCUSDT", "productType": "USDT-FUTURES", "marginMode": "crossed", "marginCoin": "USDT",
                "size": "0.01", "side": "buy", "clientOid": "c1", "reduceOnly": "NO", "orderType": "limit",
                "price": price, "force": "post_only"}
        status, env = await self.call("POST", "/api/v2/mix/order/place-order", body=body)
        self.assertEqual((status, env["code"]), (200, "00000"), env)
        self.assertEqual(env["data"]["clientOid"], "c1")
        _, env = await self.call("GET", "/api/v2/mix/order/orders-pending", "productType=USDT-FUTURES&limit=100")
        self.assertEqual([o["clientOid"] for o in env["data"]["entrustedList"]], ["c1"])
        cancel = {"symbol": "BTCUSDT", "productType": "USDT-FUTURES", "marginCoin": "USDT", "clientOid": "c1"}
        status, env = await self.call("POST", "/api/v2/mix/order/cancel-order", body=cancel)
        self.assertEqual(env["code"], "00000")
        status, env = await self.call("POST", "/api/v2/mix/order/cancel-order", body=cancel)
        self.assertEqual((status, env["code"]), (400, "40768"))
        self.assertEqual(await self.unhandled(), [])

    async def test_an_unanswered_placement_waits_for_the_switch_and_holds_no_other(self):
        def spot_body(cid, symbol="ETHBTC", price="0.04"):
            return {"symbol": symbol, "side": "buy", "orderType": "limit", "force": "gtc", "price": price,
                    "size": "0.01", "clientOid": cid}

        async with self.http.post(self.base + "/_sim/account", json={"unanswered_placements": 1}) as r:
            self.assertEqual((await r.json())["unanswered_placements"], 1)
        slow = asyncio.ensure_future(self.call("POST", "/api/v2/spot/trade/place-order", body=spot_body("slow")))
        while not self.sim.rest_log or not self.sim.rest_log[-1].get("unanswered"):
            await asyncio.sleep(0.01)
        status, env = await self.call("POST", "/api/v2/spot/trade/place-order", body=spot_body("next"))
        self.assertEqual((status, env["data"]["clientOid"]), (200, "next"))
        self.assertFalse(slow.done())
        self.assertEqual([o["client_order_id"] for o in self.sim.engines["spot"].ledger()["orders"]], ["next"])
        async with self.http.post(self.base + "/_sim/account", json={"unanswered_placements": 0}):
            pass
        status, env = await slow
        self.assertEqual((status, env["data"]["clientOid"]), (200, "slow"))
        self.assertEqual(await self.unhandled(), [])

    async def test_a_late_booked_placement_times_out_at_once_is_unknown_then_booked_and_taken(self):
        async with self.http.post(self.base + "/_sim/late_bookings",
                                  json={"count": 1, "after_s": 2, "fill": True, "lose_pushes": True}) as r:
            self.assertEqual((await r.json())["answer"], "error")
        inst = self.sim.engines["futures"].instruments["BTCUSDT"]
        price = str((self.sim.books["futures"]["BTCUSDT"].bid * Decimal("0.9")).quantize(inst.tick))
        body = {"symbol": "BTCUSDT", "productType": "USDT-FUTURES", "marginMode": "crossed", "marginCoin": "USDT",
                "size": "0.01", "side": "buy", "clientOid": "late1", "reduceOnly": "NO", "orderType": "limit",
                "price": price, "force": "post_only"}
        status, env = await self.call("POST", "/api/v2/mix/order/place-order", body=body)
        self.assertEqual((status, env["code"], env["msg"], env["data"]), (500, "40010", "Request timed out", None))
        query = "symbol=BTCUSDT&productType=USDT-FUTURES&clientOid=late1"
        status, env = await self.call("GET", "/api/v2/mix/order/detail", query)
        self.assertEqual((status, env["code"]), (400, "40109"))
        # Due 2 s after it came: the lookup before it must not find it, even on a loaded machine.
        while not self.sim.late_bookings.taken[0]["booked_ms"]:
            await asyncio.sleep(0.01)
        _, env = await self.call("GET", "/api/v2/mix/order/detail", query)
        self.assertEqual((env["data"]["state"], env["data"]["baseVolume"]), ("filled", "0.01"))
        _, env = await self.call("GET", "/api/v2/mix/order/fills", "symbol=BTCUSDT&productType=USDT-FUTURES")
        booked = self.sim.late_bookings.taken[0]["order_id"]
        self.assertEqual([(f["orderId"], f["price"]) for f in env["data"]["fillList"]], [(booked, price)])
        self.assertEqual(await self.unhandled(), [])

    async def test_a_request_inside_the_wait_carries_when_it_was_signed(self):
        self.sim.storm(1, 5)
        status, env = await self.call("GET", "/api/v2/spot/account/assets")
        self.assertEqual((status, env["code"]), (429, "429"))
        status, _ = await self.call("GET", "/api/v2/spot/account/assets")
        self.assertEqual(status, 429)
        refusal, inside = self.sim.rest_log[-2:]
        self.assertFalse(refusal["early"])
        self.assertTrue(inside["early"])
        self.assertGreaterEqual(inside["wait_opened_ms"], refusal["time_ms"])
        # The ACCESS-TIMESTAMP the request was signed with.
        self.assertLessEqual(inside["signed_ms"], inside["time_ms"])
        self.assertGreaterEqual(inside["signed_ms"], inside["wait_opened_ms"] - 1000)

    async def test_one_order_by_client_oid_in_each_mode_with_the_venues_not_found_codes(self):
        fut, spot = self.sim.engines["futures"], self.sim.engines["spot"]
        fut_inst, spot_inst = fut.instruments["BTCUSDT"], spot.instruments["ETHBTC"]
        f = fut.place(fut_inst, E.BUY, E.GTC, fut_inst.start_price * Decimal("0.9"), Decimal("0.01"), "d1",
                      new_id=self.sim.new_id)
        s = spot.place(spot_inst, E.SELL, E.GTC, spot_inst.start_price * Decimal("1.1"), Decimal("0.5"), "d2",
                       new_id=self.sim.new_id)
        spot.cancel(s)
        detail = "/api/v2/mix/order/detail"
        _, env = await self.call("GET", detail, "symbol=BTCUSDT&productType=USDT-FUTURES&clientOid=d1")
        self.assertEqual((env["data"]["orderId"], env["data"]["state"]), (str(f.id), "live"))
        _, env = await self.call("GET", "/api/v2/spot/trade/orderInfo", "clientOid=d2")
        self.assertEqual([(o["clientOid"], o["status"]) for o in env["data"]], [("d2", "cancelled")])
        cases = [(detail, "symbol=BTCUSDT&productType=USDT-FUTURES&clientOid=nope", "40109"),
                 ("/api/v2/spot/trade/orderInfo", "clientOid=nope", "43001")]
        for path, query, code in cases:
            status, env = await self.call("GET", path, query)
            self.assertEqual((status, env["code"]), (400, code), path)
        async with self.http.post(self.base + "/_sim/account", json={"account_mode": "unified"}):
            pass
        info = "/api/v3/trade/order-info"
        _, env = await self.call("GET", info, "clientOid=d1")
        self.assertEqual((env["data"]["category"], env["data"]["orderStatus"]), ("USDT-FUTURES", "live"))
        _, env = await self.call("GET", info, "clientOid=d2")
        self.assertEqual((env["data"]["category"], env["data"]["orderStatus"]), ("SPOT", "cancelled"))
        status, env = await self.call("GET", info, "clientOid=nope")
        self.assertEqual((status, env["code"]), (400, "25204"))
        self.assertEqual(await self.unhandled(), [])

    async def test_bad_signature_and_passphrase_are_refused_and_noted(self):
        status, env = await self.call("GET", "/api/v3/account/settings", secret="wrong")
        self.assertEqual((status, env["code"]), (400, "40009"))
        status, env = await self.call("GET", "/api/v3/account/settings", passphrase="nope")
        self.assertEqual(env["code"], "40012")
        self.assertEqual(len(await self.unhandled()), 2)

    async def test_account_modes(self):
        _, env = await self.call("GET", "/api/v3/account/settings")
        self.assertEqual(env["code"], "40085")
        async with self.http.post(self.base + "/_sim/account", json={"account_mode": "unified"}) as r:
            self.assertEqual(r.status, 200)
        _, env = await self.call("GET", "/api/v3/account/settings")
        self.assertEqual((env["data"]["accountMode"], env["data"]["holdMode"]), ("unified", "one_way_mode"))
        _, env = await self.call("GET", "/api/v2/mix/account/accounts", "productType=USDT-FUTURES")
        self.assertEqual(env["code"], "40084")
        _, env = await self.call("GET", "/api/v3/account/assets")
        self.assertEqual(env["code"], "00000")
        mid = self.sim.books["spot"]["ETHBTC"].bid
        body = {"category": "SPOT", "symbol": "ETHBTC", "side": "buy", "orderType": "limit", "timeInForce": "gtc",
                "price": str((mid * Decimal("0.9")).quantize(self.sim.engines["spot"].instruments["ETHBTC"].tick)),
                "qty": "0.5", "clientOid": "s1"}
        _, env = await self.call("POST", "/api/v3/trade/place-order", body=body)
        self.assertEqual(env["code"], "00000", env)
        _, env = await self.call("GET", "/api/v3/trade/unfilled-orders", "category=SPOT&limit=100")
        self.assertEqual([o["clientOid"] for o in env["data"]["list"]], ["s1"])

    async def test_public_reads_need_no_key(self):
        async with self.http.get(self.base + "/api/v2/mix/market/contracts?productType=USDC-FUTURES") as r:
            env = await r.json()
        self.assertEqual([c["symbol"] for c in env["data"]], ["BTCPERP"])
        async with self.http.get(self.base + "/api/v2/spot/public/symbols") as r:
            env = await r.json()
        self.assertIn("ETHBTC", [s["symbol"] for s in env["data"]])


class StreamCase(SimCase):
    def login_frame(self, secret=SECRET):
        ts = str(int(time.time()))
        sign = base64.b64encode(hmac.new(secret.encode(), (ts + "GET/user/verify").encode(),
                                         hashlib.sha256).digest()).decode()
        return {"op": "login", "args": [{"apiKey": KEY, "passphrase": PASS, "timestamp": ts, "sign": sign}]}

    async def next_json(self, ws, want):
        for _ in range(50):
            msg = await ws.receive(timeout=30)
            if msg.type != aiohttp.WSMsgType.TEXT or msg.data == "pong":
                continue
            frame = json.loads(msg.data)
            if want(frame):
                return frame
        self.fail("no such frame")

    async def test_classic_private_login_fill_and_positions(self):
        async with self.http.ws_connect(self.base.replace("http", "ws") + "/v2/ws/private") as ws:
            await ws.send_str("ping")
            self.assertEqual((await ws.receive(timeout=30)).data, "pong")
            await ws.send_json(self.login_frame(secret="wrong"))
            self.assertEqual((await self.next_json(ws, lambda f: "event" in f))["code"], 30005)
            await ws.send_json(self.login_frame())
            self.assertEqual(await self.next_json(ws, lambda f: "event" in f), {"event": "login", "code": 0, "msg": ""})
            args = [{"instType": "USDT-FUTURES", "channel": c, "instId": "default"} for c in ("orders", "fill", "positions")]
            await ws.send_json({"op": "subscribe", "args": args})
            for _ in args:
                await self.next_json(ws, lambda f: f.get("event") == "subscribe")
            book = self.sim.books["futures"]["BTCUSDT"]
            status, _ = await self.call("POST", "/api/v2/mix/order/place-order", body={
                "symbol": "BTCUSDT", "productType": "USDT-FUTURES", "marginMode": "crossed", "marginCoin": "USDT",
                "size": "0.01", "side": "buy", "clientOid": "c1", "reduceOnly": "NO", "orderType": "limit",
                "price": str(book.ask), "force": "gtc"})
            self.assertEqual(status, 200)
            fill = await self.next_json(ws, lambda f: "data" in f and f["arg"].get("channel") == "fill")
            self.assertLess(Decimal(fill["data"][0]["feeDetail"][0]["totalFee"]), 0)
            pos = await self.next_json(ws, lambda f: "data" in f and f["arg"].get("channel") == "positions")
            self.assertEqual(pos["data"][0]["total"], "0.01")
        unhandled = await self.unhandled()
        self.assertEqual([u["why"] for u in unhandled], ["signature not valid"])

    async def test_unified_public_kline_and_ticker(self):
        async with self.http.ws_connect(self.base.replace("http", "ws") + "/v3/ws/public") as ws:
            await ws.send_json({"op": "subscribe", "args": [
                {"instType": "usdc-futures", "topic": "ticker", "symbol": "BTCPERP"},
                {"instType": "spot", "topic": "kline", "symbol": "ETHBTC", "interval": "1m"}]})
            tick = await self.next_json(ws, lambda f: "data" in f and f["arg"].get("topic") == "ticker")
            self.assertGreater(Decimal(tick["data"][0]["ask1Price"]), Decimal(tick["data"][0]["bid1Price"]))
        self.assertEqual(await self.unhandled(), [])

    async def test_a_position_held_from_elsewhere_shows_in_the_lists_with_its_time(self):
        async with self.http.post(self.base + "/_sim/position",
                                  json={"market": "futures", "symbol": "BTCUSDT", "size": "-0.05"}) as r:
            self.assertEqual((await r.json())["positions"], {"BTCUSDT": "-0.05"})
        changed = str(self.sim.engines["futures"].position_times["BTCUSDT"])
        _, classic = await self.call("GET", "/api/v2/mix/position/all-position", "productType=USDT-FUTURES&marginCoin=USDT")
        self.assertEqual([(p["holdSide"], p["total"], p["uTime"]) for p in classic["data"]], [("short", "0.05", changed)])
        async with self.http.post(self.base + "/_sim/account", json={"account_mode": "unified"}) as r:
            await r.json()
        _, unified = await self.call("GET", "/api/v3/position/current-position", "category=USDT-FUTURES")
        self.assertEqual([(p["posSide"], p["total"], p["updatedTime"]) for p in unified["data"]["list"]],
                         [("short", "0.05", changed)])
        self.assertEqual(await self.unhandled(), [])

if __name__ == "__main__":
    unittest.main()
