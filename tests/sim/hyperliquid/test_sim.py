"""Checks of the Hyperliquid simulator itself, so that end-to-end tests can trust it."""

import asyncio
import json
import os
import sys
import time
import unittest
from decimal import Decimal

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import evm  # noqa: E402
from sim_hyperliquid import Sim, canonical, tenths_bps  # noqa: E402
from simcore.market import plain  # noqa: E402

OWNER_KEY = "0x0123456789012345678901234567890123456789012345678901234567890123"
OWNER = "0x14791697260e4c9a71f18484c9f997b308e59325"
AGENT_KEY = "0x" + "0" * 63 + "1"
AGENT = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"
BUILDER = "0x" + "ab" * 20


class CryptoTest(unittest.TestCase):
    def test_published_vectors(self):
        self.assertEqual(evm.keccak256(b"").hex(), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470")
        self.assertEqual(evm.keccak256(b"abc").hex(), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45")
        self.assertEqual(evm.address_of_key(AGENT_KEY), AGENT)
        self.assertEqual(evm.address_of_key(OWNER_KEY), OWNER)

    def test_eip712_mail_example_of_the_standard(self):
        person = b"Person(string name,address wallet)"
        cow = evm.struct_hash(person, evm.string_word("Cow"),
                              evm.address_word(bytes.fromhex("CD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826")))
        bob = evm.struct_hash(person, evm.string_word("Bob"),
                              evm.address_word(bytes.fromhex("bBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB")))
        mail = evm.struct_hash(b"Mail(Person from,Person to,string contents)" + person, cow, bob,
                               evm.string_word("Hello, Bob!"))
        domain = evm.domain_separator("Ether Mail", "1", 1, bytes.fromhex("CcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"))
        self.assertEqual(evm.typed_digest(domain, mail).hex(),
                         "be609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2")

    def test_documented_order_action_recovers(self):
        action = {"type": "order", "orders": [{"a": 3, "b": True, "p": "50000", "s": "0.01", "r": False,
                                               "t": {"limit": {"tif": "Alo"}}}], "grouping": "na"}
        packed = evm.msgpack(canonical(action))
        self.assertEqual(len(packed), 75)
        digest = evm.l1_digest(packed, 1700000000000, None, None, True)
        r = 0xb642d0ba32faed7c587319d351de2341f253e4ca1a147d2535a48a54756b6c6f
        s = 0x5b70fc3c218d9f8206420518f01528c487e14a79dbdfc4e6a133cda337eefd2a
        self.assertEqual(evm.recover(digest, r, s, 28), OWNER)
        self.assertNotEqual(evm.recover(evm.l1_digest(packed, 1700000000000, None, None, False), r, s, 28), OWNER)

    def test_canonical_order_and_fee_rates(self):
        swapped = {"cancels": [{"o": 1, "a": 0}], "type": "cancel"}
        self.assertEqual(list(canonical(swapped)), ["type", "cancels"])
        self.assertEqual(list(canonical(swapped)["cancels"][0]), ["a", "o"])
        with self.assertRaises(ValueError):
            canonical({"type": "cancel", "cancels": [], "extra": 1})
        self.assertEqual(tenths_bps("0.015%"), 15)
        self.assertEqual(tenths_bps("0.1%"), 100)
        self.assertIsNone(tenths_bps("0.015"))


def l1_body(key, action, nonce, mainnet=True, expires_after=None):
    r, s, v = evm.sign_digest(key, evm.l1_digest(evm.msgpack(canonical(action)), nonce, None, expires_after, mainnet))
    return {"action": action, "nonce": nonce, "signature": {"r": hex(r), "s": hex(s), "v": v},
            "vaultAddress": None, "expiresAfter": expires_after}


def approve_body(key, rate, nonce, mainnet=True):
    chain = "Mainnet" if mainnet else "Testnet"
    digest = evm.approve_builder_fee_digest(chain, rate, bytes.fromhex(BUILDER[2:]), nonce, 0x66eee)
    r, s, v = evm.sign_digest(key, digest)
    return {"action": {"type": "approveBuilderFee", "hyperliquidChain": chain, "signatureChainId": "0x66eee",
                       "maxFeeRate": rate, "builder": BUILDER, "nonce": nonce},
            "nonce": nonce, "signature": {"r": hex(r), "s": hex(s), "v": v}}


class VenueTest(unittest.TestCase):
    def setUp(self):
        self.loop = asyncio.new_event_loop()
        self.sim = Sim(seed=3, tick_ms=1000, accounts=[OWNER], agents=[(AGENT, OWNER)])
        self.loop.run_until_complete(self.sim.start())
        self.base = self.sim.http_base()

    def tearDown(self):
        self.loop.run_until_complete(self.sim.stop())
        self.loop.close()

    def post(self, path, body):
        async def go():
            async with aiohttp.ClientSession() as s:
                async with s.post(self.base + path, data=json.dumps(body),
                                  headers={"Content-Type": "application/json"}) as r:
                    return r.status, json.loads(await r.text())
        return self.loop.run_until_complete(go())

    def test_info_describes_the_markets_and_the_account(self):
        _, meta = self.post("/info", {"type": "meta", "dex": ""})
        self.assertEqual([u["name"] for u in meta["universe"]], ["BTC", "ETH"])
        _, spot = self.post("/info", {"type": "spotMeta"})
        self.assertEqual([(u["name"], u["index"], u["tokens"]) for u in spot["universe"]],
                         [("PURR/USDC", 0, [1, 0]), ("@1", 1, [2, 0]), ("@107", 107, [150, 0])])
        _, state = self.post("/info", {"type": "clearinghouseState", "user": OWNER.upper().replace("0X", "0x"), "dex": ""})
        self.assertEqual(state["marginSummary"]["accountValue"], "10000")
        _, balances = self.post("/testnet/info", {"type": "spotClearinghouseState", "user": OWNER})
        self.assertEqual(sorted(b["coin"] for b in balances["balances"] if float(b["total"]) != 0), ["PURR", "USDC"])
        for user, role in ((AGENT, {"role": "agent", "data": {"user": OWNER}}), (OWNER, {"role": "user"}),
                           ("0x" + "5" * 40, {"role": "missing"})):
            _, got = self.post("/info", {"type": "userRole", "user": user})
            self.assertEqual(got, role)
        _, fee = self.post("/info", {"type": "maxBuilderFee", "user": OWNER, "builder": BUILDER})
        self.assertEqual(fee, 0)

    def test_l1_actions_need_the_account_or_its_agent(self):
        nonce = int(time.time() * 1000)
        cancel = {"type": "cancel", "cancels": [{"a": 0, "o": 1}]}
        _, reply = self.post("/exchange", l1_body(AGENT_KEY, cancel, nonce))
        self.assertEqual(reply["status"], "ok")
        self.assertIn("never placed", reply["response"]["data"]["statuses"][0]["error"])
        # The same nonce again, a testnet signature on mainnet, and an unknown key are refused.
        _, reply = self.post("/exchange", l1_body(AGENT_KEY, cancel, nonce))
        self.assertEqual(reply["status"], "err")
        _, reply = self.post("/exchange", l1_body(OWNER_KEY, cancel, nonce + 1, mainnet=False))
        self.assertEqual(reply["status"], "err")
        _, reply = self.post("/testnet/exchange", l1_body(OWNER_KEY, cancel, nonce + 2, mainnet=False))
        self.assertEqual(reply["status"], "ok")
        _, reply = self.post("/exchange", l1_body("0x" + "2" * 64, cancel, nonce + 3))
        self.assertEqual(reply["status"], "err")
        self.assertIn("does not exist", reply["response"])
        self.assertEqual(len(self.sim.unhandled), 3)

    CLOID = "0x" + "0" * 31 + "7"

    def place_resting(self, nonce):
        """A post-only BTC bid well below the book, by the agent, with CLOID; the reply's status."""
        bid = self.sim.books["perp"]["BTC"].bid
        order = {"type": "order", "orders": [{"a": 0, "b": True, "p": str(bid - 100), "s": "0.001", "r": False,
                                              "t": {"limit": {"tif": "Alo"}}, "c": self.CLOID}],
                 "grouping": "na"}
        _, reply = self.post("/exchange", l1_body(AGENT_KEY, order, nonce))
        return reply["response"]["data"]["statuses"][0]

    def test_orders_rest_and_cancel(self):
        nonce = int(time.time() * 1000)
        resting = self.place_resting(nonce)["resting"]
        self.assertEqual(resting["cloid"], self.CLOID)
        _, orders = self.post("/info", {"type": "frontendOpenOrders", "user": OWNER, "dex": ""})
        self.assertEqual([(o["coin"], o["oid"], o["tif"]) for o in orders], [("BTC", resting["oid"], "Alo")])
        cancel = {"type": "cancelByCloid", "cancels": [{"asset": 0, "cloid": self.CLOID}]}
        _, reply = self.post("/exchange", l1_body(AGENT_KEY, cancel, nonce + 1))
        self.assertEqual(reply["response"]["data"]["statuses"], ["success"])
        self.assertEqual(self.sim.unhandled, [])

    def test_order_status_by_cloid_open_ended_and_unknown(self):
        nonce = int(time.time() * 1000)
        oid = self.place_resting(nonce)["resting"]["oid"]
        cloid = self.CLOID
        _, live = self.post("/info", {"type": "orderStatus", "user": OWNER, "oid": cloid})
        self.assertEqual((live["status"], live["order"]["status"], live["order"]["order"]["oid"]), ("order", "open", oid))
        cancel = {"type": "cancelByCloid", "cancels": [{"asset": 0, "cloid": cloid}]}
        self.post("/exchange", l1_body(AGENT_KEY, cancel, nonce + 1))
        _, ended = self.post("/info", {"type": "orderStatus", "user": OWNER, "oid": oid})
        self.assertEqual((ended["order"]["status"], ended["order"]["order"]["cloid"]), ("canceled", cloid))
        for user, ref in ((OWNER, "0x" + "0" * 31 + "9"), ("0x" + "5" * 40, cloid)):
            _, unknown = self.post("/info", {"type": "orderStatus", "user": user, "oid": ref})
            self.assertEqual(unknown, {"status": "unknownOid"})
        self.assertEqual(self.sim.unhandled, [])

    def test_builder_fee_is_approved_by_the_owner_only(self):
        nonce = int(time.time() * 1000)
        _, reply = self.post("/exchange", approve_body(AGENT_KEY, "0.015%", nonce))
        self.assertEqual(reply["status"], "err")
        _, reply = self.post("/exchange", approve_body(OWNER_KEY, "0.015%", nonce + 1))
        self.assertEqual(reply, {"status": "ok", "response": {"type": "default"}})
        _, fee = self.post("/info", {"type": "maxBuilderFee", "user": OWNER, "builder": BUILDER.upper().replace("0X", "0x")})
        self.assertEqual(fee, 15)
        _, reply = self.post("/testnet/exchange", approve_body(OWNER_KEY, "0.015%", nonce + 2, mainnet=True))
        self.assertEqual(reply["status"], "err")


class WebSocketTest(unittest.TestCase):
    """The "/ws" side: channels, ping, signed post actions and their pushes, drop and silence."""

    def setUp(self):
        self.loop = asyncio.new_event_loop()
        self.sim = Sim(seed=3, tick_ms=50, accounts=[OWNER], agents=[(AGENT, OWNER)])
        self.loop.run_until_complete(self.sim.start())
        self.session = self.loop.run_until_complete(self.new_session())
        self.nonce = int(time.time() * 1000)

    async def new_session(self):
        return aiohttp.ClientSession()

    def tearDown(self):
        self.loop.run_until_complete(self.session.close())
        self.loop.run_until_complete(self.sim.stop())
        self.loop.close()

    def go(self, coro):
        return self.loop.run_until_complete(asyncio.wait_for(coro, 10))

    def connect(self, path="/ws"):
        async def go():
            ws = await self.session.ws_connect(self.sim.ws_base() + path)
            greeting = await ws.receive_str()
            self.assertEqual(greeting, "Websocket connection established.")
            return ws
        return self.go(go())

    def until(self, ws, pred):
        async def go():
            while True:
                msg = json.loads(await ws.receive_str())
                if pred(msg):
                    return msg
        return self.go(go())

    def send(self, ws, obj):
        self.go(ws.send_str(json.dumps(obj)))

    def post(self, ws, rid, body):
        self.send(ws, {"method": "post", "id": rid, "request": {"type": "action", "payload": body}})
        return self.until(ws, lambda m: m.get("channel") == "post" and m["data"]["id"] == rid)["data"]["response"]

    def next_nonce(self):
        self.nonce += 1
        return self.nonce

    def test_public_channels_ping_and_refused_subscriptions(self):
        ws = self.connect()
        self.send(ws, {"method": "subscribe", "subscription": {"type": "bbo", "coin": "BTC"}})
        ack = self.until(ws, lambda m: m["channel"] == "subscriptionResponse")
        self.assertEqual(ack["data"], {"method": "subscribe", "subscription": {"type": "bbo", "coin": "BTC"}})
        bbo = self.until(ws, lambda m: m["channel"] == "bbo")["data"]
        self.assertEqual(bbo["coin"], "BTC")
        self.assertLess(Decimal(bbo["bbo"][0]["px"]), Decimal(bbo["bbo"][1]["px"]))
        self.assertEqual(self.sim.connection_record(next(iter(self.sim.conns)))["kind"], "market")
        # A spot pair listed by its index, its book and its candles.
        self.send(ws, {"method": "subscribe", "subscription": {"type": "l2Book", "coin": "@1"}})
        levels = self.until(ws, lambda m: m["channel"] == "l2Book")["data"]["levels"]
        self.assertEqual((len(levels[0]), len(levels[1])), (5, 5))
        self.assertEqual(levels[0][0]["px"], plain(self.sim.books["spot"]["@1"].bid))
        self.send(ws, {"method": "subscribe", "subscription": {"type": "candle", "coin": "PURR/USDC", "interval": "1m"}})
        candle = self.until(ws, lambda m: m["channel"] == "candle")["data"]
        self.assertEqual((candle["s"], candle["i"], candle["T"] - candle["t"]), ("PURR/USDC", "1m", 59999))
        self.send(ws, {"method": "ping"})
        self.until(ws, lambda m: m["channel"] == "pong")
        self.assertEqual(self.sim.unhandled, [])
        for bad in ({"type": "bbo", "coin": "DOGE"}, {"type": "candle", "coin": "BTC", "interval": "5m"},
                    {"type": "orderUpdates"}, {"type": "allDexsThings", "user": OWNER}):
            self.send(ws, {"method": "subscribe", "subscription": bad})
            self.until(ws, lambda m: m["channel"] == "error")
        self.assertEqual(len(self.sim.unhandled), 4)

    def test_post_actions_and_their_pushes(self):
        user = self.connect()
        for channel in ("orderUpdates", "webData2", "userFills"):
            self.send(user, {"method": "subscribe", "subscription": {"type": channel, "user": OWNER.upper().replace("0X", "0x")}})
        snapshot = self.until(user, lambda m: m["channel"] == "userFills")["data"]
        self.assertTrue(snapshot["isSnapshot"])
        web = self.until(user, lambda m: m["channel"] == "webData2")["data"]
        self.assertEqual(web["clearinghouseState"]["marginSummary"]["accountValue"], "10000")
        self.assertIn("balances", web["spotState"])

        trading = self.connect()
        bid = self.sim.books["perp"]["BTC"].bid
        cloid = "0x" + "0" * 31 + "9"
        order = {"type": "order", "orders": [{"a": 0, "b": True, "p": str(bid - 100), "s": "0.001", "r": False,
                                              "t": {"limit": {"tif": "Alo"}}, "c": cloid}], "grouping": "na"}
        reply = self.post(trading, 1, l1_body(AGENT_KEY, order, self.next_nonce()))
        self.assertEqual(reply["type"], "action")
        oid = reply["payload"]["response"]["data"]["statuses"][0]["resting"]["oid"]
        update = self.until(user, lambda m: m["channel"] == "orderUpdates")["data"][0]
        self.assertEqual((update["status"], update["order"]["oid"], update["order"]["cloid"]), ("open", oid, cloid))
        kinds = sorted(c["kind"] for c in map(self.sim.connection_record, self.sim.conns))
        self.assertEqual(kinds, ["trading", "user_stream"])

        # batchModify by cloid moves the price; the order keeps its id.
        modify = {"type": "batchModify", "modifies": [{"oid": cloid, "order": dict(order["orders"][0], p=str(bid - 50))}]}
        reply = self.post(trading, 2, l1_body(AGENT_KEY, modify, self.next_nonce()))
        self.assertEqual(reply["payload"]["response"]["data"]["statuses"], [{"resting": {"oid": oid, "cloid": cloid}}])
        update = self.until(user, lambda m: m["channel"] == "orderUpdates")["data"][0]
        self.assertEqual(update["order"]["limitPx"], str(bid - 50))

        # The market crosses it: a maker fill pushed on userFills and read back by time.
        self.sim.set_market("perp", "BTC", bid - 60, bid - 59)
        fill = self.until(user, lambda m: m["channel"] == "userFills")["data"]
        self.assertFalse(fill["isSnapshot"])
        self.assertEqual([(f["oid"], f["crossed"], f["feeToken"], f["dir"]) for f in fill["fills"]],
                         [(oid, False, "USDC", "Open Long")])
        done = self.until(user, lambda m: m["channel"] == "orderUpdates")["data"][0]
        self.assertEqual(done["status"], "filled")
        _, back = self.rest("/info", {"type": "userFillsByTime", "user": OWNER, "startTime": self.nonce - 60000})
        self.assertEqual([f["tid"] for f in back], [f["tid"] for f in fill["fills"]])

        # A single modify of the filled order is refused; an Ioc that takes nothing is answered by
        # its reply alone, with no order update.
        modify = {"type": "modify", "oid": oid, "order": dict(order["orders"][0], p=str(bid - 70))}
        reply = self.post(trading, 6, l1_body(AGENT_KEY, modify, self.next_nonce()))
        self.assertEqual(reply["payload"], {"status": "err", "response": "Cannot modify canceled or filled order"})
        ioc = {"type": "order", "orders": [dict(order["orders"][0], p=str(bid - 200), c="0x" + "0" * 31 + "a",
                                                t={"limit": {"tif": "Ioc"}})], "grouping": "na"}
        reply = self.post(trading, 7, l1_body(AGENT_KEY, ioc, self.next_nonce()))
        self.assertIn("could not immediately match", reply["payload"]["response"]["data"]["statuses"][0]["error"])
        self.send(user, {"method": "ping"})
        self.assertEqual(self.until(user, lambda m: m["channel"] in ("pong", "orderUpdates"))["channel"], "pong")

        # A cancel of the filled order, a reused nonce and a testnet signature on mainnet.
        cancel = {"type": "cancelByCloid", "cancels": [{"asset": 0, "cloid": cloid}]}
        reply = self.post(trading, 3, l1_body(AGENT_KEY, cancel, self.next_nonce()))
        self.assertIn("never placed", reply["payload"]["response"]["data"]["statuses"][0]["error"])
        self.assertEqual(self.sim.unhandled, [])
        reply = self.post(trading, 4, l1_body(AGENT_KEY, cancel, self.nonce))
        self.assertEqual(reply["payload"], {"status": "err", "response": "Invalid nonce: duplicate nonce"})
        reply = self.post(trading, 5, l1_body(AGENT_KEY, cancel, self.next_nonce(), mainnet=False))
        self.assertEqual(reply["payload"]["status"], "err")
        self.assertEqual([u["where"] for u in self.sim.unhandled], ["ws", "ws"])
        testnet = self.connect("/testnet/ws")
        reply = self.post(testnet, 1, l1_body(AGENT_KEY, cancel, self.next_nonce(), mainnet=False))
        self.assertEqual(reply["payload"]["status"], "ok")
        self.assertEqual(self.post(testnet, 2, {"action": "nonsense"})["payload"]["status"], "err")
        self.send(testnet, {"method": "post", "id": 3, "request": {"type": "bogus"}})
        bad = self.until(testnet, lambda m: m.get("channel") == "post")
        self.assertEqual(bad["data"]["response"]["type"], "error")

    def test_a_late_booked_ioc_is_unanswered_unknown_by_cloid_then_fills_and_is_pushed(self):
        user = self.connect()
        self.send(user, {"method": "subscribe", "subscription": {"type": "orderUpdates", "user": OWNER}})
        self.until(user, lambda m: m["channel"] == "subscriptionResponse")
        trading = self.connect()
        _, switch = self.rest("/_sim/late_bookings", {"count": 1, "after_s": 2})
        self.assertEqual(switch["answer"], "none")
        ask = self.sim.books["perp"]["BTC"].ask
        cloid = "0x" + "0" * 31 + "b"
        ioc = {"type": "order", "orders": [{"a": 0, "b": True, "p": str(ask + 100), "s": "0.001", "r": False,
                                            "t": {"limit": {"tif": "Ioc"}}, "c": cloid}], "grouping": "na"}
        self.send(trading, {"method": "post", "id": 1, "request": {"type": "action",
                                                                   "payload": l1_body(AGENT_KEY, ioc, self.next_nonce())}})
        status = {"type": "orderStatus", "user": OWNER, "oid": cloid}
        self.send(trading, {"method": "post", "id": 2, "request": {"type": "info", "payload": status}})
        # The action gets no answer: the first answer on the socket is the lookup's, which knows nothing yet.
        first = self.until(trading, lambda m: m.get("channel") == "post")["data"]
        self.assertEqual((first["id"], first["response"]["payload"]["data"]), (2, {"status": "unknownOid"}))
        done = self.until(user, lambda m: m["channel"] == "orderUpdates" and m["data"][0]["status"] == "filled")
        self.assertEqual(done["data"][0]["order"]["cloid"], cloid)
        _, found = self.rest("/info", status)
        self.assertEqual(found["order"]["status"], "filled")
        self.assertEqual([e.get("late") for e in self.sim.ws_log if e.get("type") == "action"], [True])
        self.assertEqual(self.sim.unhandled, [])

    def test_an_action_past_its_expiry_is_refused_also_when_taken_up_late(self):
        trading = self.connect()
        ask = self.sim.books["perp"]["BTC"].ask

        def ioc(cloid):
            return {"type": "order", "orders": [{"a": 0, "b": True, "p": str(ask + 100), "s": "0.001", "r": False,
                                                 "t": {"limit": {"tif": "Ioc"}}, "c": cloid}], "grouping": "na"}
        now = int(time.time() * 1000)
        stale = self.post(trading, 1, l1_body(AGENT_KEY, ioc("0x" + "0" * 31 + "c"), self.next_nonce(),
                                              expires_after=now - 1))
        self.assertEqual(stale["payload"], {"status": "err", "response": "Action already expired"})
        fresh = self.post(trading, 2, l1_body(AGENT_KEY, ioc("0x" + "0" * 31 + "d"), self.next_nonce(),
                                              expires_after=now + 10000))
        self.assertIn("filled", fresh["payload"]["response"]["data"]["statuses"][0])
        # Signed without its expiry, the action recovers to no known signer.
        body = l1_body(AGENT_KEY, ioc("0x" + "0" * 31 + "e"), self.next_nonce())
        body["expiresAfter"] = now + 10000
        self.assertEqual(self.post(trading, 3, body)["payload"]["status"], "err")
        self.sim.unhandled.clear()
        # Taken in, unanswered, and taken up by the venue past its expiry: refused then.
        self.rest("/_sim/late_bookings", {"count": 1, "after_s": 2.0})
        late = "0x" + "0" * 31 + "f"
        self.send(trading, {"method": "post", "id": 4, "request": {"type": "action", "payload": l1_body(
            AGENT_KEY, ioc(late), self.next_nonce(), expires_after=int(time.time() * 1000) + 1500)}})
        deadline = time.monotonic() + 10
        while True:
            _, switch = self.rest("/_sim/late_bookings", {})
            if switch["taken"] and switch["taken"][0]["refused"] or time.monotonic() > deadline:
                break
            self.go(asyncio.sleep(0.1))
        self.assertEqual([(b["client_id"], b["booked_ms"], b["refused"]) for b in switch["taken"]],
                         [(late, None, "Reject: Action already expired")])
        self.assertEqual(self.sim.unhandled, [])

    def test_builder_fee_must_be_approved_before_an_order_carries_it(self):
        ws = self.connect()
        bid = self.sim.books["perp"]["BTC"].bid
        order = {"type": "order", "orders": [{"a": 0, "b": True, "p": str(bid - 100), "s": "0.001", "r": False,
                                              "t": {"limit": {"tif": "Alo"}}}], "grouping": "na",
                 "builder": {"b": BUILDER, "f": 15}}
        reply = self.post(ws, 1, l1_body(AGENT_KEY, order, self.next_nonce()))
        self.assertEqual(reply["payload"]["response"]["data"]["statuses"], [{"error": "Builder fee has not been approved."}])
        self.sim.account_switch({"builder_fee": {"builder": BUILDER, "tenths_bps": 15}})
        reply = self.post(ws, 2, l1_body(AGENT_KEY, order, self.next_nonce()))
        self.assertIn("resting", reply["payload"]["response"]["data"]["statuses"][0])

    def test_silence_and_drop(self):
        user = self.connect()
        self.send(user, {"method": "subscribe", "subscription": {"type": "orderUpdates", "user": OWNER}})
        self.until(user, lambda m: m["channel"] == "subscriptionResponse")
        self.sim.silent = {"user_stream"}
        bid = self.sim.books["perp"]["BTC"].bid
        order = {"type": "order", "orders": [{"a": 0, "b": True, "p": str(bid - 100), "s": "0.001", "r": False,
                                              "t": {"limit": {"tif": "Gtc"}}}], "grouping": "na"}
        trading = self.connect()
        self.post(trading, 1, l1_body(AGENT_KEY, order, self.next_nonce()))

        async def quiet():
            with self.assertRaises(asyncio.TimeoutError):
                await asyncio.wait_for(user.receive_str(), 0.5)
        self.go(quiet())
        self.sim.silent = set()
        self.assertEqual(self.go(self.sim.drop("trading")), 1)
        self.assertEqual(self.go(trading.receive()).type, aiohttp.WSMsgType.CLOSE)
        self.assertEqual([c.kind for c in self.sim.conns], ["user_stream"])

    def test_a_late_read_answers_the_account_it_found_and_a_trade_elsewhere_is_pushed(self):
        user = self.connect()
        self.send(user, {"method": "subscribe", "subscription": {"type": "webData2", "user": OWNER}})
        self.until(user, lambda m: m["channel"] == "webData2")
        # webData2 only after an account change from now on.
        _, got = self.rest("/_sim/account", {"web_data_period_s": 600, "web_data_on_change": True,
                                             "late_reads": {"match": ["spotClearinghouseState"], "count": 1,
                                                            "hold_ms": 30000}})
        self.assertEqual(got["late_reads"], {"count": 1, "held": 0, "answered": 0})

        async def read():
            async with self.session.post(self.sim.http_base() + "/info",
                                         data=json.dumps({"type": "spotClearinghouseState", "user": OWNER}),
                                         headers={"Content-Type": "application/json"}) as r:
                return json.loads(await r.text())
        late = self.loop.create_task(read())
        self.go(self.held_read())
        _, traded = self.rest("/_sim/trade", {"market": "spot", "symbol": "@107", "side": "buy", "qty": "1"})
        self.assertEqual(traded["filled"], "1")
        hype = lambda balances: sum(Decimal(b["total"]) for b in balances if b["coin"] == "HYPE")  # noqa: E731
        # (A push from before the switch may come first.)
        self.until(user, lambda m: m["channel"] == "webData2" and hype(m["data"]["spotState"]["balances"]) > 0)
        self.assertFalse(late.done())
        self.rest("/_sim/account", {"late_reads": {"release": True}})
        answer = self.go(late)
        self.assertEqual(hype(answer["balances"]), 0)
        _, got = self.rest("/_sim/account", {})
        self.assertEqual(got["late_reads"], {"count": 0, "held": 0, "answered": 1})
        self.assertEqual(self.sim.unhandled, [])

    async def held_read(self):
        while self.sim.late.held != 1:
            await asyncio.sleep(0.01)

    def rest(self, path, body):
        async def go():
            async with self.session.post(self.sim.http_base() + path, data=json.dumps(body),
                                         headers={"Content-Type": "application/json"}) as r:
                return r.status, json.loads(await r.text())
        return self.go(go())


if __name__ == "__main__":
    unittest.main()
