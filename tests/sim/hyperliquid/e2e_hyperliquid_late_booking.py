"""End to end on the Hyperliquid simulator: a taker's IOC that the venue books late.

PerpIocBookedLate: the venue takes the IOC's post in and neither answers nor books it for 5 s,
inside the expiresAfter the action carries; until then its orderStatus by cloid is "unknownOid".
Once booked it fills: the venue must then hold the ticket's target and no more, and the ticket's
record and TCA what it traded.

PerpIocRefusedPastExpiry: the post is never answered, its socket is cut, and the venue takes the
action up 40 s later, past its expiresAfter: refused. The venue never holds more than the target; record and TCA agree.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_hyperliquid import Perp  # noqa: E402
from e2e_late_booking import LateBooking  # noqa: E402


class PerpIocBookedLate(LateBooking, Perp):
    def test_the_venue_ends_at_the_target_and_the_record_and_tca_hold_its_trade(self):
        # Worth a little over the venue's 10 USDC minimum: the schedule's children stay below it
        # until the catch-up takes the whole ticket in one IOC. A larger ticket splits into a child
        # and a remainder below the minimum, which no order can trade.
        self.run_ioc_booked_late(0.00017, after_s=5)


class PerpIocRefusedPastExpiry(LateBooking, Perp):
    def test_the_late_booking_is_refused_by_its_expiry_and_the_venue_ends_at_the_target(self):
        self.run_ioc_refused_past_validity(0.00017, "none", after_s=40, cut=True)


if __name__ == "__main__":
    common.main()
