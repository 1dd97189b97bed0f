"""Checks of the shared simulator core: matching, refusals, accounts, fees and fault switches."""

import asyncio
import os
import random
import sys
import time
import unittest
from decimal import Decimal as D

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Book, Instrument  # noqa: E402
from simcore.server import Conn, Venue, signed_time_ms  # noqa: E402
from e2e_common import backoff_times_ms, sent_inside_known_wait  # noqa: E402


class Recorder:
    def __init__(self):
        self.events = []

    def order_event(self, eng, order, event, fill=None):
        self.events.append((event, order.client_id, str(fill.qty) if fill else None))

    def account_event(self, eng, symbols, assets):
        self.events.append(("ACCOUNT", tuple(symbols), tuple(sorted(set(assets)))))


def market(kind):
    if kind == DERIVATIVE:
        inst = Instrument("linear", DERIVATIVE, "BTCUSDT", "BTC", "USDT", "0.10", "0.001", "0.001", "5", "60000")
    else:
        inst = Instrument("spot", SPOT, "ETHBTC", "ETH", "BTC", "0.00001", "0.0001", "0.0001", "0.0001", "0.05")
    book = Book(inst, random.Random(1))
    rec = Recorder()
    eng = E.Engine(inst.market, [inst], {inst.symbol: book}, "0.0002", "0.0005", listener=rec,
                   derivative=kind == DERIVATIVE, balances={"ETH": "2", "BTC": "1"})
    return inst, book, eng, rec


class EngineTest(unittest.TestCase):
    def test_refusals(self):
        inst, book, eng, _ = market(DERIVATIVE)
        book.set_quote("60000.0", "60000.1")
        eng.place(inst, E.BUY, E.GTC, D("59000.0"), D("0.010"), "taken")
        cases = [
            ("price off the tick", dict(price=D("59000.05")), E.PRICE_OFF_TICK),
            ("price zero", dict(price=D("0")), E.PRICE_NOT_POSITIVE),
            ("size off the lot", dict(qty=D("0.0105")), E.QTY_OFF_STEP),
            ("size zero", dict(qty=D("0")), E.QTY_NOT_POSITIVE),
            ("notional too small", dict(qty=D("0.001"), price=D("1000.0")), E.NOTIONAL_BELOW_MIN),
            ("post-only crossing", dict(tif=E.POST_ONLY, price=D("60000.1")), E.POST_ONLY_CROSS),
            ("reduce-only without position", dict(reduce_only=True), E.REDUCE_ONLY),
            ("client id of an open order", dict(client_id="taken"), E.DUPLICATE_CLIENT_ID),
        ]
        for name, change, reason in cases:
            with self.subTest(name):
                p = dict(side=E.BUY, tif=E.GTC, price=D("59000.0"), qty=D("0.010"), client_id="c")
                p.update(change)
                with self.assertRaises(E.Reject) as got:
                    eng.place(inst, p["side"], p["tif"], p["price"], p["qty"], p["client_id"],
                              p.get("reduce_only", False))
                self.assertEqual(got.exception.reason, reason)
        self.assertEqual(len(eng.orders), 1)

    def test_maker_fill_at_own_price_taker_at_touch_and_ioc_fok_expire(self):
        inst, book, eng, rec = market(DERIVATIVE)
        book.set_quote("60000.0", "60000.1")
        maker = eng.place(inst, E.BUY, E.POST_ONLY, D("59990.0"), D("0.010"), "m")
        ioc = eng.place(inst, E.BUY, E.IOC, D("59990.0"), D("0.010"), "i")
        fok = eng.place(inst, E.SELL, E.FOK, D("60000.1"), D("0.010"), "f")
        self.assertEqual((maker.status, ioc.status, fok.status), ("NEW", "EXPIRED", "EXPIRED"))
        book.set_quote("59980.0", "59980.1")  # the market trades through the resting bid
        eng.match(inst.symbol)
        self.assertEqual((maker.status, maker.avg()), ("FILLED", D("59990.0")))
        taker = eng.place(inst, E.SELL, E.IOC, D("59000.0"), D("0.004"), "t")
        self.assertEqual((taker.status, taker.avg()), ("FILLED", D("59980.0")))
        fills = eng.ledger()["fills"]
        self.assertEqual([(f["maker"], f["fee"]) for f in fills],
                         [(True, "0.11998000"), (False, "0.11996000")])  # 0.02 % / 0.05 % in USDT
        self.assertEqual(eng.ledger()["positions"], {"BTCUSDT": "0.006"})
        self.assertEqual(fills[1]["realized_pnl"], str(D("0.004") * D("-10.0")))
        self.assertIn(("TRADE", "m", "0.010"), rec.events)

    def test_spot_locks_funds_and_pays_fees_in_the_asset_received(self):
        inst, book, eng, _ = market(SPOT)
        book.set_quote("0.05000", "0.05001")
        with self.assertRaises(E.Reject) as got:
            eng.place(inst, E.SELL, E.GTC, D("0.06000"), D("3.0000"), "too-much")
        self.assertEqual(got.exception.reason, E.INSUFFICIENT_BALANCE)
        rest = eng.place(inst, E.SELL, E.GTC, D("0.06000"), D("1.5000"), "s")
        self.assertEqual(eng.ledger()["balances"]["ETH"], {"free": "0.50000000", "locked": "1.50000000"})
        eng.cancel(rest)
        self.assertEqual(eng.ledger()["balances"]["ETH"], {"free": "2.00000000", "locked": "0.00000000"})
        with self.assertRaises(E.Reject):
            eng.cancel(rest)  # a closed order is not found
        eng.place(inst, E.BUY, E.IOC, D("0.05010"), D("1.0000"), "b")
        led = eng.ledger()
        self.assertEqual(led["fees"], {"ETH": "0.00050000"})  # a buy pays in the base asset
        self.assertEqual(led["balances"]["ETH"]["free"], "2.99950000")
        self.assertEqual(led["balances"]["BTC"], {"free": "0.94999000", "locked": "0.00000000"})

    def test_a_balance_moved_elsewhere_keeps_what_orders_lock_and_is_heard_by_no_listener(self):
        inst, book, eng, rec = market(SPOT)
        book.set_quote("0.05000", "0.05001")
        eng.place(inst, E.SELL, E.GTC, D("0.06000"), D("0.5000"), "s")
        heard = len(rec.events)
        eng.hold_balance("ETH", "3.25")
        self.assertEqual(eng.ledger()["balances"]["ETH"], {"free": "2.75000000", "locked": "0.50000000"})
        eng.hold_balance("BTC", 0)
        self.assertNotIn("BTC", eng.ledger()["balances"])
        self.assertEqual(len(rec.events), heard)

    def test_partial_fills_and_amend(self):
        inst, book, eng, _ = market(DERIVATIVE)
        eng.partial_fills = True
        book.set_quote("60000.0", "60000.1")
        o = eng.place(inst, E.BUY, E.POST_ONLY, D("59900.0"), D("0.004"), "p")
        with self.assertRaises(E.Reject) as got:
            eng.amend(o, D("60000.1"), D("0.004"))
        self.assertEqual(got.exception.reason, E.POST_ONLY_CROSS)
        eng.amend(o, D("59950.0"), D("0.004"))
        book.set_quote("59940.0", "59940.1")
        fills = []
        while o.open:
            eng.match(inst.symbol)
            fills.append(str(eng.fills[-1].qty))
        self.assertEqual(fills, ["0.002", "0.001", "0.001"])
        self.assertEqual((o.amended, o.avg()), (1, D("59950.0")))


    def test_a_taker_fills_in_pieces_and_a_negative_rate_is_a_rebate(self):
        inst, book, eng, _ = market(DERIVATIVE)
        eng.taker_piece = D("0.003")
        eng.maker_fee = D("-0.0001")
        book.set_quote("60000.0", "60000.1")
        o = eng.place(inst, E.BUY, E.IOC, D("60000.1"), D("0.007"), "t")
        self.assertEqual([str(f.qty) for f in eng.fills], ["0.003", "0.003", "0.001"])
        self.assertEqual((o.status, o.filled), ("FILLED", D("0.007")))
        m = eng.place(inst, E.SELL, E.POST_ONLY, D("60000.5"), D("0.001"), "m")
        book.set_quote("60000.6", "60000.7")
        eng.match(inst.symbol)
        self.assertFalse(m.open)
        self.assertEqual(eng.fills[-1].fee, D("-0.00600005"))


class FaultTest(unittest.TestCase):
    def test_storm_marks_requests_inside_the_wait_and_login_refusals_count_down(self):
        v = Venue()
        self.assertEqual(v.rate_limited(), (None, False))
        v.storm(1, 3)
        self.assertEqual(v.rate_limited(), (3, False))
        self.assertEqual(v.rate_limited()[1], True)  # inside the wait
        v.storm(0, 1)
        self.assertEqual(v.rate_limited(), (None, False))
        v.login_refusals = 2
        self.assertEqual([v.login_refused() for _ in range(3)], [True, True, False])

    def test_a_storm_on_one_path_refuses_only_that_path_but_its_wait_holds_every_request(self):
        v = Venue()
        v.storm(1, 2, path="/fapi/v1/userTrades")
        self.assertEqual(v.rate_limited("/fapi/v1/order"), (None, False))
        self.assertEqual(v.rate_limited("/fapi/v1/userTrades"), (2, False))
        self.assertEqual(v.rate_limited("/fapi/v1/order"), (2, True))
        v.storm(0, 1)
        self.assertEqual(v.rate_limited("/fapi/v1/userTrades"), (None, False))

    def test_the_time_a_request_was_signed_is_read_where_each_venue_puts_it(self):
        now = 1797516347502
        rows = [
            ("query timestamp", {}, {"symbol": "BTCUSDT", "timestamp": str(now)}, "", now),
            ("form body timestamp", {}, {}, f"symbol=BTCUSDT&side=BUY&timestamp={now}&signature=ab", now),
            ("header in ms", {"ACCESS-TIMESTAMP": str(now - 5)}, {}, '{"symbol":"ETHBTC"}', now - 5),
            ("ISO header", {"OK-ACCESS-TIMESTAMP": "2026-12-17T14:05:47.502Z"}, {}, "", now),
            ("header in seconds", {"Timestamp": str(now // 1000)}, {}, "", now // 1000 * 1000),
            ("Authorization ts", {"Authorization": f"deri-hmac-sha256 id=k,ts={now},sig=ff,nonce=x"}, {}, "", now),
            ("JSON body nonce", {}, {}, f'{{"action":{{"type":"order"}},"nonce":{now}}}', now),
            ("nonce in microseconds", {}, {"nonce": str(now * 1000 + 7)}, "", now),
            ("unsigned read", {}, {"symbol": "BTCUSDT"}, "", None),
            ("a counter, not a time", {}, {"nonce": "42"}, "", None),
        ]
        for name, headers, query, body, expected in rows:
            with self.subTest(name):
                self.assertEqual(signed_time_ms(headers, query, body, now), expected)

    def test_only_requests_sent_after_the_refusal_count_as_sent_into_its_wait(self):
        t = 1797516347000
        refusal = {"time_ms": t, "status": 429, "early": False, "limited": True}

        def inside(arrived, signed=None, path="/fapi/v3/account"):
            return {"time_ms": arrived, "path": path, "status": 429, "early": True, "limited": True,
                    "wait_opened_ms": t, "signed_ms": signed}

        in_flight = [
            inside(t + 700, signed=t - 73),                 # signed before the refusal, slow on its way
            inside(t + 40, signed=t - 73, path="/fapi/v3/positionRisk"),
            inside(t + 300, path="/fapi/v1/ticker/bookTicker"),  # unsigned, within its way's allowance
            {"time_ms": t + 2100, "path": "/fapi/v3/account", "status": 200, "early": False,
             "signed_ms": t + 2099},                        # after the wait
        ]
        self.assertEqual(sent_inside_known_wait([refusal] + in_flight), [])
        # A tree that sends into the wait is still caught, signed or not.
        sent_into = [inside(t + 200, signed=t + 199), inside(t + 2, signed=t + 1),
                     inside(t + 900, path="/fapi/v1/ticker/bookTicker")]
        self.assertEqual(sent_inside_known_wait([refusal] + in_flight + sent_into), sent_into)

        # The daemon had the refusal only when its log says it began to back off: a request it
        # signed between the venue's answer and then was still on its way.
        log = ("2026-12-17T14:05:47.000100Z  INFO executor::daemon: listening\n"
               "2026-12-17T14:05:47.003400Z  WARN corvanite::api::host_backoff: venue host backing off "
               "host=http://127.0.0.1:40953 backoff_ms=5000\n")
        [had] = backoff_times_ms(log)
        self.assertAlmostEqual(had, t + 3.4, places=3)
        crossing = inside(t + 4, signed=t + 2, path="/fapi/v3/positionRisk")
        after = inside(t + 6, signed=t + 5)
        self.assertEqual(sent_inside_known_wait([refusal, crossing, after], daemon_log=log), [after])
        self.assertEqual(sent_inside_known_wait([refusal] + in_flight + sent_into, daemon_log=log),
                         [sent_into[0], sent_into[2]])

    def test_history_is_deterministic_and_closed(self):
        inst, book, _, _ = market(DERIVATIVE)
        a = book.history(7, 0, 10 ** 14, 5)
        b = book.history(7, 0, 10 ** 14, 5, newest_first=True)
        self.assertEqual(len(a), 5)
        self.assertEqual(b[0]["t"] - b[1]["t"], 60000)
        # A later request reads the same closed candle.
        time.sleep(0.005)
        self.assertEqual(book.history(7, b[0]["t"], b[0]["t"], 1), [b[0]])


class LateBookingTest(unittest.IsolatedAsyncioTestCase):
    async def booked(self, booking):
        for _ in range(200):  # the booking is due 50 ms after the placement
            if booking["booked_ms"] or booking["refused"]:
                return booking
            await asyncio.sleep(0.01)
        self.fail(f"never booked: {booking}")

    async def test_a_late_placement_is_nowhere_until_booked_then_fills_with_every_push_lost(self):
        venue = Venue()
        inst, book, eng, rec = market(DERIVATIVE)
        book.set_quote("60000.0", "60000.1")
        lost = []
        rec.order_event = lambda e, o, ev, f=None: lost.append((ev, venue.losing_frames))
        late = venue.late_bookings
        late.switch({"count": 1, "after_s": 0.05, "answer": "error", "fill": True, "lose_pushes": True},
                    ("none", "error"))
        booking = late.take("late1")
        self.assertIsNone(late.take("next"))  # one placement only
        late.later(booking, eng, lambda: eng.place(inst, E.BUY, E.POST_ONLY, D("59990.0"), D("0.010"), "late1"))
        self.assertIsNone(eng.find(client_id="late1"))
        await self.booked(booking)
        order = eng.find(client_id="late1")
        self.assertEqual((booking["order_id"], booking["status"], booking["filled"]), (order.id, "FILLED", "0.010"))
        self.assertEqual([(f.maker, f.price) for f in eng.fills], [(True, D("59990.0"))])  # at its own price
        self.assertEqual(lost, [("NEW", True), ("TRADE", True)])
        self.assertFalse(venue.losing_frames)
        # A frame sent while the venue loses its pushes is never queued.
        conn = Conn(venue, None, None, "m", "user_stream")
        venue.losing_frames = True
        conn.send({"lost": True})
        venue.losing_frames = False
        conn.send({"kept": True})
        self.assertEqual(conn.queue.qsize(), 1)
        conn.writer.cancel()

    async def test_never_booked_refused_at_booking_and_answers_a_venue_cannot_give(self):
        venue = Venue()
        inst, book, eng, _ = market(DERIVATIVE)
        book.set_quote("60000.0", "60000.1")
        late = venue.late_bookings
        with self.assertRaises(ValueError):
            late.switch({"count": 1, "answer": "none"}, ("error",))
        self.assertEqual(late.switch({"count": 2, "after_s": None}, ("error",))["answer"], "error")
        never = late.take("never")
        late.later(never, eng, lambda: eng.place(inst, E.BUY, E.GTC, D("59990.0"), D("0.010"), "never"))
        late.switch({"after_s": 0.05}, ("error",))
        # A post-only order that crosses the book by the time it is booked is refused then.
        crossing = late.take("crossing")
        late.later(crossing, eng, lambda: eng.place(inst, E.BUY, E.POST_ONLY, D("60000.1"), D("0.010"), "crossing"))
        await self.booked(crossing)
        self.assertIn(E.POST_ONLY_CROSS, crossing["refused"])
        self.assertEqual((never["booked_ms"], never["refused"]), (None, None))
        self.assertEqual(eng.orders, {})
        self.assertEqual([b["client_id"] for b in late.status()["taken"]], ["never", "crossing"])


if __name__ == "__main__":
    unittest.main()
