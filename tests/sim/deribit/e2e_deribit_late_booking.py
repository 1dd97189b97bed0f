"""End to end on the Deribit simulator: a taker's IOC that the venue books late.

PerpIocBookedLate: the venue takes the IOC's placement in and neither answers nor books it for
5 s, inside the validity the placement carries; until then a lookup by its label finds nothing.
Once booked it fills: the venue must then hold the ticket's target and no more, and the ticket's
record and TCA what it traded.

PerpIocAnsweredUnknownRefusedLate: the placement is answered at once 11094 "internal_server_error"
and its matching engine takes it up 40 s later, past its valid_until: refused "timed_out". The
venue never holds more than the target; record and TCA agree with it.

PerpTwapAnsweredPushesLost: a 2-minute TWAP whose first IOC is answered at once, with the order
and its trade, while every private push of it is lost: the next children go out on their
schedule, none held back waiting for pushes that never come.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

from decimal import Decimal  # noqa: E402

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from e2e_deribit import Perp  # noqa: E402
from e2e_late_booking import LateBooking  # noqa: E402


class PerpIocBookedLate(LateBooking, Perp):
    def test_the_venue_ends_at_the_target_and_the_record_and_tca_hold_its_trade(self):
        self.run_ioc_booked_late(0.001, after_s=5)


class PerpIocAnsweredUnknownRefusedLate(LateBooking, Perp):
    def test_the_late_booking_is_refused_by_its_validity_and_the_venue_ends_at_the_target(self):
        self.run_ioc_refused_past_validity(0.001, "error", after_s=40)


class PerpTwapAnsweredPushesLost(Perp):
    # A 0.1 BTC ticket over 120 s: one 0.001 lot is due every 1.2 s of the schedule.
    SLOT_MS = 1200

    def placements(self):
        return [e for e in self.venue.get("/_sim/requests")["ws_api"]
                if e["method"] in ("private/buy", "private/sell")]

    def test_the_next_children_go_out_on_their_schedule(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.venue.post("/_sim/account", {"lose_order_pushes": 1})
        tid = self.place(round(start + 0.1, 9), strategy="twap", constraint_ms=120000)["ticket_id"]
        first = wait_for(self.placements, common.PATIENCE_S, step_s=0.1)
        self.assertTrue(first, self.daemon.log_tail(30))
        t0 = first[0]["time_ms"]
        # Past the 5 s after which an unanswered placement holds its symbol, and well short of the
        # 60 s it would hold it for.
        wait_for(lambda: [p for p in self.placements() if p["time_ms"] >= t0 + 12000], 30, step_s=0.2)
        times = [p["time_ms"] for p in self.placements() if p["time_ms"] <= t0 + 15000]
        gaps = [b - a for a, b in zip(times, times[1:])]
        common.trace(f"placements at {[t - t0 for t in times]} ms")
        self.assertTrue(times[-1] >= t0 + 12000 and gaps and max(gaps) <= self.SLOT_MS + 2000,
                        f"placements at {[t - t0 for t in times]} ms\n{self.daemon.log_tail(40)}")
        got = self.daemon.call("ticket.cancel", {"ticket_id": tid})
        self.assertIn("result", got, got)

        def record_agrees():
            traded = sum(float(Decimal(f["qty"])) for f in self.ledger()["fills"] if f["symbol"] == self.symbol)
            ticket = self.query(tid)
            return ticket["status"] != "OPEN" and abs(ticket["executed_position"] - traded) < 1e-9

        self.assertTrue(wait_for(record_agrees, 30, step_s=0.2), f"{self.query(tid)}\n{self.daemon.log_tail(40)}")
        self.gone()


if __name__ == "__main__":
    common.main()
