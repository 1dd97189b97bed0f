"""Checks of the Gate.io simulator itself, so that end-to-end tests can trust it."""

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

from sim_gateio import Sim, make_keys  # noqa: E402
from simcore import engine as E  # noqa: E402

KEY, SECRET = "k1", "s1"


def sign(text):
    return hmac.new(SECRET.encode(), text.encode(), hashlib.sha512).hexdigest()


def rest_headers(method, path, query="", body=""):
    ts = str(int(time.time()))
    text = "\n".join([method, path, query, hashlib.sha512(body.encode()).hexdigest(), ts])
    return {"KEY": KEY, "SIGN": sign(text), "Timestamp": ts, "Content-Type": "application/json"}


def api_frame(channel, req_id, param):
    ts = int(time.time())
    param_text = json.dumps(param, separators=(",", ":"))
    signature = sign(f"api\n{channel}\n{param_text}\n{ts}")
    return ('{"time":%d,"channel":"%s","event":"api","payload":{"req_id":"%s","req_header":{"X-Gate-Channel-Id":"t"},'
            '"api_key":"%s","timestamp":"%d","signature":"%s","req_param":%s}}'
            % (ts, channel, req_id, KEY, ts, signature, param_text))


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, minute_ms=200, keys=make_keys([f"{KEY}:{SECRET}"]))
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.ws = f"ws://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.http.close()
        await self.sim.stop()

    async def get(self, path, query="", signed=True):
        headers = rest_headers("GET", path, query) if signed else {}
        async with self.http.get(self.base + path + ("?" + query if query else ""), headers=headers) as r:
            return r.status, await r.json()

    async def recv(self, ws, want):
        while True:
            msg = json.loads((await ws.receive(timeout=30)).data)
            if want(msg):
                return msg

    async def test_signed_rest_and_a_bad_signature(self):
        status, acct = await self.get("/api/v4/futures/usdt/accounts")
        self.assertEqual(status, 200)
        self.assertEqual((acct["margin_mode"], acct["position_mode"]), (0, "single"))
        headers = rest_headers("GET", "/api/v4/spot/accounts")
        headers["SIGN"] = "0" * 128
        async with self.http.get(self.base + "/api/v4/spot/accounts", headers=headers) as r:
            self.assertEqual(r.status, 401)
            self.assertEqual((await r.json())["label"], "INVALID_SIGNATURE")
        self.assertEqual(len(self.sim.unhandled), 1)

    async def test_login_place_post_only_cross_and_cancel(self):
        ws = await self.http.ws_connect(self.ws + "/v4/ws/usdt")
        await ws.send_str(api_frame("futures.login", "1", ""))
        login = await self.recv(ws, lambda m: m.get("request_id") == "1")
        self.assertEqual(login["header"]["status"], "200")
        book = self.sim.books["futures"]["BTC_USDT"]
        bid = str(book.bid)
        await ws.send_str(api_frame("futures.order_place", "2", {"contract": "BTC_USDT", "size": 2, "price": bid,
                                                                 "tif": "poc", "text": "t-1"}))
        placed = await self.recv(ws, lambda m: m.get("request_id") == "2" and not m.get("ack"))
        self.assertEqual(placed["data"]["result"]["left"], 2)
        await ws.send_str(api_frame("futures.order_place", "3", {"contract": "BTC_USDT", "size": -1, "price": bid,
                                                                 "tif": "poc", "text": "t-2"}))
        crossed = await self.recv(ws, lambda m: m.get("request_id") == "3" and not m.get("ack"))
        self.assertEqual(crossed["data"]["errs"]["label"], "ORDER_POC_IMMEDIATE")
        await ws.send_str(api_frame("futures.order_cancel", "4", {"order_id": "t-1", "settle": "usdt"}))
        cancelled = await self.recv(ws, lambda m: m.get("request_id") == "4" and not m.get("ack"))
        self.assertEqual(cancelled["data"]["result"]["finish_as"], "cancelled")
        await ws.send_str(api_frame("futures.order_cancel", "5", {"order_id": "t-1", "settle": "usdt"}))
        again = await self.recv(ws, lambda m: m.get("request_id") == "5" and not m.get("ack"))
        self.assertEqual(again["data"]["errs"]["label"], "ORDER_NOT_FOUND")
        self.assertEqual(self.sim.unhandled, [])
        await ws.close()

    async def delete(self, path, query=""):
        headers = rest_headers("DELETE", path, query)
        async with self.http.delete(self.base + path + ("?" + query if query else ""), headers=headers) as r:
            return r.status, await r.json()

    async def test_a_single_order_cancelled_over_rest_by_its_text(self):
        fut, spot = self.sim.engines["futures"], self.sim.engines["spot"]
        bid = self.sim.books["futures"]["BTC_USDT"].bid
        fut.place(fut.instruments["BTC_USDT"], E.BUY, E.POST_ONLY, bid, Decimal(3), "t-11", new_id=self.sim.new_id)
        spot_bid = self.sim.books["spot"]["ETH_BTC"].bid
        spot.place(spot.instruments["ETH_BTC"], E.SELL, E.GTC, spot_bid + Decimal("0.001"), Decimal("0.5"), "t-12",
                   new_id=self.sim.new_id)
        cases = [
            ("/api/v4/futures/usdt/orders/t-11", "", 200, ("finished", "cancelled")),
            ("/api/v4/futures/usdt/orders/t-11", "", 404, "ORDER_NOT_FOUND"),
            ("/api/v4/spot/orders/t-12", "", 400, "MISSING_REQUIRED_PARAM"),
            ("/api/v4/spot/orders/t-12", "currency_pair=ETH_BTC&account=spot", 200, ("cancelled", "cancelled")),
            ("/api/v4/spot/orders/t-12", "currency_pair=ETH_BTC&account=spot", 404, "ORDER_NOT_FOUND"),
        ]
        for path, query, status, want in cases:
            with self.subTest(path=path, query=query, status=status):
                got_status, body = await self.delete(path, query)
                self.assertEqual(got_status, status, body)
                if status == 200:
                    self.assertEqual((body["status"], body["finish_as"]), want)
                else:
                    self.assertEqual(body["label"], want)
        self.assertEqual([o.status for o in list(fut.orders.values()) + list(spot.orders.values())],
                         ["CANCELED", "CANCELED"])
        self.assertEqual([u["why"] for u in self.sim.unhandled], ["no currency_pair"])

    async def test_a_single_order_read_by_its_text_until_a_minute_after_it_ended(self):
        fut, spot = self.sim.engines["futures"], self.sim.engines["spot"]
        bid = self.sim.books["futures"]["BTC_USDT"].bid
        f = fut.place(fut.instruments["BTC_USDT"], E.SELL, E.GTC, bid + 100, Decimal(3), "t-21", new_id=self.sim.new_id)
        spot_bid = self.sim.books["spot"]["ETH_BTC"].bid
        s = spot.place(spot.instruments["ETH_BTC"], E.BUY, E.GTC, spot_bid - Decimal("0.001"), Decimal("0.5"), "t-22",
                       new_id=self.sim.new_id)
        fut_path, spot_path, pair = "/api/v4/futures/usdt/orders/t-21", "/api/v4/spot/orders/t-22", "currency_pair=ETH_BTC&account=spot"
        _, open_f = await self.get(fut_path)
        _, open_s = await self.get(spot_path, pair)
        self.assertEqual((open_f["id"], open_f["text"], open_f["status"], open_f["size"], open_f["left"]),
                         (f.id, "t-21", "open", -3, -3))
        self.assertEqual((open_s["id"], open_s["status"], open_s["left"]), (str(s.id), "open", "0.5"))
        fut.cancel(f)
        spot.cancel(s)
        _, ended_f = await self.get(fut_path)
        _, ended_s = await self.get(spot_path, pair)
        self.assertEqual((ended_f["status"], ended_f["finish_as"], ended_s["status"]), ("finished", "cancelled", "cancelled"))
        f.update_time -= 61000
        s.update_time -= 61000
        for path, query in ((fut_path, ""), (spot_path, pair), ("/api/v4/futures/usdt/orders/t-never", "")):
            status, body = await self.get(path, query)
            self.assertEqual((status, body["label"]), (404, "ORDER_NOT_FOUND"), path)
        status, by_id = await self.get(f"/api/v4/futures/usdt/orders/{f.id}")
        self.assertEqual((status, by_id["text"]), (200, "t-21"))
        self.assertEqual(self.sim.unhandled, [])

    async def test_refused_logins_refuse_private_subscriptions_too(self):
        self.sim.login_refusals = 1
        ws = await self.http.ws_connect(self.ws + "/v4/ws/usdt")
        ts = int(time.time())
        auth = {"method": "api_key", "KEY": KEY, "SIGN": sign(f"channel=futures.orders&event=subscribe&time={ts}")}
        frame = {"time": ts, "channel": "futures.orders", "event": "subscribe", "payload": ["1666", "!all"],
                 "auth": auth}
        for want in ("fail", "success"):
            await ws.send_str(json.dumps(frame))
            answer = await self.recv(ws, lambda m: m.get("event") == "subscribe")
            self.assertEqual(answer["result"]["status"], want)
        await ws.close()
        self.assertEqual(self.sim.unhandled, [])

    async def test_the_time_range_trade_list_names_each_trade_as_documented(self):
        ws = await self.http.ws_connect(self.ws + "/v4/ws/usdt")
        await ws.send_str(api_frame("futures.login", "1", ""))
        await self.recv(ws, lambda m: m.get("request_id") == "1")
        ask = str(self.sim.books["futures"]["BTC_USDT"].ask)
        await ws.send_str(api_frame("futures.order_place", "2", {"contract": "BTC_USDT", "size": 1, "price": ask,
                                                                 "tif": "ioc", "text": "t-1"}))
        await self.recv(ws, lambda m: m.get("request_id") == "2" and not m.get("ack"))
        await ws.close()
        fill = self.sim.engines["futures"].fills[-1]
        status, rows = await self.get("/api/v4/futures/usdt/my_trades_timerange", "contract=BTC_USDT&from=0")
        self.assertEqual(status, 200)
        self.assertEqual([(r["trade_id"], r["size"]) for r in rows], [(str(fill.trade_id), 1)])
        self.assertNotIn("id", rows[0])
        self.assertIsInstance(rows[0]["create_time"], float)
        self.assertEqual(self.sim.unhandled, [])

    async def test_the_spot_trade_list_names_the_account_it_lists(self):
        eng = self.sim.engines["spot"]
        inst = eng.instruments["ETH_BTC"]
        eng.place(inst, E.BUY, E.IOC, self.sim.books["spot"]["ETH_BTC"].ask, Decimal("0.01"), "t-1",
                  new_id=self.sim.new_id)
        query = "currency_pair=ETH_BTC&from=0"
        for account, rows in (("", 1), ("&account=spot", 1), ("&account=margin", 0), ("&account=cross_margin", 0)):
            status, got = await self.get("/api/v4/spot/my_trades", query + account)
            self.assertEqual((status, len(got)), (200, rows), account)
        status, got = await self.get("/api/v4/spot/my_trades", query + "&account=futures")
        self.assertEqual((status, got["label"]), (400, "INVALID_PARAM_VALUE"))
        self.assertEqual(self.sim.unhandled, [])

    async def test_a_position_held_from_elsewhere_shows_in_the_list_with_its_second(self):
        async with self.http.post(self.base + "/_sim/position",
                                  json={"market": "futures", "symbol": "BTC_USDT", "size": 30}) as r:
            self.assertEqual((await r.json())["positions"], {"BTC_USDT": "30"})
        changed = self.sim.engines["futures"].position_times["BTC_USDT"]
        status, rows = await self.get("/api/v4/futures/usdt/positions")
        self.assertEqual(status, 200)
        self.assertEqual([(r["contract"], r["size"], r["update_time"]) for r in rows],
                         [("BTC_USDT", 30, changed // 1000)])
        status, accounts = await self.get("/api/v4/spot/accounts")
        self.assertTrue(all(isinstance(a["refresh_time"], int) for a in accounts), accounts)
        self.assertEqual(self.sim.unhandled, [])

    async def test_lagging_pushes_leave_before_the_answer_stamped_when_they_leave(self):
        async with self.http.post(self.base + "/_sim/account", json={"push_lag_ms": 300}) as r:
            self.assertEqual((await r.json())["push_lag_ms"], 300)
        ws = await self.http.ws_connect(self.ws + "/ws/v4/")
        for channel in ("spot.orders", "spot.balances"):
            ts = int(time.time())
            auth = {"method": "api_key", "KEY": KEY, "SIGN": sign(f"channel={channel}&event=subscribe&time={ts}")}
            await ws.send_str(json.dumps({"time": ts, "channel": channel, "event": "subscribe",
                                          "payload": ["BTC_USDT"], "auth": auth}))
            await self.recv(ws, lambda m, c=channel: m.get("channel") == c and m.get("event") == "subscribe")
        await ws.send_str(api_frame("spot.login", "1", ""))
        await self.recv(ws, lambda m: m.get("request_id") == "1")
        await ws.send_str(api_frame("spot.order_place", "2", {"currency_pair": "BTC_USDT", "side": "sell",
                                                              "type": "limit", "account": "spot", "amount": "0.0001",
                                                              "price": str(self.sim.books["spot"]["BTC_USDT"].bid),
                                                              "time_in_force": "ioc", "text": "t-1"}))
        frames = []
        while not frames or frames[-1].get("request_id") != "2" or frames[-1].get("ack"):
            frames.append(json.loads((await ws.receive(timeout=30)).data))
        await ws.close()
        fill = self.sim.engines["spot"].fills[-1]
        pushes = [f for f in frames if f.get("event") == "update"]
        self.assertEqual({f["channel"] for f in pushes}, {"spot.orders", "spot.balances"})
        for f in pushes:
            row = f["result"][0]
            self.assertGreaterEqual(f["time_ms"] - int(row.get("update_time_ms") or row["timestamp_ms"]), 300, f)
        filled = [f["result"][0] for f in pushes if f["channel"] == "spot.orders" and f["result"][0]["left"] == "0"]
        self.assertEqual([int(r["update_time_ms"]) for r in filled], [fill.time])
        # The answer comes after the pushes; a poll states the account's last change, the trade.
        self.assertEqual(frames[-1]["data"]["result"]["left"], "0")
        status, accounts = await self.get("/api/v4/spot/accounts")
        self.assertEqual(status, 200)
        self.assertEqual({a["refresh_time"] for a in accounts}, {self.sim.engines["spot"].account_ms})
        self.assertGreaterEqual(self.sim.engines["spot"].account_ms, fill.time)
        self.assertEqual(self.sim.unhandled, [])

    async def test_channels_delayed_leave_late_and_their_rows_keep_the_trades_time(self):
        delays = {"futures.orders": 300, "futures.usertrades": 300}
        async with self.http.post(self.base + "/_sim/account", json={"channel_delay_ms": delays}) as r:
            self.assertEqual((await r.json())["channel_delay_ms"], delays)
        ws = await self.http.ws_connect(self.ws + "/v4/ws/usdt")
        for channel in ("futures.orders", "futures.usertrades", "futures.positions"):
            ts = int(time.time())
            auth = {"method": "api_key", "KEY": KEY, "SIGN": sign(f"channel={channel}&event=subscribe&time={ts}")}
            await ws.send_str(json.dumps({"time": ts, "channel": channel, "event": "subscribe",
                                          "payload": ["1666", "!all"], "auth": auth}))
            await self.recv(ws, lambda m, c=channel: m.get("channel") == c and m.get("event") == "subscribe")
        await ws.send_str(api_frame("futures.login", "1", ""))
        await self.recv(ws, lambda m: m.get("request_id") == "1")
        await ws.send_str(api_frame("futures.order_place", "2", {"contract": "BTC_USDT", "size": -5,
                                                                 "price": str(self.sim.books["futures"]["BTC_USDT"].bid),
                                                                 "tif": "ioc", "text": "t-1"}))
        pushes = []
        while not pushes or pushes[-1]["channel"] != "futures.usertrades":
            frame = json.loads((await ws.receive(timeout=30)).data)
            if frame.get("event") == "update":
                pushes.append(frame)
        await ws.close()
        fill = self.sim.engines["futures"].fills[-1]
        # The position on time; the order (put, then filled) and its trade late, in their order.
        self.assertEqual([f["channel"] for f in pushes],
                         ["futures.positions", "futures.orders", "futures.orders", "futures.usertrades"])
        position, order, trade = (pushes[i]["result"][0] for i in (0, 2, 3))
        self.assertEqual(position["time_ms"], fill.time)
        self.assertEqual((pushes[1]["result"][0]["status"], pushes[1]["result"][0]["finish_time_ms"]), ("open", 0))
        self.assertEqual((order["status"], order["finish_as"]), ("finished", "filled"))
        self.assertEqual((order["update_time"], order["finish_time_ms"], order["finish_time"]),
                         (fill.time, fill.time, fill.time // 1000))
        self.assertEqual(trade["create_time_ms"], fill.time)
        for f in pushes[2:]:
            self.assertGreaterEqual(f["time_ms"] - fill.time, 300, f)
        self.assertEqual(self.sim.unhandled, [])


if __name__ == "__main__":
    unittest.main()
