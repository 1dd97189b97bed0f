"""Checks of the Deribit simulator itself, so that end-to-end tests can trust it."""

import asyncio
import json
import os
import sys
import time
import unittest

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_deribit import Sim, make_keys  # noqa: E402

CLIENT_ID, SECRET = "fo7WAPRm4P", "W0H6FJW4IRPZ1MOQ8FP6KMC5RZDUUKXS"
PERP = "BTC_USDC-PERPETUAL"


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, minute_ms=200, keys=make_keys([f"{CLIENT_ID}:{SECRET}"]))
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()
        self.sockets = []
        self.next_id = 100

    async def asyncTearDown(self):
        for ws in self.sockets:
            await ws.close()
        await self.http.close()
        await self.sim.stop()

    async def get(self, method, token=None, **params):
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        async with self.http.get(f"{self.base}/api/v2/{method}", params=params, headers=headers) as r:
            return r.status, r.headers, await r.json()

    async def token(self):
        _, _, got = await self.get("public/auth", grant_type="client_credentials", client_id=CLIENT_ID,
                                   client_secret=SECRET)
        return got["result"]

    async def socket(self, login=True):
        ws = await self.http.ws_connect(f"{self.base.replace('http', 'ws')}/ws/api/v2")
        self.sockets.append(ws)
        if login:
            got = await self.rpc(ws, "public/auth", grant_type="client_credentials", client_id=CLIENT_ID,
                                 client_secret=SECRET)
            self.assertIn("access_token", got["result"])
        return ws

    async def rpc(self, ws, method, **params):
        self.next_id += 1
        rid = self.next_id
        await ws.send_str(json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params}))
        while True:
            msg = json.loads((await ws.receive(timeout=30)).data)
            if msg.get("id") == rid:
                return msg

    async def pushes(self, ws, channel_prefix, limit_s=2.0):
        out = []
        try:
            while True:
                msg = json.loads((await ws.receive(timeout=limit_s)).data)
                if msg.get("method") == "subscription" and msg["params"]["channel"].startswith(channel_prefix):
                    out.append(msg["params"]["data"])
        except asyncio.TimeoutError:
            return out

    def quote(self, symbol, bid, ask, market="perp"):
        self.sim.set_market(market, symbol, bid, ask)


class RestTest(SimCase):
    async def test_tokens_refusals_and_rate_limit(self):
        tok = await self.token()
        self.assertEqual((tok["token_type"], tok["expires_in"] > 60), ("bearer", True))
        status, _, got = await self.get("private/get_positions", tok["access_token"], currency="USDC", kind="future")
        self.assertEqual(status, 200)
        self.assertEqual({p["instrument_name"] for p in got["result"]}, {PERP, "ETH_USDC-PERPETUAL"})
        # No token, or an unknown one: 13009; a refresh token gives a working new token.
        for token in (None, "nope"):
            status, _, got = await self.get("private/get_positions", token, currency="USDC")
            self.assertEqual((status, got["error"]["code"]), (400, 13009))
        _, _, got = await self.get("public/auth", grant_type="refresh_token", refresh_token=tok["refresh_token"])
        status, _, _ = await self.get("private/get_account_summary", got["result"]["access_token"], currency="USDC")
        self.assertEqual(status, 200)
        self.assertEqual(self.sim.unhandled, [])
        # A wrong secret is refused and listed; the secret is not what the list shows.
        _, _, got = await self.get("public/auth", grant_type="client_credentials", client_id=CLIENT_ID,
                                   client_secret="wrong")
        self.assertEqual(got["error"]["code"], 13004)
        self.assertEqual(len(self.sim.unhandled), 1)
        self.assertNotIn("wrong", json.dumps(self.sim.unhandled))
        self.sim.unhandled.clear()
        # A storm: HTTP 429, the venue's 10028 and a Retry-After.
        self.sim.storm(1, 3)
        status, headers, got = await self.get("public/get_instruments", currency="USDC", kind="future")
        self.assertEqual((status, headers.get("Retry-After"), got["error"]["code"]), (429, "3", 10028))
        # Unknown methods are listed.
        self.sim.storm(0, 1)
        _, _, got = await self.get("public/no_such_thing")
        self.assertEqual(got["error"]["code"], -32601)
        self.assertEqual(len(self.sim.unhandled), 1)

    async def test_instruments_by_kind(self):
        _, _, fut = await self.get("public/get_instruments", currency="USDC", kind="future")
        _, _, spot = await self.get("public/get_instruments", currency="any", kind="spot")
        self.assertEqual({i["instrument_name"] for i in fut["result"]}, {PERP, "ETH_USDC-PERPETUAL"})
        self.assertIn("ETH_BTC", {i["instrument_name"] for i in spot["result"]})
        perp = next(i for i in fut["result"] if i["instrument_name"] == PERP)
        self.assertEqual((perp["settlement_period"], perp["tick_size"], perp["min_trade_amount"]),
                         ("perpetual", 0.5, 0.001))


class LateReadTest(SimCase):
    async def control(self, op, body):
        async with self.http.post(f"{self.base}/_sim/{op}", json=body) as r:
            return await r.json()

    async def test_a_late_read_answers_the_account_it_found_and_a_trade_elsewhere_is_pushed(self):
        tok = (await self.token())["access_token"]
        user = await self.socket()
        await self.rpc(user, "private/subscribe", channels=["user.changes.future.USDC.raw"])
        self.quote(PERP, "60000", "60000.5")
        got = await self.control("account", {"late_reads": {"match": ["private/get_positions"], "count": 1,
                                                            "hold_ms": 30000}})
        self.assertEqual(got["late_reads"], {"count": 1, "held": 0, "answered": 0})
        read = asyncio.ensure_future(self.get("private/get_positions", tok, currency="USDC", kind="future"))
        for _ in range(500):
            if (await self.control("account", {}))["late_reads"]["held"] == 1:
                break
            await asyncio.sleep(0.02)
        # Another read is not held; the trade is pushed while the first read waits.
        _, _, now = await self.get("private/get_account_summaries", tok)
        self.assertIn("summaries", now["result"])
        traded = await self.control("trade", {"symbol": PERP, "side": "buy", "qty": "0.01"})
        self.assertEqual(traded["filled"], "0.01")
        changes = await self.pushes(user, "user.changes.", 0.5)
        self.assertEqual([p["size"] for c in changes for p in c["positions"]], [0.01])
        self.assertEqual([t["timestamp"] for c in changes for t in c["trades"]], [traded["trades"][0]["timestamp"]])
        self.assertFalse(read.done())
        got = await self.control("account", {"late_reads": {"release": True}})
        _, _, late = await read
        self.assertEqual({p["instrument_name"]: p["size"] for p in late["result"]}[PERP], 0)
        self.assertEqual((await self.control("account", {}))["late_reads"], {"count": 0, "held": 0, "answered": 1})
        entry = [r for r in self.sim.rest_log if r["path"] == "/api/v2/private/get_positions"][0]
        self.assertTrue(entry["late"])
        self.assertGreaterEqual(entry["answered_ms"], entry["time_ms"])
        self.assertEqual(self.sim.unhandled, [])

    async def test_positions_late_follow_their_trades_on_their_own(self):
        await self.token()
        user = await self.socket()
        await self.rpc(user, "private/subscribe", channels=["user.changes.future.USDC.raw"])
        self.quote(PERP, "60000", "60000.5")
        got = await self.control("account", {"positions_late_ms": 300})
        self.assertEqual(got["positions_late_ms"], 300)
        await self.control("trade", {"symbol": PERP, "side": "buy", "qty": "0.01"})
        await self.control("trade", {"symbol": PERP, "side": "buy", "qty": "0.02"})
        changes = await self.pushes(user, "user.changes.", 1.0)
        # Orders and trades at once, each change's positions later, as that change left them.
        kinds = [(len(c["orders"]), len(c["trades"]), [p["size"] for p in c["positions"]]) for c in changes]
        self.assertEqual(kinds, [(1, 0, []), (1, 1, []), (1, 0, []), (1, 1, []), (0, 0, [0.01]), (0, 0, [0.03])])
        self.assertEqual({c["instrument_name"] for c in changes}, {PERP})
        await self.control("account", {"positions_late_ms": 0})
        await self.control("trade", {"symbol": PERP, "side": "sell", "qty": "0.03"})
        changes = await self.pushes(user, "user.changes.", 0.5)
        self.assertEqual([[p["size"] for p in c["positions"]] for c in changes], [[], [0]])
        self.assertEqual(self.sim.unhandled, [])


class OrderEntryTest(SimCase):
    async def test_refusals_use_the_venues_codes(self):
        ws = await self.socket()
        self.quote(PERP, "60000", "60000.5")
        # Post-only crossing the book with reject_post_only: 11054, nothing rests.
        got = await self.rpc(ws, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=60001,
                             post_only=True, reject_post_only=True, label="a1")
        self.assertEqual(got["error"]["code"], 11054)
        got = await self.rpc(ws, "private/cancel", order_id="USDC-1")
        self.assertEqual(got["error"]["code"], 11044)
        got = await self.rpc(ws, "private/edit", order_id="USDC-1", amount=0.01, price=59000)
        self.assertEqual(got["error"]["code"], 11044)
        # A spot buy beyond the USDC balance: 10009.
        self.quote("BTC_USDC", "60000", "60000.5", market="spot")
        got = await self.rpc(ws, "private/buy", instrument_name="BTC_USDC", amount=100, type="limit", price=59000)
        self.assertEqual(got["error"]["code"], 10009)
        # Off tick.
        got = await self.rpc(ws, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=59000.3)
        self.assertEqual(got["error"]["code"], 10043)
        # Over the order-entry limit: 10028 for the next N calls, then served again.
        self.sim.account_switch({"order_refusals": 1})
        got = await self.rpc(ws, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=59000)
        self.assertEqual((got["error"]["code"], got["error"]["message"]), (10028, "too_many_requests"))
        got = await self.rpc(ws, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=59000)
        self.assertEqual(got["result"]["order"]["order_state"], "open")
        # Private calls on a socket that has not logged in.
        bare = await self.socket(login=False)
        got = await self.rpc(bare, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=59000)
        self.assertEqual(got["error"]["code"], 13009)
        self.assertEqual(self.sim.unhandled, [])

    async def test_resting_fill_pushes_and_edit(self):
        trading, user = await self.socket(), await self.socket()
        got = await self.rpc(user, "private/subscribe",
                             channels=["user.orders.BTC_USDC-PERPETUAL.raw", "user.changes.future.USDC.raw",
                                       "user.portfolio.USDC"])
        self.assertEqual(len(got["result"]), 3)
        self.quote(PERP, "60000", "60000.5")
        placed = await self.rpc(trading, "private/buy", instrument_name=PERP, amount=0.01, type="limit",
                                price=59990, post_only=True, reject_post_only=True, label="c1")
        order = placed["result"]["order"]
        self.assertEqual((order["order_state"], order["label"], order["post_only"]), ("open", "c1", True))
        edited = await self.rpc(trading, "private/edit", order_id=order["order_id"], amount=0.02, price=59995,
                                post_only=True, reject_post_only=True)
        self.assertEqual((edited["result"]["order"]["amount"], edited["result"]["order"]["replaced"]), (0.02, True))
        self.quote(PERP, "59980", "59990")
        changes = await self.pushes(user, "user.changes.", 1.0)
        trades = [t for c in changes for t in c["trades"]]
        self.assertEqual([(t["liquidity"], t["amount"], t["price"]) for t in trades], [("M", 0.02, 59995)])
        self.assertEqual(changes[-1]["positions"][0]["size"], 0.02)
        self.assertEqual(changes[-1]["orders"][0]["order_state"], "filled")
        fill = self.sim.engines["perp"].fills[0]
        self.assertEqual(trades[0]["fee"], float(fill.fee))

    async def test_order_state_by_label_lists_open_and_ended_orders_of_the_currency(self):
        trading = await self.socket()
        self.quote(PERP, "60000", "60000.5")
        await self.rpc(trading, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=59990,
                       label="L1")
        tok = (await self.token())["access_token"]
        _, _, listed = await self.get("private/get_order_state_by_label", tok, currency="USDC", label="L1")
        (row,) = listed["result"]
        self.assertEqual((row["label"], row["order_state"], row["instrument_name"]), ("L1", "open", PERP))
        await self.rpc(trading, "private/cancel_by_label", label="L1")
        _, _, ended = await self.get("private/get_order_state_by_label", tok, currency="USDC", label="L1")
        _, _, other = await self.get("private/get_order_state_by_label", tok, currency="USDT", label="L1")
        _, _, none = await self.get("private/get_order_state_by_label", tok, currency="USDC", label="L2")
        self.assertEqual([o["order_state"] for o in ended["result"]], ["cancelled"])
        self.assertEqual((other["result"], none["result"]), ([], []))
        self.assertEqual(self.sim.unhandled, [])

    async def test_a_late_booked_ioc_is_unanswered_unknown_by_label_then_fills_and_is_pushed(self):
        trading, user = await self.socket(), await self.socket()
        await self.rpc(user, "private/subscribe", channels=["user.orders.BTC_USDC-PERPETUAL.raw"])
        self.quote(PERP, "60000", "60000.5")
        async with self.http.post(f"{self.base}/_sim/late_bookings", json={"count": 1, "after_s": 2}) as r:
            self.assertEqual((await r.json())["answer"], "none")
        await trading.send_str(json.dumps({"jsonrpc": "2.0", "id": 7, "method": "private/buy", "params": {
            "instrument_name": PERP, "amount": 0.01, "type": "limit", "price": 60000.5,
            "time_in_force": "immediate_or_cancel", "label": "late"}}))
        tok = (await self.token())["access_token"]
        _, _, before = await self.get("private/get_order_state_by_label", tok, currency="USDC", label="late")
        self.assertEqual(before["result"], [])
        pushed = await self.pushes(user, "user.orders.", 5.0)
        _, _, after = await self.get("private/get_order_state_by_label", tok, currency="USDC", label="late")
        self.assertEqual([(o["order_state"], o["filled_amount"]) for o in after["result"]], [("filled", 0.01)])
        self.assertEqual([o["order_state"] for o in pushed], ["open", "filled"])
        # The placement itself was never answered: the next reply on its socket is the next call's.
        await trading.send_str(json.dumps({"jsonrpc": "2.0", "id": 8, "method": "public/test", "params": {}}))
        self.assertEqual(json.loads((await trading.receive(timeout=10)).data)["id"], 8)
        self.assertTrue([c for c in self.sim.ws_log if c["method"] == "private/buy" and c.get("late")])
        self.assertEqual(self.sim.unhandled, [])

    async def test_valid_until_passed_is_timed_out_and_a_late_booking_past_it_is_refused(self):
        trading, user = await self.socket(), await self.socket()
        await self.rpc(user, "private/subscribe", channels=["user.orders.BTC_USDC-PERPETUAL.raw"])
        self.quote(PERP, "60000", "60000.5")
        now = int(time.time() * 1000)
        ioc = {"instrument_name": PERP, "amount": 0.01, "type": "limit", "price": 60000.5,
               "time_in_force": "immediate_or_cancel"}
        got = await self.rpc(trading, "private/buy", label="stale", valid_until=now - 1, **ioc)
        self.assertEqual((got["error"]["code"], got["error"]["message"]), (13888, "timed_out"))
        got = await self.rpc(trading, "private/buy", label="fresh", valid_until=now + 10000, **ioc)
        self.assertEqual(got["result"]["order"]["order_state"], "filled")
        self.assertEqual([t["amount"] for t in got["result"]["trades"]], [0.01])
        rested = await self.rpc(trading, "private/buy", label="rest", valid_until=now + 10000,
                                **dict(ioc, price=59000, time_in_force="good_til_cancelled"))
        order_id = rested["result"]["order"]["order_id"]
        got = await self.rpc(trading, "private/edit", order_id=order_id, amount=0.01, price=59001, valid_until=now - 1)
        self.assertEqual(got["error"]["code"], 13888)
        # Answered at once with the gateway's failure, taken up past its validity: refused then.
        async with self.http.post(f"{self.base}/_sim/late_bookings",
                                  json={"count": 1, "after_s": 0.3, "answer": "error"}) as r:
            self.assertEqual((await r.json())["answer"], "error")
        got = await self.rpc(trading, "private/buy", label="late", valid_until=int(time.time() * 1000) + 100, **ioc)
        self.assertEqual((got["error"]["code"], got["error"]["message"]), (11094, "internal_server_error"))
        deadline = time.monotonic() + 10
        while True:
            async with self.http.post(f"{self.base}/_sim/late_bookings", json={}) as r:
                taken = (await r.json())["taken"]
            if taken and taken[0]["refused"] or time.monotonic() > deadline:
                break
            await asyncio.sleep(0.1)
        self.assertEqual([(b["client_id"], b["booked_ms"]) for b in taken], [("late", None)])
        self.assertIn("timed_out", taken[0]["refused"])
        self.assertIsNone(self.sim.engines["perp"].find(client_id="late"))
        self.assertEqual(self.sim.unhandled, [])

    async def test_lost_order_pushes_leave_the_answer(self):
        trading, user = await self.socket(), await self.socket()
        await self.rpc(user, "private/subscribe", channels=["user.changes.BTC_USDC-PERPETUAL.raw"])
        self.quote(PERP, "60000", "60000.5")
        async with self.http.post(f"{self.base}/_sim/account", json={"lose_order_pushes": 1}) as r:
            self.assertEqual((await r.json())["lose_order_pushes"], 1)
        ioc = {"instrument_name": PERP, "amount": 0.01, "type": "limit", "price": 60000.5,
               "time_in_force": "immediate_or_cancel"}
        got = await self.rpc(trading, "private/buy", label="lost", **ioc)
        self.assertEqual(got["result"]["order"]["order_state"], "filled")
        self.assertEqual(await self.pushes(user, "user.changes.", 0.5), [])
        await self.rpc(trading, "private/buy", label="heard", **ioc)
        pushed = await self.pushes(user, "user.changes.", 0.5)
        self.assertEqual({o["label"] for p in pushed for o in p["orders"]}, {"heard"})

    async def test_a_repeated_cancel_cancels_nothing_and_the_held_push_says_cancelled(self):
        trading, user = await self.socket(), await self.socket()
        await self.rpc(user, "private/subscribe", channels=["user.orders.BTC_USDC-PERPETUAL.raw"])
        self.quote(PERP, "60000", "60000.5")
        await self.rpc(trading, "private/buy", instrument_name=PERP, amount=0.01, type="limit", price=59990,
                       post_only=True, reject_post_only=True, label="r1")
        await self.pushes(user, "user.orders.", 0.3)
        async with self.http.post(f"{self.base}/_sim/hold", json={"what": "user_stream", "on": True}) as r:
            self.assertEqual((await r.json())["held"], ["user_stream"])
        # cancel_by_label answers how many orders it cancelled: none the second time.
        got = [await self.rpc(trading, "private/cancel_by_label", label="r1") for _ in range(2)]
        self.assertEqual([g["result"] for g in got], [1, 0])
        self.assertEqual(await self.pushes(user, "user.orders.", 0.3), [])
        async with self.http.post(f"{self.base}/_sim/hold", json={"what": "user_stream", "on": False}):
            pass
        pushed = await self.pushes(user, "user.orders.", 0.5)
        self.assertEqual([(o["label"], o["order_state"], o.get("cancel_reason")) for o in pushed],
                         [("r1", "cancelled", "user_request")])
        self.assertEqual(self.sim.unhandled, [])

    async def test_private_channels_need_private_subscribe_and_heartbeats(self):
        ws = await self.socket()
        got = await self.rpc(ws, "public/subscribe", channels=["user.orders.future.USDC.raw", "ticker.BTC_USDC.100ms"])
        self.assertEqual(got["result"], ["ticker.BTC_USDC.100ms"])
        self.assertEqual(len(self.sim.unhandled), 1)
        self.sim.unhandled.clear()
        got = await self.rpc(ws, "public/set_heartbeat", interval=9)
        self.assertIn("error", got)
        self.sim.unhandled.clear()
        self.sim.min_heartbeat_s = 1
        got = await self.rpc(ws, "public/set_heartbeat", interval=1)
        self.assertEqual(got["result"], "ok")
        # A heartbeat's test_request comes; answered with public/test the socket stays open.
        ws_hb = ws
        seen = False
        for _ in range(200):
            msg = json.loads((await ws_hb.receive(timeout=30)).data)
            if msg.get("method") == "heartbeat" and msg["params"]["type"] == "test_request":
                seen = True
                break
        self.assertTrue(seen)
        got = await self.rpc(ws, "public/test")
        self.assertIn("version", got["result"])
        # Unanswered, the next test_request is followed by the venue closing the socket.
        closed = False
        for _ in range(50):
            msg = await ws.receive(timeout=30)
            if msg.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING):
                closed = True
                break
        self.assertTrue(closed)
        self.assertEqual(self.sim.unhandled, [])


if __name__ == "__main__":
    unittest.main()
