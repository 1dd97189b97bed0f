"""End to end on the Binance futures simulator: a read of the trade list that the venue refused is
not its answer.

A child fills while the user stream is silent, so its trade's pushes never arrive; the cancel of
the child meets the gone order (-2011), and the executor asks the venue's trade list what the
order traded. The venue refuses that read for 20 s (HTTP 500 -1000 on a cancelled ticket whose
replacement waits; HTTP 400 -1021 on a ticket still running), then answers it. Only the answer
tells the order's fate: the ticket's record and TCA hold the trade and its fee, and nothing is
placed on the symbol before the answer.

Every case ends with nothing unhandled or mis-signed at the venue. Run by CTest with CORVANITE_BIN
naming the built executable and the case's class name.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_binance_outage import FuturesCase  # noqa: E402
from e2e_common import trace, wait_for  # noqa: E402

TRADES = "/fapi/v1/userTrades"
REFUSED_S = 20


class RefusedReadCase(FuturesCase):

    def trade_reads(self):
        return [r for r in self.venue.get("/_sim/requests")["rest"] if r["path"] == TRADES]

    def refuse_trade_reads(self, status, code, msg):
        """The venue answers its trade list with this error for REFUSED_S from the first read it refuses."""
        self.venue.post("/_sim/refuse", {"path": TRADES, "status": status, "code": code, "msg": msg,
                                         "seconds": REFUSED_S})
        self.addCleanup(lambda: self.venue.post("/_sim/refuse", {"path": TRADES, "seconds": 0}))

    def lose_pushes(self):
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        self.addCleanup(lambda: self.venue.post("/_sim/silence", {"what": "user_stream", "on": False}))

    def refused_then_answered(self, code):
        """Waits for the refused reads and the answer; the refused reads and the answer's time."""
        refused = wait_for(lambda: [r for r in self.trade_reads() if r.get("refused")], common.PATIENCE_S,
                           step_s=0.2)
        self.assertTrue(refused, f"the trade list was never asked\n{self.daemon.log_tail(30)}")
        # Pauses of 1, 2, 4, 8 and 16 s: the read after the refusal ended comes within about 35 s.
        answered = wait_for(lambda: [r for r in self.trade_reads() if r["status"] == 200], REFUSED_S + 40,
                            step_s=0.2)
        reads = self.trade_reads()
        trace(f"trade reads {[(r['status'], r.get('code')) for r in reads]}")
        self.assertTrue(answered, f"not asked again after the refusals: {reads}\n{self.daemon.log_tail(40)}")
        refused = [r for r in reads if r.get("refused")]
        self.assertGreaterEqual(len(refused), 2, reads)
        self.assertEqual({r.get("code") for r in refused}, {code}, reads)
        return refused, answered[0]["time_ms"]

    def placed(self, since_ms, before_ms):
        """The placements on the symbol that reached the venue in [since_ms, before_ms)."""
        return [c for c in self.venue.get("/_sim/requests")["ws_api"] if c["method"] == "order.place"
                and c["params"].get("symbol") == self.symbol and since_ms <= c["time_ms"] < before_ms]

    def assert_cancel_met_the_gone_order(self, child):
        refused = [r for r in self.ledger()["rejections"] if r["code"] == -2011]
        self.assertTrue(refused, f"{self.ledger()['rejections']}\n{self.daemon.log_tail(30)}")
        self.assertGreaterEqual(self.cancels_sent(child), 1)


class FuturesCancelledTicketsTradeReadAfterServerErrors(RefusedReadCase):
    """Ticket A's 0.002 child fills unseen; A is cancelled and B placed with the same target. A's
    cancel meets the gone order and the trade list is answered HTTP 500 -1000 for 20 s: A keeps
    waiting, B places nothing, and once the venue answers A ends with the trade and its fee, and
    B starts after it."""

    def test_the_trade_counts_once_the_venue_answers(self):
        start, target, a, child = self.one_resting_child(constraint_ms=60000)
        self.assert_starts_at(a, start)

        self.lose_pushes()
        self.refuse_trade_reads(500, -1000, "An unknown error occurred while processing the request.")
        traded, fee = self.crossed(child)
        self.assertAlmostEqual(traded, 0.002, places=9)
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": a}))
        b = self.place(target, constraint_ms=60000)["ticket_id"]

        refused, answered_ms = self.refused_then_answered(-1000)
        self.assert_cancel_met_the_gone_order(child)
        self.assertEqual(self.placed(refused[0]["time_ms"], answered_ms), [], "placed before the venue answered")
        tca_a = self.settled(a, "TicketTca")["tca"]
        done = wait_for(lambda: self.query(b)["status"] != "OPEN", 30, step_s=0.2)
        orders = [o["order_id"] for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        got = {
            "A status": self.query(a)["status"],
            "A executed": self.query(a)["executed_position"],
            "A TCA fill_size": tca_a["fill_size"],
            "A TCA fee": round(tca_a["maker_fill_fee"] + tca_a["taker_fill_fee"], 9),
            "B init_position": self.query(b)["init_position"],
            "B ended": bool(done),
            "B executed": self.query(b)["executed_position"],
            "orders at the venue": len(orders),
            "venue position": self.holding(),
        }
        want = {
            "A status": "CANCEL", "A executed": traded, "A TCA fill_size": traded, "A TCA fee": round(fee, 9),
            "B init_position": start + traded, "B ended": True, "B executed": 0.0, "orders at the venue": 1,
            "venue position": start + traded,
        }
        self.assertEqual(got, want, f"\n{self.daemon.log_tail(40)}")
        self.assertEqual(tca_a["over_size"], 0.0, tca_a)
        self.assertEqual(self.open_orders(), [])


class FuturesRunningTicketsTradeReadAfterTimestampRefusals(RefusedReadCase):
    """A running ticket's only child fills unseen; the strategy then cancels the child (the ticket
    turns to taking) and meets the gone order, and the trade list is answered HTTP 400 -1021 for
    20 s. Nothing is placed on the symbol before the venue answers; then the ticket completes with
    the trade and its fee, bought once."""

    def test_nothing_is_placed_before_the_venue_answers(self):
        # Taking from 80 % of its 60 s on, when its resting child is cancelled, if the position
        # polled meanwhile has not ended the child before.
        start, target, tid, child = self.one_resting_child(constraint_ms=60000)

        self.lose_pushes()
        self.refuse_trade_reads(400, -1021, "Timestamp for this request is outside of the recvWindow.")
        traded, fee = self.crossed(child)

        refused, answered_ms = self.refused_then_answered(-1021)
        self.assert_cancel_met_the_gone_order(child)
        self.assertEqual(self.placed(refused[0]["time_ms"], answered_ms), [], "placed before the venue answered")
        ticket = self.wait_complete(tid, common.PATIENCE_S)
        tca = self.settled(tid, "TicketTca")["tca"]
        orders = [o["order_id"] for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        got = {
            "executed": ticket["executed_position"],
            "TCA fill_size": tca["fill_size"],
            "TCA fee": round(tca["maker_fill_fee"] + tca["taker_fill_fee"], 9),
            "orders at the venue": orders,
            "venue position": self.holding(),
        }
        want = {
            "executed": traded, "TCA fill_size": traded, "TCA fee": round(fee, 9),
            "orders at the venue": [child["order_id"]], "venue position": start + traded,
        }
        self.assertEqual(got, want, f"\n{self.daemon.log_tail(40)}")
        self.assertEqual(tca["over_size"], 0.0, tca)
        self.assertEqual(self.open_orders(), [])


if __name__ == "__main__":
    common.main()
