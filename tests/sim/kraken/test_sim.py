"""Checks of the Kraken simulator itself, so that end-to-end tests can trust it."""

import base64
import hashlib
import hmac
import os
import sys
import unittest
import urllib.parse

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_kraken import Key, Sim, make_keys  # noqa: E402

# The secret of Kraken's published spot signing example.
SECRET = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg=="


class SignatureTest(unittest.TestCase):
    def test_published_spot_example(self):
        key = Key("k", SECRET, "spot")
        self.assertEqual(
            key.api_sign("/0/private/AddOrder", "1616492376594",
                         "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"),
            "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==")

    def test_futures_authent_is_hmac512_of_sha256(self):
        key = Key("k", SECRET, "futures")
        digest = hashlib.sha256(b"a=1" + b"123" + b"/api/v3/sendorder").digest()
        want = base64.b64encode(hmac.new(base64.b64decode(SECRET), digest, hashlib.sha512).digest()).decode()
        self.assertEqual(key.authent("a=1", "123", "/api/v3/sendorder"), want)


class SimCase(unittest.IsolatedAsyncioTestCase):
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

    async def test_public_answers_and_rate_limit(self):
        async with self.http.get(self.base + "/0/public/AssetPairs") as r:
            pairs = (await r.json())["result"]
        self.assertEqual(pairs["XBTUSDT"]["wsname"], "XBT/USDT")
        async with self.http.get(self.base + "/derivatives/api/v3/tickers") as r:
            tickers = (await r.json())["tickers"]
        self.assertEqual({t["symbol"] for t in tickers}, {"PF_XBTUSD", "PF_ETHUSD"})
        async with self.http.get(self.base + "/api/charts/v1/trade/PF_XBTUSD/1m?from=1&to=2") as r:
            self.assertEqual(r.status, 200)
        self.sim.storm(1, 2)
        async with self.http.get(self.base + "/derivatives/api/v3/tickers") as r:
            self.assertEqual(r.status, 429)
            self.assertEqual((await r.json())["error"], "apiLimitExceeded")
        self.assertEqual(self.sim.unhandled, [])


if __name__ == "__main__":
    unittest.main()
