"""End to end on the Binance simulator: a ticket replaced while its child's fill is still on its way.

Ticket A's resting maker child fills while the venue holds its private pushes back; ticket B on
the same symbol then replaces A, whose cancel meets an order that is gone, so A waits for the
venue's word on it. The pushes come out during that wait, the position push before the trade
or after it (the venue orders the pushes of one kind only). Whatever their order, and whether B
completes on the position A's fill leaves or is cancelled by the user meanwhile, each ticket's
executed size is what its own orders traded: A's fill is A's alone, B shows none of it. The
service hears of A's end before B's activation, and of B's end after both.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

from decimal import Decimal

from e2e_binance import TicketCase, wait_for
import e2e_common as common

SIZE_EPS = 1e-9


class SupersedeWhileTheOldTicketWaits(TicketCase):
    entry, market, symbol, tick = "binance-futures", "futures", "BTCUSDT", Decimal("0.1")
    record_service = True
    # Each case: B's target, whether the position push comes before the trade, whether the user
    # cancels B while A waits.
    new_target, account_first, cancel_new = None, None, None
    old_target = 0.002

    def place(self, target):
        got = self.daemon.call("ticket.place", {"exchange": self.entry, "symbol": self.symbol, "strategy": "maker",
                                                "target_position": target, "time_constraint_ms": 600000})
        self.assertIn("result", got, got)
        return got["result"]

    def query(self, tid):
        rc, out = self.daemon.cli("ticket", "query", "--ticket-id", tid)
        self.assertEqual(rc, 0, out)
        return out["tickets"][0]

    def ended(self, tid):
        return self.daemon.ticket_status(tid) != "OPEN"

    def test_each_ticket_shows_what_its_own_orders_traded(self):
        self.venue.post("/_sim/market", {"walk": False})
        self.venue.post("/_sim/account", {"account_first": self.account_first})
        a = self.place(self.old_target)
        child = wait_for(self.open_orders, 15)
        self.assertTrue(child, f"no resting child of A\n{self.daemon.log_tail()}")
        child = child[0]
        orders_before = {o["order_id"] for o in self.ledger()["orders"]}

        # A's child fills while the venue holds its pushes back.
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": True})
        self.addCleanup(self.venue.post, "/_sim/hold", {"what": "user_stream", "on": False})
        a_fills = self.cross(child)

        b = self.place(self.new_target)
        self.assertEqual(b.get("_superseded_ticket_id"), a["ticket_id"], b)
        # The replaced ticket's cancel meets an order that is gone: A now waits for the venue's word.
        def names_child(params):
            return (str(params.get("orderId")) == str(child["order_id"])
                    or params.get("origClientOrderId") == child["client_order_id"])
        cancel_sent = wait_for(lambda: [r for r in self.venue.get("/_sim/requests")["ws_api"]
                                        if r["method"] == "order.cancel" and names_child(r["params"])], 10)
        self.assertTrue(cancel_sent, self.daemon.log_tail(30))
        if self.cancel_new:
            # Over the socket, not the command line: it must land inside A's wait on a loaded machine too.
            got = self.daemon.call("ticket.cancel", {"ticket_id": b["ticket_id"]})
            self.assertIn("result", got, got)
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": False})

        ids = (a["ticket_id"], b["ticket_id"])
        done = wait_for(lambda: all(self.ended(t) for t in ids), 30, step_s=0.2)
        self.assertTrue(done, f"{[self.query(t) for t in ids]}\n{self.daemon.log_tail(40)}")
        a_now, b_now = self.query(a["ticket_id"]), self.query(b["ticket_id"])
        self.assertEqual((a_now["status"], a_now["cancel_reason"]), ("CANCEL", "superseded"), a_now)
        self.assertEqual(b_now["status"], "CANCEL" if self.cancel_new else "COMPLETE", b_now)

        # Each ticket's executed size is its own orders' trades: A's fill, B none.
        ledger = self.ledger()
        traded = sum(Decimal(f["qty"]) * (1 if f["side"] == "BUY" else -1) for f in ledger["fills"]
                     if f["symbol"] == self.symbol)
        a_traded = sum(Decimal(f["qty"]) * (1 if f["side"] == "BUY" else -1) for f in a_fills)
        self.assertEqual(traded, a_traded, ledger["fills"])
        shown = f"A {a_now}\nB {b_now}\n{self.daemon.log_tail(40)}"
        self.assertAlmostEqual(a_now["executed_position"], float(a_traded), delta=SIZE_EPS, msg=shown)
        self.assertAlmostEqual(b_now["executed_position"], 0.0, delta=SIZE_EPS, msg=shown)
        # B starts where A's trades leave the position.
        self.assertAlmostEqual(b_now["init_position"], a_now["init_position"] + float(a_traded), delta=SIZE_EPS,
                               msg=shown)
        b_orders = [o for o in ledger["orders"] if o["symbol"] == self.symbol and o["order_id"] not in orders_before]
        if not self.cancel_new:
            # The fill brought the position to B's target: B had nothing to place.
            self.assertEqual(b_orders, [], shown)
        self.assertEqual(self.open_orders(), [], shown)

        # The service hears of A's end, then of B's activation from where A left it, then of B's end,
        # each with the size the ticket shows.
        b_end = "TicketCancel" if self.cancel_new else "TicketComplete"
        def ends():
            return [r for r in self.service.reports(ids) if r["type"] in ("TicketCancel", "TicketComplete")]
        self.assertTrue(wait_for(lambda: len(ends()) >= 2, 15, step_s=0.2),
                        f"{self.service.reports()}\n{self.daemon.log_tail(40)}")
        steps = ("TicketActivated", "TicketCancel", "TicketComplete", "TicketExpired")
        reports = [(r["type"], r["ticket_id"]) for r in self.service.reports(ids) if r["type"] in steps]
        expected = [("TicketActivated", a["ticket_id"]), ("TicketCancel", a["ticket_id"]),
                    ("TicketActivated", b["ticket_id"]), (b_end, b["ticket_id"])]
        self.assertEqual(reports, expected, f"{self.service.reports(ids)}\n{self.daemon.log_tail(40)}")
        got = {(r["type"], r["ticket_id"]): r for r in self.service.reports(ids)}
        a_cancel, b_active, b_done = (got[("TicketCancel", a["ticket_id"])], got[("TicketActivated", b["ticket_id"])],
                                      got[(b_end, b["ticket_id"])])
        self.assertEqual(a_cancel["cancel_reason"], "superseded", a_cancel)
        self.assertAlmostEqual(a_cancel["executed_position"], float(a_traded), delta=SIZE_EPS, msg=a_cancel)
        self.assertAlmostEqual(b_done["executed_position"], 0.0, delta=SIZE_EPS, msg=b_done)
        self.assertAlmostEqual(b_active["init_position"], b_now["init_position"], delta=SIZE_EPS, msg=b_active)
        self.assertEqual(self.daemon.stop(), 0)


# B's target is A's: the fill completes B on the position alone.
class FuturesSupersedeSameTargetAccountFirst(SupersedeWhileTheOldTicketWaits):
    new_target, account_first, cancel_new = 0.002, True, False


class FuturesSupersedeSameTargetTradeFirst(SupersedeWhileTheOldTicketWaits):
    new_target, account_first, cancel_new = 0.002, False, False


# B wants more, and the user cancels it while A still waits.
class FuturesSupersedeThenCancelAccountFirst(SupersedeWhileTheOldTicketWaits):
    new_target, account_first, cancel_new = 0.004, True, True


class FuturesSupersedeThenCancelTradeFirst(SupersedeWhileTheOldTicketWaits):
    new_target, account_first, cancel_new = 0.004, False, True


del SupersedeWhileTheOldTicketWaits  # a base, not a case

if __name__ == "__main__":
    common.main()
