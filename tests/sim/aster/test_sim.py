"""Checks of the Aster simulator itself, so that end-to-end tests can trust it: both signing
schemes, REST orders resting and filling on futures and spot, the trade lists and the listen-key
user stream."""

import hashlib
import hmac
import json
import os
import sys
import time
import unittest
import urllib.parse

import aiohttp

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from sim_aster import Sim, evm, message_digest  # noqa: E402
from sim_server import make_keys  # noqa: E402

KEY, SECRET = "k1", "s1"
AGENT_KEY = "0x0123456789012345678901234567890123456789012345678901234567890123"
AGENT = evm.address_of_key(AGENT_KEY)
USER = "0x" + "2" * 40


def hmac_query(params):
    q = urllib.parse.urlencode(dict(params, recvWindow=5000, timestamp=int(time.time() * 1000)))
    return q + "&signature=" + hmac.new(SECRET.encode(), q.encode(), hashlib.sha256).hexdigest()


_nonce = [0]


def wallet_query(params, key=AGENT_KEY, signer=AGENT):
    _nonce[0] = max(_nonce[0] + 1, int(time.time() * 1e6))
    q = urllib.parse.urlencode(dict(params, user=USER, signer=signer, nonce=_nonce[0]))
    r, s, v = evm.sign_digest(key, message_digest(q))
    return q + "&signature=0x" + f"{r:064x}{s:064x}{v:02x}"


class SimCase(unittest.IsolatedAsyncioTestCase):
    async def asyncSetUp(self):
        self.sim = Sim(seed=5, tick_ms=40, minute_ms=200, keys=make_keys([(KEY, SECRET)]), wallets=[(USER, AGENT)])
        self.sim.walking = False
        port = await self.sim.start()
        self.base = f"http://127.0.0.1:{port}"
        self.ws = f"ws://127.0.0.1:{port}"
        self.http = aiohttp.ClientSession()

    async def asyncTearDown(self):
        await self.http.close()
        await self.sim.stop()

    async def call(self, method, path, query, api_key=KEY):
        async with self.http.request(method, f"{self.base}{path}?{query}", headers={"X-MBX-APIKEY": api_key}) as r:
            return r.status, await r.json()

    async def test_both_signing_schemes_pass_and_bad_signatures_are_listed(self):
        self.assertEqual((await self.call("GET", "/fapi/v2/balance", hmac_query({})))[0], 200)
        self.assertEqual((await self.call("GET", "/fapi/v3/balance", wallet_query({})))[0], 200)
        self.assertEqual(self.sim.unhandled, [])
        bad_hmac = hmac_query({})[:-4] + "0000"
        self.assertEqual(await self.call("GET", "/fapi/v2/balance", bad_hmac),
                         (400, {"code": -1022, "msg": "Signature for this request is not valid."}))
        # Another key signing for the agent address recovers to someone else.
        forged = wallet_query({}, key="0x" + "5" * 64)
        self.assertEqual((await self.call("GET", "/fapi/v3/balance", forged))[1]["code"], -1022)
        # A nonce is good once.
        q = wallet_query({})
        self.assertEqual((await self.call("GET", "/api/v3/account", q))[0], 200)
        self.assertEqual((await self.call("GET", "/api/v3/account", q))[1]["code"], -1022)
        self.assertEqual(len(self.sim.unhandled), 3)

    async def test_futures_order_rests_fills_once_and_is_in_the_trade_list(self):
        params = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "quantity": "0.01", "price": "59000",
                  "timeInForce": "GTX", "newClientOrderId": "c1", "newOrderRespType": "RESULT"}
        status, placed = await self.call("POST", "/fapi/v1/order", hmac_query(params))
        self.assertEqual((status, placed["status"], placed["timeInForce"]), (200, "NEW", "GTX"), placed)
        _, listed = await self.call("GET", "/fapi/v3/openOrders", wallet_query({}))
        self.assertEqual([o["clientOrderId"] for o in listed], ["c1"])
        self.sim.set_market("futures", "BTCUSDT", "58000", "58000.1")
        since = int(time.time() * 1000) - 60000
        _, trades = await self.call("GET", "/fapi/v1/userTrades",
                                    hmac_query({"symbol": "BTCUSDT", "startTime": since, "limit": 1000}))
        self.assertEqual([(t["orderId"], t["qty"], t["maker"], t["side"]) for t in trades],
                         [(placed["orderId"], "0.010", True, "BUY")])
        _, gone = await self.call("DELETE", "/fapi/v1/order", hmac_query({"symbol": "BTCUSDT",
                                                                          "origClientOrderId": "c1"}))
        self.assertEqual(gone["code"], -2011)
        # Asked by its client id on each road, the filled order is still known; an unknown id is -2013.
        for path, query in (("/fapi/v1/order", hmac_query), ("/fapi/v3/order", wallet_query)):
            status, got = await self.call("GET", path, query({"symbol": "BTCUSDT", "origClientOrderId": "c1"}))
            self.assertEqual((status, got["status"], got["executedQty"]), (200, "FILLED", "0.010"), got)
            status, got = await self.call("GET", path, query({"symbol": "BTCUSDT", "origClientOrderId": "none"}))
            self.assertEqual((status, got["code"]), (400, -2013))

    async def test_spot_takes_gtx_as_post_only_and_lists_trades_with_side_and_maker(self):
        params = {"symbol": "ETHBTC", "side": "SELL", "type": "LIMIT", "quantity": "1", "price": "0.06",
                  "timeInForce": "GTX", "newClientOrderId": "s1"}
        status, placed = await self.call("POST", "/api/v3/order", wallet_query(params))
        self.assertEqual(status, 200, placed)
        self.sim.set_market("spot", "ETHBTC", "0.06", "0.06001")
        _, trades = await self.call("GET", "/api/v3/userTrades", wallet_query({"symbol": "ETHBTC", "limit": 1000}))
        self.assertEqual([(t["side"], t["maker"], t["buyer"]) for t in trades], [("SELL", True, False)])
        status, got = await self.call("GET", "/api/v3/order", wallet_query({"symbol": "ETHBTC", "origClientOrderId": "s1"}))
        self.assertEqual((status, got["status"], got["clientOrderId"]), (200, "FILLED", "s1"), got)

    async def test_the_listen_key_stream_carries_the_order_events(self):
        _, key = await self.call("POST", "/fapi/v1/listenKey", "")
        async with self.http.ws_connect(f"{self.ws}/futures/ws/{key['listenKey']}") as ws:
            params = {"symbol": "BTCUSDT", "side": "SELL", "type": "LIMIT", "quantity": "0.01", "price": "61000",
                      "timeInForce": "GTC", "newClientOrderId": "u1"}
            await self.call("POST", "/fapi/v1/order", hmac_query(params))
            while True:
                msg = json.loads((await ws.receive(timeout=30)).data)
                if msg.get("e") == "ORDER_TRADE_UPDATE":
                    break
            self.assertEqual((msg["o"]["c"], msg["o"]["X"]), ("u1", "NEW"))
        # Spot and futures keys are apart: a spot key does not open the futures stream.
        _, spot_key = await self.call("POST", "/api/v3/listenKey", wallet_query({}))
        self.assertNotIn(spot_key["listenKey"], self.sim.listen_keys)


if __name__ == "__main__":
    unittest.main()
