"""End-to-end cases shared by the venues whose simulator books a placement late
(`/_sim/late_bookings`, simcore/late_bookings.py): the venue's gateway answers a placement with
nothing, or at once with its own "outcome unknown" error, while its matching engine books the order
seconds later or never. Until it is booked, a lookup of the order by its client id does not find it
and no list names it: "not found" is no proof that the order will never trade.

A venue's case mixes `LateBooking` into its `TicketCase` with `record_service = True`; `holding()`
is the venue's holding of the instrument.
"""

import time
from decimal import Decimal

from e2e_common import PATIENCE_S, trace, wait_for


def _num(text):
    return float(Decimal(str(text)))


class LateBooking:

    # ---- venue ------------------------------------------------------------------------------

    def lb_switch(self, **spec):
        got = self.venue.post("/_sim/late_bookings", spec)
        self.assertNotIn("error", got, got)
        return got

    def lb_taken(self):
        return self.venue.post("/_sim/late_bookings", {})["taken"]

    def lb_first_taken(self):
        got = wait_for(self.lb_taken, PATIENCE_S, step_s=0.1)
        self.assertTrue(got, f"no placement reached the venue\n{self.daemon.log_tail(30)}")
        trace(f"placement taken for late booking: {got[0]}")
        return got[0]

    def lb_booked(self, limit_s):
        """Waits until the first late placement is booked; its booking."""
        got = wait_for(lambda: [b for b in self.lb_taken() if b["booked_ms"] or b["refused"]], limit_s, step_s=0.2)
        self.assertTrue(got, f"{self.lb_taken()}\n{self.daemon.log_tail(30)}")
        booking = got[0]
        trace(f"late placement booked: {booking}")
        self.assertIsNone(booking["refused"], f"{booking}\n{self.daemon.log_tail(30)}")
        return booking

    def wait_record_agrees(self, tid, timeout_s):
        """Waits until the ticket has ended with its record and TCA holding what the venue traded."""
        def record_agrees():
            traded = sum(_num(f["qty"]) for f in self.lb_fills())
            ticket, tca = self.query(tid), self.tca(tid)
            return (ticket["status"] != "OPEN" and abs(ticket["executed_position"] - traded) < 1e-9
                    and abs(tca["fill_size"] - traded) < 1e-9)

        wait_for(record_agrees, timeout_s, step_s=0.2)

    def lb_late_trade(self, booking, size, taken):
        """The late booking traded the whole `size`: what it traded (signed) and the fee it paid."""
        late = [f for f in self.lb_fills() if f["order_id"] == booking["order_id"]]
        self.assertEqual(sum(Decimal(f["qty"]) for f in late), Decimal(str(abs(size))), f"{taken} {late}")
        traded = float(sum(Decimal(f["qty"]) for f in late)) * (1 if size > 0 else -1)
        return traded, float(sum(Decimal(f["fee"]) for f in late))

    def lb_fills(self):
        return [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]

    def lb_orders(self):
        return [o for o in self.ledger()["orders"] if o["symbol"] == self.venue_symbol()]

    # ---- cases ------------------------------------------------------------------------------

    def run_ioc_booked_late(self, size, after_s=15):
        """A taker ticket of one IOC whose placement the venue never answers and books `after_s`
        seconds after it came, at a book that stands still: the IOC fills then. Until that moment
        nobody at the venue knows the order; after it, the venue holds the target and no more, and
        the ticket's record and TCA hold what the venue traded, the IOC's trade alone."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.lb_switch(count=1, after_s=after_s, answer="none")
        tid = self.place(round(start + size, 9), strategy="taker", constraint_ms=60000)["ticket_id"]
        taken = self.lb_first_taken()
        booking = self.lb_booked(after_s + PATIENCE_S)
        self.assertEqual(booking["client_id"], taken["client_id"])
        self.assertEqual(booking["status"], "FILLED", booking)

        self.wait_record_agrees(tid, 30)
        ticket, tca = self.query(tid), self.tca(tid)
        fills = self.lb_fills()
        got = {
            "status": ticket["status"],
            "venue position": round(self.holding(), 9),
            "orders that traded": sorted({f["order_id"] for f in fills}, key=str),
            "orders placed": len(self.lb_orders()),
            "record executed": round(ticket["executed_position"], 9),
            "TCA fill_size": round(tca["fill_size"], 9),
        }
        want = {
            "status": "COMPLETE", "venue position": round(start + size, 9), "orders that traded": [booking["order_id"]],
            "orders placed": 1, "record executed": round(size, 9), "TCA fill_size": round(abs(size), 9),
        }
        self.assertEqual(got, want, f"\nfills {fills}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.open_orders(), [])

    def run_ioc_refused_past_validity(self, size, answer, after_s=40, cut=False):
        """A taker ticket of one IOC whose placement the venue answers `answer` ("error": at once
        with its own "outcome unknown" failure; "none": never, and with `cut` the order-entry
        socket is cut once it is taken in) while its matching engine takes it up only `after_s`
        seconds later, past the validity the placement carries: the venue refuses it then. Meanwhile the executor, told by the venue that it does not know the order past
        that validity, places again: the venue ends at the target and no more, the late placement
        never trades, and the ticket's record and TCA hold what the venue traded."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.lb_switch(count=1, after_s=after_s, answer=answer)
        tid = self.place(round(start + size, 9), strategy="taker", constraint_ms=90000)["ticket_id"]
        # One IOC, at the catch-up of the schedule (72 s in).
        taken = wait_for(self.lb_taken, 80, step_s=0.2)
        self.assertTrue(taken, f"no placement reached the venue\n{self.daemon.log_tail(30)}")
        taken = taken[0]
        if cut:
            self.venue.post("/_sim/drop", {"what": "trading"})
        got = wait_for(lambda: [b for b in self.lb_taken() if b["booked_ms"] or b["refused"]], after_s + PATIENCE_S,
                       step_s=0.5)
        self.assertTrue(got, f"{self.lb_taken()}\n{self.daemon.log_tail(30)}")
        booking = got[0]
        trace(f"late placement at its booking time: {booking}")
        self.assertEqual(booking["client_id"], taken["client_id"])
        self.assertIsNotNone(booking["refused"], f"booked past its validity: {booking}\n{self.daemon.log_tail(30)}")

        self.wait_record_agrees(tid, 30)
        ticket, tca = self.query(tid), self.tca(tid)
        fills = self.lb_fills()
        late = [o for o in self.lb_orders() if o.get("client_order_id") == booking["client_id"]]
        got = {
            "status": ticket["status"],
            "venue position": round(self.holding(), 9),
            "venue traded": round(sum(_num(f["qty"]) for f in fills), 9),
            "late placement on the book": late,
            "record executed": round(ticket["executed_position"], 9),
            "TCA fill_size": round(tca["fill_size"], 9),
        }
        want = {
            "status": "COMPLETE", "venue position": round(start + size, 9), "venue traded": round(abs(size), 9),
            "late placement on the book": [], "record executed": round(size, 9), "TCA fill_size": round(abs(size), 9),
        }
        self.assertEqual(got, want, f"\nfills {fills}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.open_orders(), [])

    def run_child_booked_late_unheard(self, size, after_s=25):
        """A maker ticket whose one child is answered at once with the venue's error for a request
        whose outcome it does not know; the lookup by its client id does not find it, and the venue
        books it `after_s` seconds later, another client taking it at once at its own price, with
        every push of that moment lost. The ticket's record, its end report and its TCA hold that
        trade and its fee, and the venue holds the target and no more."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.lb_switch(count=1, after_s=after_s, answer="error", fill=True, lose_pushes=True)
        tid = self.place(round(start + size, 9))["ticket_id"]
        taken = self.lb_first_taken()
        booking = self.lb_booked(after_s + PATIENCE_S)
        self.assertEqual(booking["status"], "FILLED", booking)
        traded, fee = self.lb_late_trade(booking, size, taken)

        def record_agrees():
            ticket, tca = self.query(tid), self.tca(tid)
            return (ticket["status"] != "OPEN" and abs(ticket["executed_position"] - traded) < 1e-9
                    and abs(tca["fill_size"] - abs(traded)) < 1e-9)

        # The trade may reach the record after the ticket has ended on the venue's position.
        wait_for(record_agrees, PATIENCE_S, step_s=0.2)
        ticket, tca = self.query(tid), self.tca(tid)
        ended = wait_for(lambda: self.service_reports(tid, "TicketComplete") or self.service_reports(tid, "TicketCancel"),
                         30, step_s=0.2)
        fills = self.lb_fills()
        got = {
            "status": ticket["status"],
            "record executed": round(ticket["executed_position"], 9),
            "end report executed": round(ended[-1]["executed_position"], 9) if ended else None,
            "TCA fill_size": round(tca["fill_size"], 9),
            "TCA fee": round(tca["maker_fill_fee"] + tca["taker_fill_fee"], 8),
            "TCA over_size": tca.get("over_size", 0.0),
            "venue position": round(self.holding(), 9),
            "orders that traded": sorted({f["order_id"] for f in fills}, key=str),
        }
        want = {
            "status": "COMPLETE", "record executed": round(traded, 9), "end report executed": round(traded, 9),
            "TCA fill_size": round(abs(traded), 9), "TCA fee": round(fee, 8), "TCA over_size": 0.0,
            "venue position": round(start + traded, 9), "orders that traded": [booking["order_id"]],
        }
        self.assertEqual(got, want, f"\nlate order {booking}\nfills {fills}\n{self.daemon.log_tail(40)}")
        self.assertTrue(wait_for(lambda: self.open_orders() == [], 10, step_s=0.2), self.open_orders())

    def run_child_booked_past_window_ticket_canceled(self, size, after_s=8):
        """A maker ticket whose one child is answered at once with the venue's error for a request
        whose outcome it does not know, and booked `after_s` seconds later, past the window the
        request was signed for (as in a venue incident), another client taking it at once with every
        push lost; the ticket is canceled 1 s after the placement. The order ends "not known" and the
        ticket's cancel is reported before the booking: the trade, read back once the venue's position
        shows it, still reaches the ticket's record, its TCA and its last end report, with its fee."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.lb_switch(count=1, after_s=after_s, answer="error", fill=True, lose_pushes=True)
        tid = self.place(round(start + size, 9))["ticket_id"]
        taken = self.lb_first_taken()
        time.sleep(min(1.0, max(0.0, (taken["taken_ms"] + 1000) / 1000 - time.time())))
        got = self.daemon.call("ticket.cancel", {"ticket_id": tid})
        self.assertIn("result", got, got)
        booking = self.lb_booked(after_s + PATIENCE_S)
        self.assertEqual(booking["status"], "FILLED", booking)
        traded, fee = self.lb_late_trade(booking, size, taken)

        def last_end():
            ends = self.service_reports(tid, "TicketCancel")
            return ends[-1] if ends else None

        def all_agree():
            ticket, tca, end = self.query(tid), self.tca(tid), last_end()
            return (end is not None and abs(end["executed_position"] - traded) < 1e-9
                    and abs(ticket["executed_position"] - traded) < 1e-9
                    and abs(tca["fill_size"] - abs(traded)) < 1e-9
                    and abs(tca["maker_fill_fee"] + tca["taker_fill_fee"] - fee) < 1e-8)

        # The venue's position shows the trade at its next read; its fills are read back then.
        wait_for(all_agree, 3 * PATIENCE_S, step_s=0.2)
        ticket, tca = self.query(tid), self.tca(tid)
        fills = self.lb_fills()
        ends = [round(r["executed_position"], 9) for r in self.service_reports(tid, "TicketCancel")]
        # Reported before the booking, then again once its trade came; on a loaded machine the venue
        # may book the order before the second lookup ends it "not known", and the one end report
        # carries the trade.
        want_ends = [round(traded, 9)] if ends == [round(traded, 9)] else [0.0, round(traded, 9)]
        got = {
            "status": ticket["status"],
            "record executed": round(ticket["executed_position"], 9),
            "end reports executed": ends,
            "TCA fill_size": round(tca["fill_size"], 9),
            "TCA fee": round(tca["maker_fill_fee"] + tca["taker_fill_fee"], 8),
            "venue position": round(self.holding(), 9),
            "orders that traded": sorted({f["order_id"] for f in fills}, key=str),
        }
        want = {
            "status": "CANCEL", "record executed": round(traded, 9), "end reports executed": want_ends,
            "TCA fill_size": round(abs(traded), 9), "TCA fee": round(fee, 8),
            "venue position": round(start + traded, 9), "orders that traded": [booking["order_id"]],
        }
        self.assertEqual(got, want, f"\nlate order {booking}\nfills {fills}\n{self.daemon.log_tail(60)}")
        self.assertTrue(wait_for(lambda: self.open_orders() == [], 10, step_s=0.2), self.open_orders())
