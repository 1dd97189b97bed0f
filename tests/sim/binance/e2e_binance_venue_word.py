"""End to end on the Binance futures simulator: while the executor cannot hear the venue, the
venue's word decides how an order ended, never a timer.

A ticket cancelled while the host is on a 429 back-off that holds its child's cancel, the child
having filled unseen: the ticket ends with the trade and its fee in its TCA, and the ticket that
replaces it starts from the position the trade leaves and buys nothing more. A placement the venue
never received, answered by the client's own time-out: the ticket ends within seconds of its
cancel, and once the venue has said it holds no such order, no later reconnect reads its symbol
back. A placement the venue booked without a word: found by its client id, it is its ticket's child
again, whose trade is the ticket's. Two trades of one millisecond with a position push between them:
nothing bought twice.

Every case ends with nothing unhandled or mis-signed at the venue. Run by CTest with CORVANITE_BIN
naming the built executable and the case's class name.
"""

import os
import re
import sys
import time
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_binance_outage import LISTEN_KEY, FuturesCase  # noqa: E402
from e2e_common import trace, wait_for  # noqa: E402

TRADES = "/fapi/v1/userTrades"


def rest_since(case, seen):
    return case.venue.get("/_sim/requests")["rest"][seen:]


class FuturesCancelHeldByBackOff(FuturesCase):
    """Ticket A's 0.002 child rests; the user stream is cut and its listen key refused 429 with a
    25 s Retry-After, which puts the whole host on back-off; the child fills at the venue; 2 s
    after the cut A is cancelled and B placed with the same target. A's cancel waits out the
    back-off and meets an order that is gone: only the venue's word (the cancel's answer, the
    trade read back) may end A."""

    retry_after_s = 25

    def test_the_cancelled_ticket_keeps_its_trade_and_the_next_one_starts_after_it(self):
        start, target, a, child = self.one_resting_child(constraint_ms=60000)
        self.assert_starts_at(a, start)

        seen = len(self.venue.get("/_sim/requests")["rest"])
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": self.retry_after_s, "path": LISTEN_KEY})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        cut = time.monotonic()
        refused = wait_for(lambda: [r for r in rest_since(self, seen) if r["path"] == LISTEN_KEY and r.get("limited")],
                           10, step_s=0.2)
        self.assertTrue(refused, f"the listen key was not asked again\n{self.daemon.log_tail(30)}")
        traded, fee = self.crossed(child)
        self.assertAlmostEqual(traded, 0.002, places=9)
        time.sleep(max(0.0, cut + 2 - time.monotonic()))
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": a}))
        b = self.place(target, constraint_ms=60000)["ticket_id"]

        # A settles once the venue has spoken, after the back-off.
        limit = self.retry_after_s + 40
        tca_a = wait_for(lambda: self.service_reports(a, "TicketTca"), limit, step_s=0.2)
        self.assertTrue(tca_a, f"no TCA of {a}: {self.service.reports()}\n{self.daemon.log_tail(40)}")
        tca_a = tca_a[0]["tca"]
        done = wait_for(lambda: self.query(b)["status"] != "OPEN", 30, step_s=0.2)
        trace(f"A {self.query(a)} B {self.query(b)}")
        activated = self.service_reports(b, "TicketActivated")
        orders = [o["order_id"] for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        got = {
            "A TCA fill_size": tca_a["fill_size"],
            "A TCA fee": round(tca_a["maker_fill_fee"] + tca_a["taker_fill_fee"], 9),
            "A executed": self.query(a)["executed_position"],
            "B init_position": self.query(b)["init_position"],
            "B reported init_position": activated[0]["init_position"] if activated else None,
            "B ended": bool(done),
            "B executed": self.query(b)["executed_position"],
            "orders at the venue": len(orders),
            "venue position": self.holding(),
        }
        want = {
            "A TCA fill_size": traded, "A TCA fee": round(fee, 9), "A executed": traded,
            "B init_position": start + traded, "B reported init_position": start + traded, "B ended": True,
            "B executed": 0.0, "orders at the venue": 1, "venue position": start + traded,
        }
        self.assertEqual(got, want, f"\n{self.daemon.log_tail(40)}")
        self.assertEqual(tca_a["over_size"], 0.0, tca_a)
        self.assertEqual(self.query(a)["status"], "CANCEL")
        self.assertEqual(self.query(b)["status"], "COMPLETE", self.query(b))
        reports = [(r["type"], r["ticket_id"]) for r in self.service.reports([a, b])]
        self.assertLess(reports.index(("TicketCancel", a)), reports.index(("TicketActivated", b)), reports)
        self.assertEqual(self.open_orders(), [])


class FuturesPlacementLostInTimeout(FuturesCase):
    """The venue takes in a child's placement and neither books nor answers it; the client's own
    time-out answers it. Only the venue can say the order never arrived (Binance documents a
    look-up of an order by its client id); once it has, the order is done: a ticket cancelled after
    the executor's table let go of the order ends as soon as its working child is cancelled, and a
    later reconnect of the private stream reads no trade of the symbol back."""

    def before_start(self):
        self.daemon_env = {"CORVANITE_LOG": "executor::ticket_executor::handler=debug,info"}

    def trades_read(self, seen):
        return [r for r in rest_since(self, seen) if r["path"] == TRADES]

    def reconnect(self):
        """Drops the user stream and waits until the executor has seen it back; the log it wrote
        meanwhile."""
        log = self.daemon.log_text()
        before = len(re.findall(r"private stream connected", log))
        self.venue.post("/_sim/drop", {"what": "user_stream"})
        back = wait_for(lambda: len(re.findall(r"private stream connected", self.daemon.log_text())) > before, 30,
                        step_s=0.2)
        self.assertTrue(back, self.daemon.log_tail(30))
        return self.daemon.log_text()[len(log):]

    def test_the_ticket_ends_within_seconds_and_nothing_is_read_back_after(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.venue.post("/_sim/account", {"lost_placements": 1})
        tid = self.place(start + 0.002, constraint_ms=60000)["ticket_id"]
        lost = wait_for(lambda: [c for c in self.venue.get("/_sim/requests")["ws_api"] if c.get("lost")], 15)
        self.assertTrue(lost, self.daemon.log_tail(30))
        coid = lost[0]["params"]["newClientOrderId"]
        # The client's own time-out answers the placement (the order table may have let go of it before).
        timed_out = re.compile(r"pending request timed out.*" + re.escape(coid))
        self.assertTrue(wait_for(lambda: timed_out.search(self.daemon.log_text()), 20, step_s=0.2),
                        self.daemon.log_tail(30))
        answered = time.monotonic()
        # A working child of its own replaces it.
        child = self.resting()[0]
        self.assertNotEqual(child["client_order_id"], coid)
        # Cancelled once the executor's table has let go of the timed-out order.
        time.sleep(max(0.0, answered + 16 - time.monotonic()))
        asked = time.monotonic()
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        ended = wait_for(lambda: self.service_reports(tid, "TicketCancel"), 60, step_s=0.05)
        took = (ended[0]["received_s"] - asked) if ended else None
        self.gone()

        # The table's closed orders are gone 15 s after they closed; the first reconnect reads back
        # what was sent since the stream's last connect, the second one nothing.
        time.sleep(16)
        seen = len(self.venue.get("/_sim/requests")["rest"])
        first = self.reconnect()
        if "reading back fills" in first:
            read = wait_for(lambda: [r for r in self.trades_read(seen) if r["status"] == 200], 15, step_s=0.2)
            self.assertTrue(read, f"{first}\n{self.daemon.log_tail(30)}")
        seen = len(self.venue.get("/_sim/requests")["rest"])
        second = self.reconnect()
        reads = wait_for(lambda: self.trades_read(seen), common.PATIENCE_S) if "reading back fills" in second \
            else self.trades_read(seen)
        got = {
            "ticket ended": bool(ended),
            "ended within 2.5 s of its cancel": took is not None and took < 2.5,
            "read back after the next reconnect": "reading back fills" in second,
            "trades read after the next reconnect": len(reads),
            "orders at the venue": len([o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]),
        }
        want = {
            "ticket ended": True, "ended within 2.5 s of its cancel": True,
            "read back after the next reconnect": False, "trades read after the next reconnect": 0,
            "orders at the venue": 1,
        }
        self.assertEqual(got, want, f"ended {took} s after its cancel\n{second}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.ledger()["fills"], [])
        self.assertAlmostEqual(self.holding(), start, places=9)


class TakenUnansweredCase(FuturesCase):
    """The venue books a child's placement but neither answers it nor pushes its acceptance, and its
    order gateway then falls silent, so the cancel the executor sends for an order left
    unacknowledged never acts. The order is asked about by its client id, found working, and is its
    ticket's child again."""

    def found_working(self):
        """A ticket whose only child was booked without a word, once the executor has found it
        working; the ticket, the child as the venue lists it, and the position before."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.venue.post("/_sim/account", {"unanswered_placements": 1})
        tid = self.place(start + 0.002, constraint_ms=60000)["ticket_id"]
        taken = wait_for(lambda: [c for c in self.venue.get("/_sim/requests")["ws_api"] if c.get("unanswered")], 15,
                         step_s=0.05)
        self.assertTrue(taken, self.daemon.log_tail(30))
        self.venue.post("/_sim/silence", {"what": "trading", "on": True})
        coid = taken[0]["params"]["newClientOrderId"]
        order = [o for o in self.open_orders() if o["client_order_id"] == coid]
        self.assertTrue(order, self.ledger())
        # Asked by its client id once the table lets go of it unacknowledged.
        found = re.compile(r"order found working, its ticket's child again.*" + re.escape(coid))
        self.assertTrue(wait_for(lambda: found.search(self.daemon.log_text()), 30, step_s=0.2),
                        self.daemon.log_tail(40))
        self.assertTrue([r for r in self.venue.get("/_sim/requests")["rest"] if r["path"] == "/fapi/v1/order"])
        self.venue.post("/_sim/silence", {"what": "trading", "on": False})
        return tid, order[0], start


class FuturesPlacementTakenUnanswered(TakenUnansweredCase):
    """Nothing more is placed for the ticket, and the child's trade, pushed once the book crosses
    it, is the ticket's, in its record and its TCA."""

    def test_the_order_found_by_its_client_id_is_worked_and_its_trade_counted(self):
        tid, order, start = self.found_working()
        traded, fee = self.crossed(order)
        ticket = self.wait_complete(tid, 30)
        tca = wait_for(lambda: self.service_reports(tid, "TicketTca"), 30, step_s=0.2)
        self.assertTrue(tca, f"no TCA of {tid}\n{self.daemon.log_tail(40)}")
        tca = tca[0]["tca"]
        got = {
            "executed": ticket["executed_position"],
            "TCA fill_size": tca["fill_size"],
            "TCA fee": round(tca["maker_fill_fee"] + tca["taker_fill_fee"], 9),
            "orders at the venue": len([o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]),
            "venue position": self.holding(),
        }
        want = {
            "executed": traded, "TCA fill_size": traded, "TCA fee": round(fee, 9),
            "orders at the venue": 1, "venue position": start + traded,
        }
        self.assertEqual(got, want, f"\n{self.daemon.log_tail(40)}")
        self.assertAlmostEqual(traded, 0.002, places=9)
        self.gone()


class FuturesPlacementTakenUnansweredCancelled(TakenUnansweredCase):
    """The child, found working, is cancelled with its ticket: nothing of the ticket is left at the
    venue, and the ticket ends once the venue has cancelled it."""

    def test_the_order_found_by_its_client_id_is_cancelled_with_its_ticket(self):
        tid, order, start = self.found_working()
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        ended = wait_for(lambda: self.service_reports(tid, "TicketCancel"), common.PATIENCE_S, step_s=0.2)
        self.assertTrue(ended, self.daemon.log_tail(40))
        self.gone()
        got = {
            "status": self.query(tid)["status"],
            "executed": self.query(tid)["executed_position"],
            "cancels of the child": self.cancels_sent(order) > 0,
            "orders at the venue": len([o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]),
            "venue position": self.holding(),
        }
        want = {"status": "CANCEL", "executed": 0.0, "cancels of the child": True, "orders at the venue": 1,
                "venue position": start}
        self.assertEqual(got, want, f"\n{self.daemon.log_tail(40)}")
class TradesTiedInOneMillisecond:
    """Two children's trades share one millisecond on the venue's clock, and every account push
    trails its trade by three seconds: the first trade's push comes before the second trade. That
    push holds the first trade only, so the maker counts the second until its own push comes and
    trades nothing more; meanwhile the market takes whatever else rests. `step` is the ticket's
    move (signed), traded in two children of half of it."""

    lag_ms = 3000
    book = None  # (bid, ask) to hold the book at, where the child's size follows the price

    def child_after(self, seen):
        got = wait_for(lambda: [o for o in self.open_orders() if o["order_id"] not in seen], common.PATIENCE_S)
        self.assertTrue(got, f"no child after {seen}\n{self.daemon.log_tail(30)}")
        return got[0], time.monotonic()

    def held_at(self, size):
        got = wait_for(lambda: (lambda h: h is not None and abs(h - size) < 1e-9)(self.held()), common.PATIENCE_S)
        self.assertTrue(got, f"held {self.held()}, not {size}\n{self.daemon.log_tail(30)}")

    def run_tied_trades(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        if self.book:
            self.venue.post("/_sim/market", {"market": self.market, "symbol": self.symbol, "bid": self.book[0],
                                             "ask": self.book[1]})
        start = self.holding()
        half = Decimal(str(abs(self.step))) / 2
        target = round(start + self.step, 9)
        tid = self.place(target)["ticket_id"]
        first, _ = self.child_after([])
        self.assertEqual(Decimal(first["qty"]), half, first)
        self.venue.post("/_sim/account", {"tie_trades": True, "account_lag_ms": self.lag_ms})
        self.cross(first)
        self.held_at(round(start + self.step / 2, 9))
        second, placed = self.child_after([first["order_id"]])
        self.assertEqual(Decimal(second["qty"]), half, second)
        # The maker may place again once its interval from the second child is over: that child
        # trades then, in the first trade's venue millisecond.
        time.sleep(max(0.0, placed + 10.5 - time.monotonic()))
        self.cross(second)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.symbol]
        self.assertEqual(len(fills), 2, fills)
        self.assertEqual(fills[0]["time_ms"], fills[1]["time_ms"], fills)

        def settled():
            for o in self.open_orders():
                self.cross(o)
            held = self.held()
            return held is not None and abs(held - target) < 1e-9 and self.query(tid)["status"] != "OPEN"

        done = wait_for(settled, common.PATIENCE_S)
        orders = [o["order_id"] for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        got = {"settled": bool(done), "venue holding": round(self.holding(), 9), "orders at the venue": orders,
               "ticket": self.query(tid)["status"], "executed": round(self.query(tid)["executed_position"], 9)}
        want = {"settled": True, "venue holding": target, "orders at the venue": [first["order_id"], second["order_id"]],
                "ticket": "COMPLETE", "executed": self.step}
        self.assertEqual(got, want, self.daemon.log_tail(40))
        tca = self.settled(tid, "TicketTca")["tca"]
        self.assertEqual(tca["over_size"], 0.0, tca)


class FuturesTradesTiedInOneMillisecond(TradesTiedInOneMillisecond, FuturesCase):
    symbol, tick, step = "ETHUSDT", Decimal("0.01"), 0.014

    def test_the_venue_ends_at_the_target(self):
        self.run_tied_trades()


class SpotTradesTiedInOneMillisecond(TradesTiedInOneMillisecond, FuturesCase):
    """The same on a spot pair quoted in BTC, selling: the holding is the ETH balance, and the
    fee is paid in BTC, so each trade moves the holding by its size."""

    entry, market, symbol, fee_markets = "binance-spot", "spot", "ETHBTC", ("spot",)
    tick, step = Decimal("0.00001"), -0.004
    # The least child is the pair's least value (0.0001 BTC) in whole lots: 0.002 at this price.
    book = ("0.05200", "0.05201")

    def holding(self):
        b = self.ledger()["balances"].get("ETH", {"free": "0", "locked": "0"})
        return float(Decimal(b["free"]) + Decimal(b["locked"]))

    def test_the_venue_ends_at_the_target(self):
        self.run_tied_trades()

if __name__ == "__main__":
    common.main()
