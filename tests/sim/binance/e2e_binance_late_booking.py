"""End to end on the Binance futures simulator: a child placement answered "send status unknown;
execution status unknown" (HTTP 503, -1007) that the venue books 25 s later, or 8 s later with its
ticket canceled meanwhile.

Meanwhile `GET /fapi/v1/order` by its client id answers -2013 "Order does not exist." and the trade
list is empty. Once booked, another client takes the order at once, before any open-order list, and
every push of that moment is lost: the ticket's record, end report and TCA must still hold that
trade and its fee, and the venue the target and no more.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_binance_outage import FuturesCase  # noqa: E402
from e2e_late_booking import LateBooking  # noqa: E402


class FuturesChildBookedLateUnheard(LateBooking, FuturesCase):
    def before_start(self):
        # A book that never moves: the warm-up's quote, read seconds before the ticket, must still
        # be the venue's when the child is booked 25 s later, or its post-only crosses by then.
        super().before_start()
        self.venue_args += ["--vol", "0"]

    def test_the_late_trade_is_the_tickets_and_nothing_is_bought_beyond_the_target(self):
        self.run_child_booked_late_unheard(0.002)


class FuturesChildBookedPastWindowTicketCanceled(LateBooking, FuturesCase):
    """The same child booked 8 s after it came, past the 6 s a Binance request signed with the
    default recvWindow can be taken in, its ticket canceled 1 s after the placement."""

    def before_start(self):
        super().before_start()
        self.venue_args += ["--vol", "0"]

    def test_the_trade_reaches_the_ended_tickets_record_tca_and_report(self):
        self.run_child_booked_past_window_ticket_canceled(0.002)


if __name__ == "__main__":
    common.main()
