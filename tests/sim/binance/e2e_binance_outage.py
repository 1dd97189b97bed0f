"""End to end on the Binance futures simulator: trades of orders the executor has let go of.

A filled child whose position push was lost, then a user stream kept away (its listen key refused
with a Retry-After) past the time the executor keeps a closed order: once the stream is back the
held position follows at the read-back, and the maker buys nothing a second time. A ticket ended
at once by a margin refusal of its second child: its resting child is cancelled with it, and the
child's trade stays the ended ticket's, never the next ticket's on the symbol.

Every case ends with nothing unhandled or mis-signed at the venue. Run by CTest with CORVANITE_BIN
naming the built executable and the case's class name.
"""

import os
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_binance import DOC_KEY, DOC_SECRET, READY_WAIT_S  # noqa: E402
from e2e_common import wait_for  # noqa: E402

LISTEN_KEY = "/fapi/v1/listenKey"


class FuturesCase(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = READY_WAIT_S
    entry, market, symbol, fee_markets = "binance-futures", "futures", "BTCUSDT", ("futures",)
    tick = Decimal("0.1")
    record_service = True

    def credentials(self):
        return DOC_KEY, DOC_SECRET

    def holding(self):
        return float(self.ledger()["positions"].get(self.symbol, "0"))

    def cancels_sent(self, order):
        return len([c for c in self.venue.get("/_sim/requests")["ws_api"] if c["method"] == "order.cancel"
                    and (str(c["params"].get("orderId")) == str(order["order_id"])
                         or c["params"].get("origClientOrderId") == order["client_order_id"])])

    def resting(self):
        # A first child the venue refused as crossing is placed again one maker interval later.
        got = wait_for(self.open_orders, 30)
        self.assertTrue(got, f"no resting order on {self.symbol}\n{self.daemon.log_tail()}")
        return got

    def one_resting_child(self, **place):
        """A ticket buying 0.002 on a book that stands still, its one child resting: the position
        before it, its target, its id and the child."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        target = start + 0.002
        tid = self.place(target, **place)["ticket_id"]
        child = self.resting()[0]
        self.assertEqual(Decimal(child["qty"]), Decimal("0.002"), child)
        return start, target, tid, child

    def crossed(self, order):
        """What the order traded when the book crossed it: its size and its fee."""
        fills = self.cross(order)
        return float(sum(Decimal(f["qty"]) for f in fills)), float(sum(Decimal(f["fee"]) for f in fills))

    def held(self):
        """The position the executor holds for the symbol (what its strategies size from)."""
        rows = self.daemon.call("position.list")["result"]["positions"]
        got = [p["size"] for p in rows if p["exchange"] == self.entry and p["symbol"].upper() == self.symbol]
        return got[0] if got else None


class FuturesFilledOrderSweptInOutage(FuturesCase):
    """Trade first, then the position push lost with the stream, then the listen key refused 429 for
    longer than a closed order stays in the executor's table: one child of the whole ticket fills,
    and that fill is the ticket's size, its TCA and the held position, bought once."""

    retry_after_s = 20

    def test_the_held_position_follows_at_the_read_back_and_nothing_is_bought_twice(self):
        start, _, tid, child = self.one_resting_child()
        # The stream breaks right after the trade's order update; its next listen key is refused.
        self.venue.post("/_sim/account", {"lose_account_push": True})
        seen = len(self.venue.get("/_sim/requests")["rest"])
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": self.retry_after_s, "path": LISTEN_KEY})
        traded, _ = self.crossed(child)
        refused = wait_for(lambda: [r for r in self.venue.get("/_sim/requests")["rest"][seen:]
                                    if r["path"] == LISTEN_KEY and r.get("limited")], 15, step_s=0.2)
        self.assertTrue(refused, f"the listen key was not asked again\n{self.daemon.log_tail(30)}")
        # The stream comes back once the wait is over.
        back = wait_for(lambda: [r for r in self.venue.get("/_sim/requests")["rest"][seen:]
                                 if r["path"] == LISTEN_KEY and r["status"] == 200], self.retry_after_s + 20,
                        step_s=0.2)
        self.assertTrue(back, f"no listen key after the wait\n{self.daemon.log_tail(30)}")

        followed = wait_for(lambda: (lambda h: h is not None and abs(h - (start + traded)) < 1e-9)(self.held()), 20,
                            step_s=0.1)
        log = self.daemon.log_text()
        self.assertTrue(followed, f"held {self.held()}, venue {self.holding()}\n{self.daemon.log_tail(30)}")
        ticket = self.wait_complete(tid, 30)
        # Bought once: the venue saw the one child only.
        orders = [o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        self.assertEqual([o["order_id"] for o in orders], [child["order_id"]],
                         f"{orders}\n{self.daemon.log_tail(40)}")
        # At the read-back, not once two account snapshots agreed.
        self.assertNotIn("position taken from snapshot", log)
        self.assert_ended_with(tid, traded, traded, status="COMPLETE")
        tca = self.settled(tid, "TicketTca")["tca"]
        self.assertEqual(tca["over_size"], 0.0, tca)
        self.assertAlmostEqual(ticket["executed_position"], traded, places=9, msg=ticket)
        rc, listed = self.daemon.cli("check", "position")
        self.assertEqual(rc, 0, listed)
        self.assertEqual([p["size"] for p in listed["positions"]
                          if p["exchange"] == self.entry and p["symbol"] == self.symbol], [start + traded], listed)
        self.assertEqual(self.open_orders(), [])


class FuturesMarginRefusalWithRestingChild(FuturesCase):
    """A maker ticket's first child rests and trades in part while the venue holds the pushes back;
    its second child is refused for margin (-2019), which ends the ticket at once. The first child
    is cancelled with it, and its trade is the ended ticket's (record, end report, TCA), not the
    next ticket's on the symbol, which starts where that trade left the position."""

    def test_the_resting_child_is_cancelled_and_its_trade_stays_the_ended_tickets(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        target = start + 0.05
        a = self.place(target)["ticket_id"]
        c1 = self.resting()[0]
        self.assertLess(Decimal(c1["qty"]), Decimal("0.05"), c1)  # the maker places a second child later
        release = self.lag_pushes()
        part = Decimal(c1["qty"]) / 2
        got = self.venue.post("/_sim/fill", {"market": self.market, "order_id": c1["order_id"], "qty": str(part)})
        self.assertEqual(Decimal(got["filled"]), part, got)
        self.venue.post("/_sim/account", {"margin_refusals": 1})

        # The second child, some seconds on, is refused: the ticket ends, and its resting child
        # leaves the venue with it.
        cancelled = wait_for(lambda: self.cancels_sent(c1) and c1["order_id"] not in
                             [o["order_id"] for o in self.open_orders()], 30, step_s=0.2)
        self.assertTrue(cancelled, f"child {c1['order_id']} open, {self.cancels_sent(c1)} cancels sent; ticket "
                                   f"{self.query(a)}; refused {self.ledger()['rejections']}\n{self.daemon.log_tail(30)}")
        # The next ticket comes while the child's trade is still on its way.
        b = self.place(target)["ticket_id"]
        release()
        refused = self.ledger()["rejections"]
        self.assertEqual([r["code"] for r in refused], [-2019], refused)
        wait_for(lambda: self.query(a)["status"] != "OPEN", 10, step_s=0.2)
        now = self.query(a)
        self.assertEqual((now["status"], now["cancel_reason"]), ("CANCEL", "insufficient_margin"), now)
        self.assert_ended_with(a, float(part), 0.05, filled=float(part))
        self.assert_starts_at(b, start + float(part))
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": b}))
        self.assert_ended_with(b, 0.0, 0.05 - float(part))
        self.gone()
        self.assertAlmostEqual(self.holding(), start + float(part), places=9)


if __name__ == "__main__":
    common.main()
