"""Checks of the Kraken simulator itself, so that end-to-end tests can trust it."""

import asyncio
import base64
import hashlib
import hmac
import json
import os
import sys
import unittest
import urllib.parse
from decimal import Decimal

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_kraken import Key, Sim, make_keys  # noqa: E402
from ws_kraken import trade_txid  # noqa: E402

# The secret of Kraken's published spot signing example.
SECRET = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg=="


class SignatureTest(unittest.TestCase):
    def test_published_spot_example(self):
        key = Key("k", SECRET, "spot")
        self.assertEqual(
            key.api_sign("/0/private/AddOrder", "1616492376594",
                         "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"),
            "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==")

    def test_published_challenge_example(self):
        key = Key("k", "7zxMEF5p/Z8l2p2U7Ghv6x14Af+Fx+92tPgUdVQ748FOIrEoT9bgT+bTRfXc5pz8na+hL/QdrCVG7bh9KpT0eMTm",
                  "futures")
        self.assertEqual(key.sign_challenge("c100b894-1729-464d-ace1-52dbce11db42"),
                         "4JEpF3ix66GA2B+ooK128Ift4XQVtc137N9yeg4Kqsn9PI0Kpzbysl9M1IeCEdjg0zl00wkVqcsnG4bmnlMb3A==")

    def test_futures_authent_is_hmac512_of_sha256(self):
        key = Key("k", SECRET, "futures")
        digest = hashlib.sha256(b"a=1" + b"123" + b"/api/v3/sendorder").digest()
        want = base64.b64encode(hmac.new(base64.b64decode(SECRET), digest, hashlib.sha512).digest()).decode()
        self.assertEqual(key.authent("a=1", "123", "/api/v3/sendorder"), want)


class SimBase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=3, tick_ms=40, keys=make_keys([f"fk:{SECRET}:futures", f"sk:{SECRET}:spot"]))
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()
        self.key_f = Key("fk", SECRET, "futures")
        self.key_s = Key("sk", SECRET, "spot")
        self.nonce = 1700000000000000

    async def asyncTearDown(self):
        await self.http.close()
        await self.sim.stop()

    def next_nonce(self):
        self.nonce += 1
        return str(self.nonce)

    async def futures(self, method, endpoint, params, nonce=None, sign=True):
        query = urllib.parse.urlencode(params)
        nonce = nonce or self.next_nonce()
        headers = {"APIKey": "fk", "Nonce": nonce, "Authent": self.key_f.authent(query, nonce, endpoint)}
        if not sign:
            headers["Authent"] = "AAAA"
        url = self.base + "/derivatives" + endpoint + ("?" + query if query else "")
        async with self.http.request(method, url, headers=headers) as r:
            return r.status, await r.json()

    async def spot(self, method, params, nonce=None):
        nonce = nonce or self.next_nonce()
        body = urllib.parse.urlencode([("nonce", nonce)] + list(params))
        path = "/0/private/" + method
        headers = {"API-Key": "sk", "API-Sign": self.key_s.api_sign(path, nonce, body),
                   "Content-Type": "application/x-www-form-urlencoded"}
        async with self.http.post(self.base + path, data=body, headers=headers) as r:
            return r.status, await r.json()



class SimCase(SimBase):
    async def test_futures_order_cancel_and_bad_signature(self):
        book = self.sim.books["futures"]["PF_XBTUSD"]
        below = str(book.bid - 100)
        _, placed = await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "lmt"), ("symbol", "PF_XBTUSD"), ("side", "buy"), ("size", "0.5"), ("limitPrice", below),
            ("cliOrdId", "123"), ("reduceOnly", "false")])
        self.assertEqual(placed["sendStatus"]["status"], "placed")
        _, crossing = await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "post"), ("symbol", "PF_XBTUSD"), ("side", "buy"), ("size", "0.5"),
            ("limitPrice", str(book.ask + 100)), ("cliOrdId", "124"), ("reduceOnly", "false")])
        self.assertEqual(crossing["sendStatus"]["status"], "postWouldExecute")
        _, ioc = await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "ioc"), ("symbol", "PF_XBTUSD"), ("side", "buy"), ("size", "0.5"), ("limitPrice", below),
            ("cliOrdId", "125"), ("reduceOnly", "false")])
        self.assertEqual(ioc["sendStatus"]["status"], "iocWouldNotExecute")
        _, orders = await self.futures("GET", "/api/v3/openorders", [])
        self.assertEqual([o["cliOrdId"] for o in orders["openOrders"]], ["123"])
        _, cancel = await self.futures("POST", "/api/v3/cancelorder", [("cliOrdId", "123")])
        self.assertEqual(cancel["cancelStatus"]["status"], "cancelled")
        _, again = await self.futures("POST", "/api/v3/cancelorder", [("cliOrdId", "123")])
        self.assertEqual(again["cancelStatus"]["status"], "notFound")
        self.assertEqual(self.sim.unhandled, [])
        status, bad = await self.futures("GET", "/api/v3/openorders", [], sign=False)
        self.assertEqual((status, bad["error"]), (401, "authenticationError"))
        _, stale = await self.futures("GET", "/api/v3/openorders", [], nonce="5")
        self.assertEqual(stale["result"], "error")
        self.assertEqual(len(self.sim.unhandled), 2)

    async def test_futures_order_status_by_client_id(self):
        book = self.sim.books["futures"]["PF_XBTUSD"]
        _, placed = await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "lmt"), ("symbol", "PF_XBTUSD"), ("side", "sell"), ("size", "0.5"),
            ("limitPrice", str(book.ask + 100)), ("cliOrdId", "s-1"), ("reduceOnly", "false")])
        _, found = await self.futures("POST", "/api/v3/orders/status", [("cliOrdIds", "s-1")])
        (row,) = found["orders"]
        self.assertEqual((row["status"], row["order"]["cliOrdId"], row["order"]["orderId"], row["order"]["filled"]),
                         ("ENTERED_BOOK", "s-1", placed["sendStatus"]["order_id"], 0.0))
        await self.futures("POST", "/api/v3/cancelorder", [("cliOrdId", "s-1")])
        _, ended = await self.futures("POST", "/api/v3/orders/status", [("cliOrdIds", "s-1")])
        self.assertEqual([r["status"] for r in ended["orders"]], ["CANCELLED"])
        self.sim.engines["futures"].find(client_id="s-1").update_time -= 6000
        _, gone = await self.futures("POST", "/api/v3/orders/status", [("cliOrdIds", "s-1")])
        _, unknown = await self.futures("POST", "/api/v3/orders/status", [("cliOrdIds", "never")])
        self.assertEqual((gone["result"], gone["orders"], unknown["orders"]), ("success", [], []))
        self.assertEqual(self.sim.unhandled, [])

    async def test_a_late_booked_placement_is_unavailable_at_once_unknown_then_booked_and_taken(self):
        # Booked 2 s on: the lookup right after the placement comes first even on a loaded machine.
        self.sim.late_bookings.switch({"count": 1, "after_s": 2.0, "fill": True, "lose_pushes": True},
                                      self.sim.late_answers)
        below = str(self.sim.books["futures"]["PF_XBTUSD"].bid - 100)
        status, placed = await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "post"), ("symbol", "PF_XBTUSD"), ("side", "buy"), ("size", "0.5"), ("limitPrice", below),
            ("cliOrdId", "late-1"), ("reduceOnly", "false")])
        self.assertEqual((status, placed["result"], placed["error"]), (503, "error", "Unavailable"))
        _, unknown = await self.futures("POST", "/api/v3/orders/status", [("cliOrdIds", "late-1")])
        self.assertEqual((unknown["result"], unknown["orders"]), ("success", []))
        while not self.sim.late_bookings.taken[0]["booked_ms"]:  # due 2 s after it came
            await asyncio.sleep(0.01)
        _, found = await self.futures("POST", "/api/v3/orders/status", [("cliOrdIds", "late-1")])
        self.assertEqual([(r["status"], r["order"]["filled"]) for r in found["orders"]], [("FULLY_EXECUTED", 0.5)])
        _, fills = await self.futures("GET", "/api/v3/fills", [])
        self.assertEqual([(f["cliOrdId"], f["fillType"], f["price"]) for f in fills["fills"]],
                         [("late-1", "maker", float(below))])
        self.assertEqual(self.sim.unhandled, [])

    async def test_spot_add_amend_cancel_and_refusals(self):
        book = self.sim.books["spot"]["XBT/USDT"]
        below = str(book.bid - 100)
        _, added = await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "buy"), ("ordertype", "limit"),
                                                ("price", below), ("volume", "0.5"), ("cl_ord_id", "77"),
                                                ("oflags", "post")])
        self.assertEqual(added["error"], [])
        self.assertEqual(len(added["result"]["txid"]), 1)
        _, amended = await self.spot("AmendOrder", [("cl_ord_id", "77"), ("order_qty", "0.25"),
                                                    ("limit_price", below)])
        self.assertIn("amend_id", amended["result"])
        _, opened = await self.spot("OpenOrders", [])
        (row,) = opened["result"]["open"].values()
        self.assertEqual((row["cl_ord_id"], row["vol"]), ("77", "0.25"))
        self.assertEqual(row["descr"]["pair"], "XBTUSDT")
        _, cancelled = await self.spot("CancelOrder", [("cl_ord_id", "77")])
        self.assertEqual(cancelled["result"], {"count": 1})
        _, unknown = await self.spot("CancelOrder", [("cl_ord_id", "77")])
        self.assertEqual(unknown["error"], ["EOrder:Unknown order"])
        # A crossing post-only order is accepted and cancelled at once: it never rests.
        _, crossing = await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "buy"), ("ordertype", "limit"),
                                                   ("price", str(book.ask + 100)), ("volume", "0.5"),
                                                   ("cl_ord_id", "78"), ("oflags", "post")])
        self.assertEqual(len(crossing["result"]["txid"]), 1)
        _, opened = await self.spot("OpenOrders", [])
        self.assertEqual(opened["result"]["open"], {})
        _, poor = await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "buy"), ("ordertype", "limit"),
                                               ("price", below), ("volume", "1000"), ("cl_ord_id", "79")])
        self.assertEqual(poor["error"], ["EOrder:Insufficient funds"])
        _, balance = await self.spot("Balance", [])
        self.assertEqual(balance["result"]["XXBT"], "2.00000000")
        self.assertEqual(self.sim.unhandled, [])
        # A key the spot API never sends is listed; a reused nonce is refused.
        await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "buy"), ("ordertype", "limit"), ("price", below),
                                     ("volume", "0.5"), ("cl_ord_id", "80"), ("validate", "true")])
        self.assertEqual(len(self.sim.unhandled), 1)
        _, stale = await self.spot("Balance", [], nonce="7")
        self.assertEqual(stale["error"], ["EAPI:Invalid nonce"])

    async def test_spot_open_and_closed_orders_by_client_id(self):
        book = self.sim.books["spot"]["XBT/USDT"]
        await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "buy"), ("ordertype", "limit"),
                                     ("price", str(book.bid - 100)), ("volume", "0.5"), ("cl_ord_id", "q-1")])
        await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "buy"), ("ordertype", "limit"),
                                     ("price", str(book.bid - 101)), ("volume", "0.5"), ("cl_ord_id", "q-2")])
        order = self.sim.engines["spot"].find(client_id="q-1")
        self.sim.engines["spot"].fill(order, Decimal("0.2"), order.price, True)
        _, opened = await self.spot("OpenOrders", [("cl_ord_id", "q-1")])
        (row,) = opened["result"]["open"].values()
        self.assertEqual((row["cl_ord_id"], row["vol_exec"], row["status"]), ("q-1", "0.2", "open"))
        await self.spot("CancelOrder", [("cl_ord_id", "q-1")])
        _, still = await self.spot("OpenOrders", [("cl_ord_id", "q-1")])
        _, closed = await self.spot("ClosedOrders", [("cl_ord_id", "q-1")])
        _, never = await self.spot("ClosedOrders", [("cl_ord_id", "q-9")])
        self.assertEqual(still["result"]["open"], {})
        (done,) = closed["result"]["closed"].values()
        self.assertEqual((done["status"], done["vol_exec"], closed["result"]["count"]), ("canceled", "0.2", 1))
        self.assertGreaterEqual(done["closetm"], done["opentm"])
        self.assertEqual((never["result"]["closed"], never["result"]["count"]), ({}, 0))
        # By txid, open or closed, each order names its cl_ord_id; an unknown txid is left out.
        other = self.sim.engines["spot"].find(client_id="q-2")
        _, by_txid = await self.spot("QueryOrders", [("txid", f"{order.id},{other.id},OUNKNOWN-TXID")])
        self.assertEqual({k: (v["cl_ord_id"], v["status"]) for k, v in by_txid["result"].items()},
                         {str(order.id): ("q-1", "canceled"), str(other.id): ("q-2", "open")})
        self.assertEqual(self.sim.unhandled, [])

    async def test_spot_fee_currency_follows_the_order_flags(self):
        book = self.sim.books["spot"]["XBT/USDT"]
        cases = (("sell", "", "BTC"), ("sell", "fciq", "USDT"), ("buy", "", "USDT"), ("buy", "fcib", "BTC"),
                 ("sell", "post,fciq", None))
        for n, (side, flags, asset) in enumerate(cases):
            price = str(book.bid - 1000 if side == "sell" else book.ask + 1000)
            if "post" in flags:
                price = str(book.ask + 1000)
            form = [("pair", "XBTUSDT"), ("type", side), ("ordertype", "limit"), ("price", price),
                    ("volume", "0.01"), ("cl_ord_id", f"f{n}")]
            if flags:
                form.append(("oflags", flags))
            _, added = await self.spot("AddOrder", form)
            self.assertEqual(added["error"], [], flags)
            fills = [f for f in self.sim.engines["spot"].fills if f.order.client_id == f"f{n}"]
            if asset is None:  # resting: the flags travel with the order
                _, opened = await self.spot("OpenOrders", [])
                (row,) = [r for r in opened["result"]["open"].values() if r["cl_ord_id"] == f"f{n}"]
                self.assertEqual(row["oflags"], "post,fciq")
                continue
            self.assertEqual([f.fee_asset for f in fills], [asset], (side, flags))
        _, both = await self.spot("AddOrder", [("pair", "XBTUSDT"), ("type", "sell"), ("ordertype", "limit"),
                                               ("price", "1"), ("volume", "0.01"), ("oflags", "fciq,fcib")])
        self.assertEqual(both["error"], ["EGeneral:Invalid arguments:oflags"])
        self.assertEqual(self.sim.unhandled, [])

    async def test_public_answers_and_rate_limit(self):
        async with self.http.get(self.base + "/0/public/AssetPairs") as r:
            pairs = (await r.json())["result"]
        self.assertEqual(pairs["XBTUSDT"]["wsname"], "XBT/USDT")
        # Kraken's own keys; the altname is the REST pair name and how orders name their pair.
        self.assertEqual((pairs["XETHXXBT"]["altname"], pairs["XETHXXBT"]["wsname"]), ("ETHXBT", "ETH/XBT"))
        self.assertEqual(pairs["XXBTZUSD"]["altname"], "XBTUSD")
        async with self.http.get(self.base + "/derivatives/api/v3/tickers") as r:
            tickers = (await r.json())["tickers"]
        # Inverse and fixed-maturity contracts are listed beside the multi-collateral perpetuals.
        self.assertEqual({(t["symbol"], t["tag"]) for t in tickers},
                         {("PF_XBTUSD", "perpetual"), ("PF_ETHUSD", "perpetual"), ("PI_XBTUSD", "perpetual"),
                          ("FF_XBTUSD_271231", "quarter")})
        async with self.http.get(self.base + "/derivatives/api/v3/instruments") as r:
            instruments = {i["symbol"]: i for i in (await r.json())["instruments"]}
        self.assertEqual(instruments["PI_XBTUSD"]["type"], "futures_inverse")
        self.assertEqual(instruments["FF_XBTUSD_271231"]["type"], "flexible_futures")
        self.assertEqual(instruments["FF_XBTUSD_271231"]["lastTradingTime"], "2027-12-31T16:00:00.000Z")
        self.assertNotIn("lastTradingTime", instruments["PF_XBTUSD"])
        async with self.http.get(self.base + "/api/charts/v1/trade/PF_XBTUSD/1m?from=1&to=2") as r:
            self.assertEqual(r.status, 200)
        self.sim.storm(1, 2)
        async with self.http.get(self.base + "/derivatives/api/v3/tickers") as r:
            self.assertEqual(r.status, 429)
            self.assertEqual((await r.json())["error"], "apiLimitExceeded")
        self.assertEqual(self.sim.unhandled, [])


class OtherContractsCase(SimBase):
    async def test_an_account_holds_inverse_and_fixed_maturity_contracts_beside_the_perpetual(self):
        async with self.http.post(self.base + "/_sim/position", json={"symbol": "PI_XBTUSD", "size": -500}) as r:
            self.assertEqual(r.status, 200)
        async with self.http.post(self.base + "/_sim/order", json={
                "market": "futures", "symbol": "FF_XBTUSD_271231", "side": "buy", "price": "50000", "qty": "0.01",
                "client_id": "web-fixed"}) as r:
            order_id = (await r.json())["order_id"]
        status, got = await self.futures("GET", "/api/v3/openpositions", {})
        self.assertEqual(status, 200)
        self.assertEqual([(p["symbol"], p["side"], p["size"]) for p in got["openPositions"]],
                         [("PI_XBTUSD", "short", 500.0)])
        status, got = await self.futures("GET", "/api/v3/openorders", {})
        self.assertEqual([(o["symbol"], o["order_id"], o["cliOrdId"]) for o in got["openOrders"]],
                         [("FF_XBTUSD_271231", order_id, "web-fixed")])
        # The inverse position is margined in the coin: the multi-collateral account's value is untouched.
        status, got = await self.futures("GET", "/api/v3/accounts", {})
        self.assertEqual(got["accounts"]["flex"]["portfolioValue"], got["accounts"]["flex"]["balanceValue"])
        self.assertEqual(self.sim.unhandled, [])


class WsCase(SimBase):
    """The WebSocket side: one socket per helper call, frames read with a limit."""

    async def ws(self, path):
        sock = await self.http.ws_connect(self.base + path)
        self.addAsyncCleanup(sock.close)
        return sock

    async def until(self, sock, pred, limit=5.0):
        """Reads frames until pred(frame) holds; gives that frame and the ones before it."""
        seen = []
        while True:
            msg = await sock.receive(timeout=limit)
            if msg.type != aiohttp.WSMsgType.TEXT:
                raise AssertionError(f"socket ended: {msg} after {seen}")
            frame = json.loads(msg.data)
            seen.append(frame)
            if pred(frame):
                return frame, seen

    async def futures_login(self, feeds=("open_orders", "fills", "open_positions", "balances")):
        sock = await self.ws("/ws/v1")
        await sock.send_str(json.dumps({"event": "challenge", "api_key": "fk"}))
        got, _ = await self.until(sock, lambda f: f.get("event") == "challenge")
        challenge = got["message"]
        for feed in feeds:
            await sock.send_str(json.dumps({"event": "subscribe", "feed": feed, "api_key": "fk",
                                            "original_challenge": challenge,
                                            "signed_challenge": self.key_f.sign_challenge(challenge)}))
        return sock, challenge

    async def spot_login(self):
        _, tok = await self.spot("GetWebSocketsToken", [])
        token = tok["result"]["token"]
        sock = await self.ws("/auth/v2")
        await sock.send_str(json.dumps({"method": "subscribe", "params": {"channel": "executions", "token": token,
                                                                           "snap_orders": True,
                                                                           "snap_trades": False}}))
        await sock.send_str(json.dumps({"method": "subscribe", "params": {"channel": "balances", "token": token}}))
        await self.until(sock, lambda f: f.get("channel") == "balances" and f.get("type") == "snapshot")
        return sock

    async def test_futures_handshake_snapshots_pushes_and_fills_read_back(self):
        sock, _ = await self.futures_login()
        _, seen = await self.until(sock, lambda f: f.get("feed") == "balances_snapshot")
        acks = [f["feed"] for f in seen if f.get("event") == "subscribed"]
        self.assertEqual(acks, ["open_orders", "fills", "open_positions", "balances"])
        self.assertEqual([f["feed"] for f in seen if "event" not in f],
                         ["open_orders_snapshot", "fills_snapshot", "open_positions", "balances_snapshot"])
        book = self.sim.books["futures"]["PF_XBTUSD"]
        await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "lmt"), ("symbol", "PF_XBTUSD"), ("side", "buy"), ("size", "0.5"),
            ("limitPrice", str(book.ask + 10)), ("cliOrdId", "c-1"), ("reduceOnly", "false")])
        fill, _ = await self.until(sock, lambda f: f.get("feed") == "fills")
        (row,) = fill["fills"]
        self.assertEqual((row["cli_ord_id"], row["buy"], row["qty"], row["fill_type"], row["fee_currency"]),
                         ("c-1", True, 0.5, "taker", "USD"))
        gone, _ = await self.until(sock, lambda f: f.get("feed") == "open_orders" and f.get("is_cancel"))
        self.assertEqual((gone["reason"], gone["cli_ord_id"]), ("full_fill", "c-1"))
        pos, _ = await self.until(sock, lambda f: f.get("feed") == "open_positions")
        self.assertEqual([(p["instrument"], p["balance"]) for p in pos["positions"]], [("PF_XBTUSD", 0.5)])
        _, rest = await self.futures("GET", "/api/v3/fills", [])
        self.assertEqual([f["fill_id"] for f in rest["fills"]], [row["fill_id"]])
        self.assertEqual(self.sim.unhandled, [])

    async def test_futures_fee_schedule_and_a_lost_fill_push(self):
        status, schedules = await self.futures("GET", "/api/v3/feeschedules", [], sign=False)
        self.assertEqual(status, 200)
        (schedule,) = schedules["feeSchedules"]
        self.assertEqual(schedule["tiers"], [{"makerFee": 0.02, "takerFee": 0.05, "usdVolume": 0.0}])
        _, volumes = await self.futures("GET", "/api/v3/feeschedules/volumes", [])
        self.assertEqual(volumes["volumesByFeeSchedule"], {schedule["uid"]: 0.0})
        sock, _ = await self.futures_login()
        await self.until(sock, lambda f: f.get("feed") == "balances_snapshot")
        self.sim.account_switch({"lose_fill_pushes": 1})
        book = self.sim.books["futures"]["PF_XBTUSD"]
        await self.futures("POST", "/api/v3/sendorder", [
            ("orderType", "lmt"), ("symbol", "PF_XBTUSD"), ("side", "buy"), ("size", "0.5"),
            ("limitPrice", str(book.ask + 10)), ("cliOrdId", "c-2"), ("reduceOnly", "false")])
        # The order's end and the position come; its fill does not, on a connection that stays up.
        _, seen = await self.until(sock, lambda f: f.get("feed") == "open_positions")
        self.assertEqual([f for f in seen if f.get("feed") == "fills"], [])
        self.assertIn("full_fill", [f.get("reason") for f in seen])
        (fill,) = self.sim.engines["futures"].fills
        _, volumes = await self.futures("GET", "/api/v3/feeschedules/volumes", [])
        self.assertEqual(volumes["volumesByFeeSchedule"], {schedule["uid"]: float(fill.qty * fill.price)})
        self.assertEqual(self.sim.unhandled, [])

    async def test_futures_refusals(self):
        # A signature over another challenge, an unknown key and the login switch are refused.
        sock = await self.ws("/ws/v1")
        await sock.send_str(json.dumps({"event": "challenge", "api_key": "fk"}))
        got, _ = await self.until(sock, lambda f: f.get("event") == "challenge")
        await sock.send_str(json.dumps({"event": "subscribe", "feed": "fills", "api_key": "fk",
                                        "original_challenge": got["message"],
                                        "signed_challenge": self.key_f.sign_challenge("other")}))
        err, _ = await self.until(sock, lambda f: f.get("event") == "error")
        self.assertIn("Signature", err["message"])
        self.sim.login_refusals = 1
        await sock.send_str(json.dumps({"event": "challenge", "api_key": "fk"}))
        err, _ = await self.until(sock, lambda f: f.get("event") in ("error", "challenge"))
        self.assertEqual(err["event"], "error")
        self.assertEqual(len(self.sim.unhandled), 1)
        await sock.send_str(json.dumps({"event": "subscribe", "feed": "ticker", "product_ids": ["PF_XBTUSD"]}))
        tick, seen = await self.until(sock, lambda f: f.get("feed") == "ticker" and "event" not in f)
        self.assertIsInstance(tick["bid"], float)
        self.assertIn({"event": "subscribed", "feed": "ticker", "product_ids": ["PF_XBTUSD"]}, seen)

    async def test_spot_token_executions_balances_and_trades_history(self):
        sock = await self.spot_login()
        book = self.sim.books["spot"]["ETH/XBT"]
        await self.spot("AddOrder", [("pair", "ETHXBT"), ("type", "buy"), ("ordertype", "limit"),
                                     ("price", str(book.ask)), ("volume", "0.5"), ("cl_ord_id", "s-1")])
        trade, seen = await self.until(sock, lambda f: f.get("channel") == "executions" and
                                       f["data"][0].get("exec_type") == "trade")
        (t,) = trade["data"]
        self.assertEqual([f["data"][0]["exec_type"] for f in seen if f.get("channel") == "executions"
                          and f["type"] == "update"], ["pending_new", "new", "trade"])
        self.assertEqual((t["symbol"], t["order_status"], t["liquidity_ind"], t["cl_ord_id"]),
                         ("ETH/BTC", "filled", "t", "s-1"))
        self.assertEqual(t["fees"][0]["asset"], "BTC")  # the quote
        bal, _ = await self.until(sock, lambda f: f.get("channel") == "balances")
        self.assertEqual({r["asset"] for r in bal["data"]}, {"ETH", "BTC"})
        _, hist = await self.spot("TradesHistory", [("start", "0")])
        self.assertEqual(list(hist["result"]["trades"]), [t["exec_id"]])
        self.assertEqual(t["exec_id"], trade_txid(self.sim.engines["spot"].fills[0].trade_id))
        row = hist["result"]["trades"][t["exec_id"]]
        self.assertEqual((row["fee"], row["vol"]), (f"{t['fees'][0]['qty']:.8f}".rstrip("0"), "0.5"))
        self.assertEqual(self.sim.unhandled, [])

    async def test_spot_public_ticker_ping_and_refusals(self):
        sock = await self.ws("/v2")
        await sock.send_str(json.dumps({"method": "subscribe", "params": {
            "channel": "ticker", "symbol": ["BTC/USDT", "XBT/USD"], "event_trigger": "bbo"}}))
        _, seen = await self.until(sock, lambda f: f.get("success") is False)
        acks = [f for f in seen if f.get("method") == "subscribe"]
        self.assertEqual([a["success"] for a in acks], [True, False])
        self.assertEqual(acks[0]["result"]["event_trigger"], "bbo")
        snap = [f for f in seen if f.get("channel") == "ticker"]
        self.assertEqual(snap[0]["data"][0]["symbol"], "BTC/USDT")
        self.assertEqual(len(self.sim.unhandled), 1)
        for n in (1, 2):
            await sock.send_str(json.dumps({"method": "ping", "req_id": n}))
            pong, _ = await self.until(sock, lambda f: f.get("method") == "pong")
            self.assertEqual(pong["req_id"], n)
        # The book moves: a bbo subscriber hears of it.
        self.sim.set_market("spot", "XBT/USDT", "63000", "63000.1")
        self.sim.tick()
        upd, _ = await self.until(sock, lambda f: f.get("channel") == "ticker" and f["type"] == "update")
        self.assertEqual((upd["data"][0]["bid"], upd["data"][0]["ask"]), (63000.0, 63000.1))
        # A token never issued is refused; the login switch refuses the token request.
        priv = await self.ws("/auth/v2")
        await priv.send_str(json.dumps({"method": "subscribe", "params": {"channel": "balances", "token": "x"}}))
        nack, _ = await self.until(priv, lambda f: f.get("method") == "subscribe")
        self.assertEqual((nack["success"], nack["error"]), (False, "ESession:Invalid session"))
        self.sim.login_refusals = 1
        _, refused = await self.spot("GetWebSocketsToken", [])
        self.assertEqual(refused["error"], ["EAPI:Invalid key"])

    async def test_silence_and_drop(self):
        sock = await self.spot_login()
        await self.sim.drop("user_stream")
        msg = await sock.receive(timeout=30)
        while msg.type == aiohttp.WSMsgType.TEXT:
            msg = await sock.receive(timeout=30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING))
        fut, _ = await self.futures_login(("fills",))
        await self.until(fut, lambda f: f.get("feed") == "fills_snapshot")
        self.sim.silent = {"user_stream"}
        await fut.send_str(json.dumps({"event": "challenge", "api_key": "fk"}))
        with self.assertRaises(asyncio.TimeoutError):
            await fut.receive(timeout=0.5)


if __name__ == "__main__":
    unittest.main()
