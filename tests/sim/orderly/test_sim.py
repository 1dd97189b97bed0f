"""Checks of the Orderly simulator itself, so that end-to-end tests can trust it."""

import asyncio
import base64
import json
import os
import sys
import time
import unittest
from decimal import Decimal

import aiohttp
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_orderly import Key, account_id, b58decode, b58encode, seed_secret  # noqa: E402
from sim_orderly import ADD_KEY_TYPE, OFFCHAIN_CONTRACT, REGISTRATION_TYPE, Sim, evm  # noqa: E402

BROKER = "woofi_pro"
ACCOUNT = account_id("0x7E5F4552091A69125d5DfCb7b8C2659029395f5f", BROKER)
SECRET = seed_secret("test_sim")
KEY = Key(ACCOUNT, SECRET, BROKER)
BTC = "PERP_BTC_USDC"


def signed_headers(method, target, body="", key=KEY, ts=None, account=ACCOUNT):
    """The four documented headers over timestamp + METHOD + path with query + body."""
    ts = str(int(time.time() * 1000)) if ts is None else ts
    seed = b58decode(key.secret)
    sig = Ed25519PrivateKey.from_private_bytes(seed).sign((ts + method + target + body).encode())
    h = {"orderly-account-id": account, "orderly-key": KEY.key_text, "orderly-timestamp": ts,
         "orderly-signature": base64.urlsafe_b64encode(sig).decode()}
    h["Content-Type"] = "application/json" if method in ("POST", "PUT") else "application/x-www-form-urlencoded"
    return h


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=3, tick_ms=40, keys=[KEY], server_ping_s=0.2)
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.ws = f"ws://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.http.close()
        await self.sim.stop()

    async def call(self, method, target, body=None, **kw):
        text = json.dumps(body, separators=(",", ":")) if body is not None else ""
        h = kw.pop("headers", None) or signed_headers(method, target, text, **kw)
        async with self.http.request(method, self.base + target, data=text or None, headers=h) as r:
            return r.status, await r.json()

    async def unhandled(self):
        async with self.http.get(self.base + "/_sim/unhandled") as r:
            return await r.json()

    def price(self, frac, symbol=BTC):
        inst = self.sim.engine.instruments[symbol]
        return float((self.sim.books["futures"][symbol].bid * Decimal(str(frac))).quantize(inst.tick))

    async def place(self, cid, side="BUY", frac=0.99, qty=0.001, order_type="POST_ONLY", symbol=BTC):
        return await self.call("POST", "/v1/order", {"symbol": symbol, "client_order_id": cid, "order_type": order_type,
                                                     "order_price": self.price(frac, symbol), "order_quantity": qty,
                                                     "side": side})

    async def next_frame(self, ws, want, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            msg = await ws.receive(timeout=deadline - time.monotonic())
            if msg.type != aiohttp.WSMsgType.TEXT:
                return None
            frame = json.loads(msg.data)
            if frame.get("event") == "ping":
                await ws.send_json({"event": "pong"})
                continue
            if want(frame):
                return frame
        self.fail("no such frame")

    async def private_ws(self, refuse_first=False):
        ws = await self.http.ws_connect(f"{self.ws}/v2/ws/private/stream/{ACCOUNT}")
        ts = int(time.time() * 1000)
        await ws.send_json({"id": "a1", "event": "auth",
                            "params": {"orderly_key": KEY.key_text, "sign": KEY.sign(str(ts)), "timestamp": ts}})
        got = await self.next_frame(ws, lambda f: f.get("event") == "auth")
        if not refuse_first:
            self.assertTrue(got["success"], got)
        return ws, got


class RestCase(SimCase):
    def test_base58_and_key_text(self):
        self.assertEqual(b58decode(b58encode(b"\x00\x01\xff" * 11)), b"\x00\x01\xff" * 11)
        self.assertTrue(KEY.key_text.startswith("ed25519:"))
        self.assertEqual(len(b58decode(KEY.key_text[len("ed25519:"):])), 32)
        self.assertTrue(ACCOUNT.startswith("0x") and len(ACCOUNT) == 66)

    async def test_documented_message_form_place_page_and_cancel_by_client_id(self):
        for cid in ("c1", "c2", "c3"):
            status, env = await self.place(cid)
            self.assertEqual((status, env["success"]), (200, True), env)
            self.assertEqual(env["data"]["client_order_id"], cid)
        pages = []
        for page in (1, 2):
            status, env = await self.call("GET", f"/v1/orders?status=INCOMPLETE&page={page}&size=2")
            self.assertEqual(env["data"]["meta"]["total"], 3)
            pages.append([o["client_order_id"] for o in env["data"]["rows"]])
        self.assertEqual(sorted(pages[0] + pages[1]), ["c1", "c2", "c3"])
        self.assertEqual([len(p) for p in pages], [2, 1])
        status, env = await self.call("DELETE", f"/v1/client/order?client_order_id=c2&symbol={BTC}")
        self.assertEqual((status, env["data"]), (200, {"status": "CANCEL_SENT"}))
        status, env = await self.call("DELETE", f"/v1/client/order?client_order_id=c2&symbol={BTC}")
        self.assertEqual((status, env["success"], env["code"]), (400, False, -1006))
        self.assertEqual(await self.unhandled(), [])

    async def test_refusals(self):
        stale = str(int(time.time() * 1000) - 600000)
        other = Key(ACCOUNT, seed_secret("someone else"), BROKER)
        cases = [
            ("bad signature", dict(key=other), 401, -1001, True),
            ("stale timestamp", dict(ts=stale), 401, -1002, True),
            ("unknown account", dict(account="0x" + "ab" * 32), 401, -1002, True),
        ]
        for name, kw, status, code, noted in cases:
            with self.subTest(name):
                got = await self.call("GET", "/v1/client/holding", **kw)
                self.assertEqual((got[0], got[1]["code"]), (status, code), got)
        self.assertEqual(len(await self.unhandled()), 3)
        orders = [
            ("off tick", {"order_price": 59000.05}, 400, -1103),
            ("notional below minimum", {"order_quantity": 0.0001}, 400, -1102),
            ("step", {"order_quantity": 0.000015}, 400, -1104),
            ("far from mark", {"order_price": 40000.0, "side": "SELL"}, 400, -1105),
        ]
        for name, change, status, code in orders:
            with self.subTest(name):
                body = {"symbol": BTC, "client_order_id": "r1", "order_type": "LIMIT", "order_price": self.price(0.99),
                        "order_quantity": 0.001, "side": "BUY"}
                body.update(change)
                got = await self.call("POST", "/v1/order", body)
                self.assertEqual((got[0], got[1]["code"]), (status, code), got)
        await self.place("dup")
        got = await self.place("dup")
        self.assertEqual((got[0], got[1]["code"]), (409, -1007))
        got = await self.call("POST", "/v1/order", {"symbol": BTC, "order_type": "LIMIT", "side": "BUY",
                                                    "order_price": self.price(0.99), "order_quantity": 0.001, "x": 1})
        self.assertEqual(got[1]["code"], -1004)

    async def test_a_storm_answers_429_with_the_documented_code(self):
        self.sim.storm(1, 3)
        got = await self.call("GET", "/v1/client/holding")
        self.assertEqual((got[0], got[1]), (429, {"success": False, "code": -1003, "message": "Rate limit exceed."}))
        self.sim.storm(0, 0)
        got = await self.call("GET", "/v1/client/holding")
        self.assertEqual(got[1]["data"]["holding"][0]["token"], "USDC")

    async def test_public_reads_and_klines(self):
        async with self.http.get(self.base + "/v1/public/info") as r:
            rows = (await r.json())["data"]["rows"]
        self.assertIn("PERP_ETH_USDC", [x["symbol"] for x in rows])
        status, env = await self.call("GET", f"/v1/kline?symbol={BTC}&type=1m&limit=11")
        self.assertEqual(len(env["data"]["rows"]), 11)
        starts = [x["start_timestamp"] for x in env["data"]["rows"]]
        self.assertEqual(starts, sorted(starts, reverse=True))
        status, env = await self.call("GET", f"/v1/orderbook/{BTC}?max_level=1")
        self.assertLess(env["data"]["bids"][0]["price"], env["data"]["asks"][0]["price"])


class OnboardingCase(SimCase):
    WALLET_KEY = "0x" + "11" * 32

    def signed(self, type_text, words, chain_id=421614):
        domain = evm.domain_separator("Orderly", "1", chain_id, OFFCHAIN_CONTRACT)
        r, s, v = evm.sign_digest(self.WALLET_KEY, evm.typed_digest(domain, evm.struct_hash(type_text, *words)))
        return "0x" + r.to_bytes(32, "big").hex() + s.to_bytes(32, "big").hex() + bytes([v]).hex()

    async def test_register_delegate_and_use_the_new_key(self):
        wallet = evm.address_of_key(self.WALLET_KEY)
        async with self.http.get(self.base + "/v1/registration_nonce") as r:
            nonce = (await r.json())["data"]["registration_nonce"]
        ts = int(time.time() * 1000)
        u = lambda n: int(n).to_bytes(32, "big")  # noqa: E731
        words = (evm.string_word(BROKER), u(421614), u(ts), u(nonce))
        body = {"message": {"brokerId": BROKER, "chainId": 421614, "timestamp": ts, "registrationNonce": nonce},
                "signature": self.signed(REGISTRATION_TYPE, words), "userAddress": wallet}
        async with self.http.post(self.base + "/v1/register_account", json=body) as r:
            env = await r.json()
        self.assertEqual(env["data"]["account_id"], account_id(wallet, BROKER))
        async with self.http.post(self.base + "/v1/register_account", json=body) as r:
            self.assertEqual((await r.json())["code"], -1005)  # a nonce is used once
        fresh = Key(env["data"]["account_id"], seed_secret("delegated"), BROKER)
        exp = ts + 364 * 86400000
        words = (evm.string_word(BROKER), u(421614), evm.string_word(fresh.key_text), evm.string_word("read,trading"),
                 u(ts), u(exp))
        msg = {"brokerId": BROKER, "chainId": 421614, "orderlyKey": fresh.key_text, "scope": "read,trading",
               "timestamp": ts, "expiration": exp}
        bad = dict(msg, scope="read")
        for m, code in ((bad, -1001), (msg, None)):
            async with self.http.post(self.base + "/v1/orderly_key", json={
                    "message": m, "signature": self.signed(ADD_KEY_TYPE, words), "userAddress": wallet}) as r:
                env = await r.json()
            if code is None:
                self.assertEqual(env["data"]["orderly_key"], fresh.key_text, env)
            else:
                self.assertEqual(env["code"], code, env)
        ts_text = str(int(time.time() * 1000))
        h = {"orderly-account-id": fresh.account_id, "orderly-key": fresh.key_text, "orderly-timestamp": ts_text,
             "orderly-signature": fresh.sign(ts_text + "GET/v1/client/holding")}
        got = await self.call("GET", "/v1/client/holding", headers=h)
        self.assertEqual(got[0], 200, got)
        self.assertEqual([u["why"] for u in await self.unhandled()], ["does not recover to userAddress"])


class StreamCase(SimCase):
    async def test_a_resting_order_fills_and_the_private_stream_and_trades_tell_it(self):
        ws, _ = await self.private_ws()
        for topic in ("executionreport", "position", "balance"):
            await ws.send_json({"id": topic, "event": "subscribe", "topic": topic})
            got = await self.next_frame(ws, lambda f: f.get("id") == topic)
            self.assertTrue(got["success"], got)
        status, env = await self.place("m1", frac=0.999, qty=0.002)
        new = await self.next_frame(ws, lambda f: f.get("topic") == "executionreport")
        self.assertEqual((new["data"]["status"], new["data"]["clientOrderId"]), ("NEW", "m1"))
        price = Decimal(str(new["data"]["price"]))
        async with self.http.post(self.base + "/_sim/market", json={"market": "futures", "symbol": BTC,
                                                                    "bid": str(price - 1), "ask": str(price - Decimal("0.9"))}):
            pass
        fill = await self.next_frame(ws, lambda f: f.get("topic") == "executionreport")
        d = fill["data"]
        self.assertEqual((d["status"], d["maker"], d["executedQuantity"]), ("FILLED", True, 0.002))
        self.assertAlmostEqual(d["fee"], 0.002 * float(price) * 0.0002, places=6)
        pos = await self.next_frame(ws, lambda f: f.get("topic") == "position")
        self.assertEqual(pos["data"]["positions"][0]["positionQty"], 0.002)
        status, env = await self.call("GET", f"/v1/trades?symbol={BTC}&start_t=0&end_t={int(time.time() * 1000) + 1000}")
        self.assertEqual([(r["order_id"], r["is_maker"], r["id"]) for r in env["data"]["rows"]],
                         [(d["orderId"], 1, d["tradeId"])])
        await ws.close()
        self.assertEqual(await self.unhandled(), [])

    async def test_a_crossing_post_only_is_accepted_then_cancelled(self):
        ws, _ = await self.private_ws()
        await ws.send_json({"id": "e", "event": "subscribe", "topic": f"executionreport@{BROKER}"})
        await self.next_frame(ws, lambda f: f.get("id") == "e")
        status, env = await self.place("x1", frac=1.01)
        self.assertEqual(status, 200, env)
        got = await self.next_frame(ws, lambda f: f.get("data", {}).get("status") == "CANCELLED")
        self.assertEqual((got["topic"], got["data"]["executedQuantity"]), (f"executionreport@{BROKER}", 0))
        self.assertEqual(self.sim.engine.fills, [])
        await ws.close()

    async def test_public_stream_pings_silence_and_drop(self):
        ws = await self.http.ws_connect(f"{self.ws}/ws/stream/{ACCOUNT}")
        await ws.send_json({"event": "ping"})
        self.assertEqual((await self.next_frame(ws, lambda f: "event" in f))["event"], "pong")
        await ws.send_json({"id": "b", "event": "subscribe", "topic": f"{BTC}@bbo"})
        self.assertTrue((await self.next_frame(ws, lambda f: f.get("id") == "b"))["success"])
        bbo = await self.next_frame(ws, lambda f: f.get("topic") == f"{BTC}@bbo")
        self.assertLess(bbo["data"]["bid"], bbo["data"]["ask"])
        await ws.send_json({"id": "n", "event": "subscribe", "topic": "PERP_NOPE_USDC@bbo"})
        self.assertEqual((await self.next_frame(ws, lambda f: f.get("id") == "n"))["errorMsg"],
                         "invalid symbol PERP_NOPE_USDC")
        self.sim.silent.add("market")
        with self.assertRaises(asyncio.TimeoutError):
            while True:
                msg = await ws.receive(timeout=0.6)
                if msg.type == aiohttp.WSMsgType.TEXT and json.loads(msg.data).get("topic"):
                    # a frame queued before the silence may still arrive once
                    continue
        self.sim.silent.discard("market")
        self.assertEqual(await self.sim.drop("market"), 1)
        msg = await ws.receive(timeout=30)
        while msg.type == aiohttp.WSMsgType.TEXT:
            msg = await ws.receive(timeout=30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING))
        unhandled = await self.unhandled()
        self.assertEqual([u["why"] for u in unhandled], ["unknown symbol"])

    async def test_a_refused_login_is_answered_then_closed(self):
        self.sim.login_refusals = 1
        ws, got = await self.private_ws(refuse_first=True)
        self.assertEqual((got["success"], got["errorMsg"]), (False, "auth failed"))
        msg = await ws.receive(timeout=30)
        # The venue's own ping may come before the close.
        while msg.type == aiohttp.WSMsgType.TEXT and json.loads(msg.data).get("event") == "ping":
            msg = await ws.receive(timeout=30)
        self.assertIn(msg.type, (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.CLOSING))
        ws2, got = await self.private_ws()
        self.assertTrue(got["success"])
        await ws2.close()
        self.assertEqual(await self.unhandled(), [])


if __name__ == "__main__":
    unittest.main()
