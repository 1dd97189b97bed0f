"""End to end: the real daemon against the Deribit v2 simulator, the USDC perpetual and a spot pair.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw. Every case ends
with the simulator's list of unhandled or mis-signed requests empty.
"""

import json
import os
import sys
import time
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from e2e_late_read import LateAccountRead  # noqa: E402

KEY = ("fo7WAPRm4P", "W0H6FJW4IRPZ1MOQ8FP6KMC5RZDUUKXS")
PERP, SPOT = "deribit-perp", "deribit-spot"


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {PERP: 40.0, SPOT: 40.0}
    fee_markets = ("perp",)
    tick = 0.5

    def credentials(self):
        return KEY

    def setUp(self):
        super().setUp()
        self.addCleanup(self.check_secret_not_logged)

    def check_secret_not_logged(self):
        self.assertNotIn(KEY[1], self.daemon.log_text())

    def cancels_sent(self, order):
        names = [str(order[k]) for k in ("order_id", "client_order_id") if order.get(k)]
        return len([c for c in self.venue.get("/_sim/requests")["ws_api"] if c["method"].startswith("private/cancel")
                    and any(n in json.dumps(c["params"]) for n in names)])

    def cross_resting(self, resting):
        """Moves the book through a resting order so that it fills at its own price."""
        price = float(resting["price"])
        if resting["side"] == "BUY":
            bid, ask = price - 2 * self.tick, price - self.tick
        else:
            bid, ask = price + self.tick, price + 2 * self.tick
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.symbol, "bid": f"{bid}",
                                         "ask": f"{ask}"})


class Perp(EndToEnd):
    entry, market, symbol = PERP, "perp", "BTC_USDC-PERPETUAL"

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))

    holding = position


class PerpCancelMeetsLatePush(Perp):
    record_service = True

    def test_a_cancel_refused_again_while_pushes_lag_counts_nothing(self):
        self.cancel_meets_late_push(0.01)


class PerpSupersedeMeetsLatePush(Perp):
    record_service = True

    def test_a_ticket_superseded_while_pushes_lag_is_its_trades_and_the_next_starts_after_them(self):
        self.supersede_meets_late_push(-0.006, Decimal("0.001"))


class PerpMaker(Perp):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(0.05, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assertTrue(any(o["type"] == "post_only" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), 0.05, places=9)
        self.assertAlmostEqual(self.position(), ticket["executed_position"], places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class PerpMakerRebate(Perp):
    def test_a_maker_rebate_is_a_negative_maker_fee(self):
        got = self.venue.post("/_sim/account", {"fees": {"market": "perp", "maker": "-0.0001"}})
        self.assertEqual(got["fees"]["maker"], "-0.0001", got)
        self.ready()
        ticket = self.place(0.05, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertEqual(ticket["status"], "COMPLETE", ticket)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.symbol]
        self.assertTrue(all(float(f["fee"]) < 0 for f in fills if f["maker"]), fills)
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertLess(tca["maker_fill_fee"], 0, tca)
        self.assertEqual(self.daemon.stop(), 0)


class PerpTakerInPieces(Perp):
    def test_a_taker_ticket_filled_in_pieces_adds_up_to_its_size(self):
        self.venue.post("/_sim/account", {"taker_piece": "0.001"})
        self.ready()
        ticket = self.place(0.029, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertEqual(ticket["status"], "COMPLETE", ticket)
        self.assertAlmostEqual(self.position(), 0.029, places=9)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.symbol]
        self.assertGreater(len(fills), 1, fills)
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(tca["fill_size"], 0.029, tca)
        self.assertEqual(tca["taker_fill_size"], 0.029, tca)
        self.assertEqual((tca["over_fills"], tca["over_size"], tca["unfilled_size"]), ([], 0, 0), tca)
        self.assertEqual(self.daemon.stop(), 0)


class PerpSteps(Perp):
    def test_taker_cancel_and_stop_leave_nothing_open(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        # A taker ticket fills at once with immediate-or-cancel orders.
        taker = self.place(-0.03, strategy="taker", constraint_ms=60000)
        taker = self.wait_complete(taker["ticket_id"], 60)
        self.assertAlmostEqual(self.position(), -0.03, places=9)
        self.assertTrue(any(o["time_in_force"] == "immediate_or_cancel" for o in self.ledger()["orders"]),
                        self.ledger()["orders"])
        self.assert_tca_is_ledger(taker["ticket_id"])

        # Cancel by id: the record ends canceled and its resting child leaves the venue.
        first = self.place(0.02)
        self.resting()
        got = self.daemon.call("ticket.cancel", {"ticket_id": first["ticket_id"]})
        self.assertIn("result", got, got)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        self.gone()

        # `corvanite stop` with an order resting: the daemon is gone, nothing left open.
        self.place(0.02)
        self.resting()
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)  # bounds a daemon that does not end
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders(), [])


class PerpDrops(Perp):
    def test_order_entry_and_private_stream_dropped_mid_ticket(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(0.05, constraint_ms=60000)
        tid = ticket["ticket_id"]
        self.resting()
        conns = lambda kind: [c for c in self.venue.get("/_sim/connections") if c["kind"] == kind]  # noqa: E731
        # Order entry dropped: the session comes back, logs in again and the ticket goes on.
        self.venue.post("/_sim/drop", {"what": "trading", "abrupt": True})
        self.assertTrue(wait_for(lambda: conns("trading") and all(c["logged_on"] for c in conns("trading")), 20),
                        self.daemon.log_tail())
        # The private stream goes quiet, the resting child fills unseen, then the stream drops.
        resting = self.resting()[0]
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        self.cross_resting(resting)
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.refuse_first_trade_read("/api/v2/private/get_user_trades_by_instrument_and_time")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.assertAlmostEqual(self.position(), 0.05, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(tid)
        # Both sockets logged in again and the private channels came back on private/subscribe.
        calls = self.venue.get("/_sim/requests")["ws_api"]
        self.assertGreaterEqual(len([c for c in calls if c["method"] == "private/subscribe"]), 2, calls[-20:])
        self.assertGreaterEqual(len([c for c in calls if c["method"] == "public/auth"]), 4, calls[-20:])


class PerpCancelRefused(Perp):
    def test_a_fill_while_the_cancel_is_refused_reaches_the_tickets_tca(self):
        """The canceled ticket's cancel is refused once (a settlement runs) and its child fills
        meanwhile: user.changes lists the filled order before its trade, and the ticket, waiting
        for the child, ends only once that trade is in its TCA."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        tid = self.place(0.05, constraint_ms=60000)["ticket_id"]
        resting = self.resting()[0]
        self.venue.post("/_sim/account", {"cancel_refusals": 1})
        got = self.daemon.call("ticket.cancel", {"ticket_id": tid})
        self.assertIn("result", got, got)
        refused = wait_for(lambda: self.venue.post("/_sim/account", {})["cancel_refusals"] == 0, 10, step_s=0.05)
        self.assertTrue(refused, self.daemon.log_tail(30))
        self.cross_resting(resting)
        fills = [f for f in self.ledger()["fills"] if f["order_id"] == resting["order_id"]]
        self.assertTrue(fills, self.ledger())
        filled = sum(float(f["qty"]) for f in fills)
        done = wait_for(lambda: self.tca(tid).get("complete_ts_ms"), 15, step_s=0.2)
        tca = self.tca(tid)
        self.assertTrue(done, f"{tca}\n{self.daemon.log_tail(40)}")
        self.assertAlmostEqual(tca["fill_size"], filled, places=9, msg=f"{tca}\n{self.daemon.log_tail(40)}")
        ticket = self.query(tid)
        self.assertEqual(ticket["status"], "CANCEL", ticket)
        self.assertAlmostEqual(ticket["executed_position"], filled, places=9, msg=ticket)
        self.assertAlmostEqual(self.position(), filled, places=9)
        self.assertNotIn("TCA on_fill: symbol not in active table", self.daemon.log_text())
        self.gone()


class PerpTwoFillsUnseen(Perp):
    def test_two_fills_of_one_order_read_back_together_both_count(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(0.05, constraint_ms=60000)
        tid = ticket["ticket_id"]
        resting = self.resting()[0]
        # While the private stream is quiet the child fills in several trades: half of what is
        # left on each of the venue's steps until partial fills are switched off (on a busy
        # machine that can be more than one step), then the rest.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        self.venue.post("/_sim/account", {"partial_fills": True})
        self.cross_resting(resting)
        self.venue.post("/_sim/account", {"partial_fills": False})
        self.cross_resting(resting)
        fills = [f for f in self.ledger()["fills"] if f["order_id"] == resting["order_id"]]
        self.assertGreaterEqual(len(fills), 2, fills)
        asked = len(self.venue.get("/_sim/requests")["ws_api"])
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assertAlmostEqual(self.position(), 0.05, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.05, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(tid)
        # Both trades closed the order: nothing asked to cancel it afterwards.
        later = self.venue.get("/_sim/requests")["ws_api"][asked:]
        names = [str(resting[k]) for k in ("order_id", "client_order_id") if resting.get(k)]
        cancels = [c for c in later if c["method"].startswith("private/cancel")
                   and any(n in json.dumps(c["params"]) for n in names)]
        self.assertEqual(cancels, [], self.daemon.log_tail(40))


class PerpRateLimit(Perp):
    def test_a_too_many_requests_storm_is_waited_out(self):
        self.ready()
        # Every REST call for the next while is refused with 429 and Retry-After 2; the daemon
        # must not come back inside the wait, and the ticket still completes afterwards.
        self.venue.post("/_sim/rate_limit", {"count": 3, "retry_after": 2})
        ticket = self.place(-0.02, strategy="taker", constraint_ms=60000)
        self.wait_complete(ticket["ticket_id"], 60)
        self.assertAlmostEqual(self.position(), -0.02, places=9)
        rest = self.venue.get("/_sim/requests")["rest"]
        self.assertTrue([r for r in rest if r.get("limited")], rest[-10:])
        self.assertEqual(common.sent_inside_known_wait(rest, daemon_log=self.daemon.log_text()), [], rest[-10:])
        # The account is read again once the wait is over.
        last_limited = max(r["time_ms"] for r in rest if r.get("limited"))
        self.assertTrue([r for r in rest if r["time_ms"] > last_limited and r.get("status") == 200], rest[-10:])


class PerpOrderEntryRefused(Perp):
    def test_order_entry_refused_as_too_many_requests_then_goes_on(self):
        self.ready()
        self.venue.post("/_sim/account", {"order_refusals": 2})
        ticket = self.place(0.02, strategy="taker", constraint_ms=60000)
        self.wait_complete(ticket["ticket_id"], 60)
        self.assertAlmostEqual(self.position(), 0.02, places=9)
        calls = [c for c in self.venue.get("/_sim/requests")["ws_api"] if c["method"] in ("private/buy", "private/sell")]
        self.assertGreaterEqual(len(calls), 3, calls)
        self.assertEqual(self.venue.get("/_sim/account")["order_refusals"], 0)
        self.assert_tca_is_ledger(ticket["ticket_id"])


class PerpLateReadKeepsPush(LateAccountRead, Perp):
    """A buy of the account placed elsewhere opens the position by push while a position read asked
    before it is held: its answer lists no row for the instrument (the reader leaves size 0 out)."""

    lr_reads, lr_qty = ("private/get_positions",), 0.01

    def test_an_older_read_without_the_row_leaves_the_pushed_position(self):
        self.run_late_read_keeps_push()


class PerpTakerPositionsLate(Perp):
    """Each "user.changes" goes out as its orders and trades, and the positions it left follow 1.5 s
    later on their own (naming no time), while every account read is answered 2.5 s late: three
    taker tickets in one daemon each end at their target, never trading past it, never trading back
    the other way, and no order goes out once a ticket has ended."""

    reads = ("private/get_positions", "private/get_account_summaries")

    def reads_answered(self):
        return len([r for r in self.venue.get("/_sim/requests")["rest"]
                    if r.get("rpc") == "private/get_positions" and "answered_ms" in r])

    def test_taker_tickets_with_positions_pushed_late_and_reads_answered_late(self):
        self.ready()
        got = self.venue.post("/_sim/account", {"positions_late_ms": 1500, "late_reads": {
            "match": list(self.reads), "count": 1000000, "hold_ms": 2500}})
        self.assertEqual(got["positions_late_ms"], 1500, got)
        self.addCleanup(self.venue.post, "/_sim/account", {"late_reads": {"count": 0, "release": True}})
        start = 0.0
        faults = []
        for target in (0.05, 0.1, 0.05):
            seen = len(self.ledger()["orders"])
            # The taker spreads its children over the ticket's time, a minute at the least.
            tid = self.place(target, strategy="taker", constraint_ms=60000)["ticket_id"]
            ended = wait_for(lambda: self.query(tid)["status"] != "OPEN", 60 + common.PATIENCE_S, step_s=0.2)
            ticket = self.query(tid)
            at_end = len(self.ledger()["orders"])
            # Three position reads answered after the end: each was asked after it, and the pushes
            # of its last trades are long in.
            answered = self.reads_answered()
            wait_for(lambda: self.reads_answered() >= answered + 3, 30, step_s=0.2)
            ledger = self.ledger()
            orders = [o for o in ledger["orders"][seen:] if o["symbol"] == self.symbol]
            buy = target > start
            wrong_side = [o for o in orders if (o["side"] == "BUY") != buy]
            # The venue's position after each trade of the ticket's orders, in the order they traded.
            ids = {o["order_id"] for o in orders}
            held, path = Decimal(str(start)), []
            for f in sorted((f for f in ledger["fills"] if f["order_id"] in ids), key=lambda f: f["time_ms"]):
                held += Decimal(f["qty"]) if f["side"] == "BUY" else -Decimal(f["qty"])
                path.append(float(held))
            past = [p for p in path if ((p > target + 1e-9) if buy else (p < target - 1e-9))]
            got = {"ended": bool(ended), "status": ticket["status"], "position": self.position(),
                   "sold back" if buy else "bought back": len(wrong_side), "past the target": past[:3],
                   "orders after the end": len(ledger["orders"]) - at_end}
            want = {"ended": True, "status": "COMPLETE", "position": target,
                    "sold back" if buy else "bought back": 0, "past the target": [], "orders after the end": 0}
            if got != want:
                faults.append(f"ticket {start} -> {target}: {got}, orders {len(orders)}, path {path}")
                break
            start = target
        self.assertFalse(faults, "\n".join(faults + [self.daemon.log_tail(40)]))
        self.assertEqual(self.ledger()["open_orders"], [])


class Spot(EndToEnd):
    entry, market, symbol, base = SPOT, "spot", "BTC_USDC", "BTC"

    def holding(self):
        b = self.ledger()["balances"]["BTC"]
        return float(b["free"]) + float(b["locked"])


class SpotCancelMeetsLatePush(Spot):
    record_service = True

    def test_a_cancel_refused_again_while_pushes_lag_counts_nothing(self):
        self.cancel_meets_late_push(self.holding() + 0.01)


class SpotLateReadKeepsPush(LateAccountRead, Spot):
    """A buy of the account placed elsewhere changes the BTC balance by push while an account read
    asked before it is held: its answer has the old balance."""

    lr_reads, lr_qty, lr_spot = ("private/get_account_summaries",), 0.01, True

    def test_an_older_read_with_the_old_balance_leaves_the_pushed_holding(self):
        self.run_late_read_keeps_push()


class SpotMakerTaker(Spot):
    def test_maker_then_taker_on_a_spot_pair(self):
        self.ready()
        start = float(self.ledger()["balances"]["BTC"]["free"])
        maker = self.place(start + 0.01, constraint_ms=60000)
        self.wait_complete(maker["ticket_id"], 80)
        self.assertTrue(any(o["type"] == "post_only" and not o["reduce_only"] for o in self.ledger()["orders"]))
        self.assert_tca_is_ledger(maker["ticket_id"])
        taker = self.place(start, strategy="taker", constraint_ms=60000)
        self.wait_complete(taker["ticket_id"], 60)
        self.assertEqual(self.ledger()["open_orders"], [])


class SpotHoldingFollowsPushedTrade(Spot):
    """The spot holding's only word, the portfolio (pushed or read), names no time, while the trade
    pushed in "user.changes" carries the venue's: the holding follows the trade at once, and the
    ticket ends on it, not once two account words have agreed on the new balance."""

    record_service = True

    def held(self):
        rows = self.daemon.call("position.list")["result"]["positions"]
        key = lambda text: "".join(ch for ch in text.upper() if ch.isalnum())  # noqa: E731
        got = [p["size"] for p in rows if p["exchange"] == self.entry and key(p["symbol"]) == key(self.symbol)]
        return got[0] if got else None

    def test_the_holding_and_the_ticket_follow_the_pushed_trade(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        tid = self.place(round(start + 0.01, 9), constraint_ms=60000)["ticket_id"]
        crossed = set()

        def work():
            # The market takes each child as it rests; the ticket ends on the last one's trade.
            for o in self.open_orders():
                if o["order_id"] not in crossed:
                    crossed.add(o["order_id"])
                    self.cross_resting(o)
            return self.query(tid)["status"] != "OPEN"

        ended = wait_for(work, common.PATIENCE_S)
        venue = self.holding()
        followed = wait_for(lambda: (lambda h: h is not None and abs(h - venue) < 1e-9)(self.held()),
                            common.PATIENCE_S)
        log = self.daemon.log_text()
        got = {"ticket ended": bool(ended), "status": self.query(tid)["status"], "held follows": bool(followed),
               "taken from account words": "position taken from snapshot" in log}
        want = {"ticket ended": True, "status": "COMPLETE", "held follows": True, "taken from account words": False}
        self.assertEqual(got, want, f"held {self.held()}, venue {venue}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.open_orders(), [])
        self.assert_tca_is_ledger(tid)


class SpotOutsideBuyOnAFlatPair(Spot):
    """An account holding no BTC buys some elsewhere (the web site) with no ticket ever given on the
    pair: the trade pushed in "user.changes" opens the holding, and a ticket placed 3.5 s later starts
    from it, while the account reads that could also tell it are held."""

    def before_start(self):
        self.venue_args = ["--balance", "BTC=0"]

    def holding(self):
        b = self.ledger()["balances"].get("BTC", {"free": "0", "locked": "0"})
        return float(b["free"]) + float(b["locked"])

    def test_a_ticket_after_an_outside_buy_starts_from_the_venues_holding(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        self.assertEqual(self.holding(), 0.0)
        late = {"match": ["private/get_account_summaries"], "count": 1000000, "hold_ms": 30000}
        self.venue.post("/_sim/account", {"late_reads": late})
        self.addCleanup(self.venue.post, "/_sim/account", {"late_reads": {"count": 0, "release": True}})
        traded = self.venue.post("/_sim/trade", {"market": self.market, "symbol": self.symbol, "side": "buy",
                                                "qty": "0.01"})
        self.assertNotIn("error", traded, traded)
        venue = self.holding()
        self.assertGreater(venue, 0.009)
        rows = lambda: [p["size"] for p in self.daemon.call("position.list")["result"]["positions"]  # noqa: E731
                        if p["exchange"] == self.entry and p["symbol"].replace("_", "").upper() == "BTCUSDC"]
        wait_for(lambda: rows() and abs(rows()[0] - venue) < 1e-9, 3.5, step_s=0.1)
        ticket = self.place(0.02)
        self.assertAlmostEqual(self.query(ticket["ticket_id"])["init_position"], venue, places=9,
                               msg=f"held {rows()}\n{self.daemon.log_tail(30)}")
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": ticket["ticket_id"]}))
        self.gone()


if __name__ == "__main__":
    common.main()
