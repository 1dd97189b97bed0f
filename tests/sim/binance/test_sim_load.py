"""Checks of the simulator's load switches and counts (sim_load), so that a case can trust them."""

import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_sim import SimCase, ms  # noqa: E402

LOOKUP = "/fapi/v1/order"
TRADES = "/fapi/v1/userTrades"
BALANCE = "/fapi/v3/balance"


class LoadTest(SimCase):

    async def get(self, path, query, signed_ms=None):
        """A signed GET whose timestamp is `signed_ms` (now by default): status, headers, body."""
        query = f"{query}&timestamp={ms() if signed_ms is None else signed_ms}&recvWindow=60000".lstrip("&")
        return await self.signed("GET", path, query)

    async def load(self, body=None):
        async with self.http.post(f"{self.base}/_sim/load", json=body or {}) as r:
            return await r.json()

    async def test_first_questions_refused_then_the_wait_holds_every_request(self):
        await self.load({"limit_first": {"count": 2, "retry_after": 7, "kinds": ["lookup", "trades"]}})
        # An account read is no question: answered while no wait runs.
        self.assertEqual((await self.get(BALANCE, ""))[0], 200)
        status, headers, body = await self.get(LOOKUP, "symbol=BTCUSDT&origClientOrderId=a1")
        self.assertEqual((status, headers["Retry-After"], body["code"]), (429, "7", -1003))
        # Inside the wait every request is refused, whether a question or not, and none uses up the switch.
        for path, query in ((BALANCE, ""), (TRADES, "symbol=BTCUSDT"), (LOOKUP, "symbol=BTCUSDT&origClientOrderId=a1")):
            status, headers, _ = await self.get(path, query)
            self.assertEqual(status, 429, path)
            self.assertLessEqual(int(headers["Retry-After"]), 7)
        await self.control("rate_limit", {"count": 0})  # ends the wait
        status, _, _ = await self.get(TRADES, "symbol=BTCUSDT")
        self.assertEqual(status, 429, "the second question of the switch")
        await self.control("rate_limit", {"count": 0})
        for path, query in ((TRADES, "symbol=BTCUSDT"), (LOOKUP, "symbol=BTCUSDT&origClientOrderId=a1")):
            self.assertEqual((await self.get(path, query))[0], 400 if path == LOOKUP else 200, path)

        got = await self.load()
        self.assertEqual([(w["kind"], w["ends_ms"] - w["opened_ms"], w["inside"], w["questions_inside"])
                          for w in got["waits"]], [("lookup", 7000, 3, 2), ("trades", 7000, 0, 0)])
        self.assertEqual(got["inside_wait_by_kind"], {"account": 1, "trades": 1, "lookup": 1})
        self.assertEqual(got["lookups_per_order"], {"a1": 3})
        self.assertEqual(got["requests"], {"account": 2, "lookup": 3, "trades": 3})
        self.assertEqual(got["settings"]["limit_first"]["count"], 0)

    async def test_a_request_sent_into_a_wait_is_banned_one_already_on_its_way_is_not(self):
        await self.load({"limit_first": {"count": 1, "retry_after": 5, "kinds": ["lookup"]}, "ban_s": 120})
        status, _, _ = await self.get(LOOKUP, "symbol=BTCUSDT&origClientOrderId=b1")
        self.assertEqual(status, 429)
        # Signed before the refusal was answered, or too soon after it to have heard it: on its way.
        for signed in (ms() - 50, ms() + 400):
            status, headers, _ = await self.get(TRADES, "symbol=BTCUSDT", signed_ms=signed)
            self.assertEqual((status, headers["Retry-After"]), (429, "5"))
        # Signed well after it (as if sent 0.6 s on).
        status, headers, body = await self.get(TRADES, "symbol=BTCUSDT", signed_ms=ms() + 600)
        self.assertEqual((status, headers["Retry-After"], body["code"]), (418, "120", -1003))
        self.assertIn("IP banned until", body["msg"])
        # The ban outlasts the 429's wait.
        status, headers, _ = await self.get(BALANCE, "", signed_ms=ms() + 600)
        self.assertEqual(status, 418)
        self.assertGreater(int(headers["Retry-After"]), 5)

        got = await self.load()
        self.assertEqual(got["inside_wait"], 4)
        self.assertEqual([r["path"] for r in got["sent_into_wait"]], [TRADES, BALANCE])
        self.assertEqual([(w["inside"], w["sent_into"]) for w in got["waits"]], [(4, 2)])
        self.assertEqual(len(got["bans"]), 2)

    async def test_slow_answers_show_how_many_were_in_flight_at_once(self):
        # Answers slow enough that all six are still in flight once the last is sent, on a loaded
        # machine too.
        await self.load({"slow_ms": {"lookup": 2000, "trades": 2000}})

        async def ask(i):
            if i % 2:
                return (await self.get(TRADES, "symbol=BTCUSDT"))[0]
            return (await self.get(LOOKUP, f"symbol=BTCUSDT&origClientOrderId=c{i // 2}"))[0]

        started = asyncio.get_running_loop().time()
        statuses = await asyncio.gather(*(ask(i) for i in range(6)), self.get(BALANCE, ""))
        self.assertGreaterEqual(asyncio.get_running_loop().time() - started, 2.0)
        self.assertEqual(sorted(s if isinstance(s, int) else s[0] for s in statuses), [200] * 4 + [400] * 3)
        got = await self.load()
        self.assertEqual({k: got["most_in_flight"][k] for k in ("lookup", "trades", "questions")},
                         {"lookup": 3, "trades": 3, "questions": 6})
        self.assertEqual(got["in_flight"], {})
        self.assertEqual(got["most_lookups_of_one_order"], 1)
        got = await self.load({"reset": True})
        self.assertEqual((got["most_in_flight"], got["lookups_per_order"]), ({}, {}))

    async def test_gateway_falls_silent_once_the_placements_are_booked_unanswered(self):
        ws = await self.ws_open("/ws-fapi/v1")
        await self.control("account", {"unanswered_placements": -1})
        await self.load({"gateway_quiet_after": 2})
        for i in range(2):
            params = {"symbol": "BTCUSDT", "side": "BUY", "type": "LIMIT", "timeInForce": "GTX", "quantity": "0.010",
                      "price": "59000.0", "newClientOrderId": f"g{i}"}
            await ws.send_str(json.dumps({"id": f"g{i}", "method": "order.place", "params": self.signed_params(params)}))
        for _ in range(100):
            if len((await self.ledger("futures"))["open_orders"]) == 2:
                break
            await asyncio.sleep(0.01)
        self.assertEqual(self.sim.silent, {"trading"})
        # No cancel acts, on the trading API or over REST (whose answer leaves the outcome unknown):
        # both orders stay booked, and the lookup still finds them.
        await ws.send_str(json.dumps({"id": "c", "method": "order.cancel",
                                      "params": self.signed_params({"symbol": "BTCUSDT", "origClientOrderId": "g0"})}))
        status, _, body = await self.signed("DELETE", LOOKUP, f"symbol=BTCUSDT&origClientOrderId=g1&timestamp={ms()}")
        self.assertEqual((status, body["code"]), (503, -1007))
        for coid in ("g0", "g1"):
            status, _, body = await self.signed("GET", LOOKUP, f"symbol=BTCUSDT&origClientOrderId={coid}&timestamp={ms()}")
            self.assertEqual((status, body["status"]), (200, "NEW"))
        self.assertEqual(len((await self.ledger("futures"))["open_orders"]), 2)


if __name__ == "__main__":
    import unittest
    unittest.main()
