"""End to end on the Bitget simulator, classic futures: a child placement answered HTTP 500
"Request timed out" that the venue books 25 s later.

Meanwhile `/api/v2/mix/order/detail` by its clientOid answers 40109 and the fill list is empty.
Once booked, another client takes the order at once, before any open-order list, and every push of
that moment is lost: the ticket's record, end report and TCA must still hold that trade and its
fee, and the venue the target and no more.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_bitget import Futures  # noqa: E402
from e2e_late_booking import LateBooking  # noqa: E402


class FuturesChildBookedLateUnheard(LateBooking, Futures):
    record_service = True
    holding = Futures.position

    def test_the_late_trade_is_the_tickets_and_nothing_is_bought_beyond_the_target(self):
        self.run_child_booked_late_unheard(0.001)


if __name__ == "__main__":
    common.main()
