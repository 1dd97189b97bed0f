"""End to end on the KuCoin simulator, spot: a placement answered HTTP 500 "Internal Server Error"
that the venue never books, while its lookup by clientOid answers 400100 "order not exist." (the
venue's code for an order it does not hold, in a text of its own). KuCoin names no validity for an
order request: the ticket waits out the venue's settle time (a minute) and the lookup asked after
it, not for ever, then places again and completes.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_common import PATIENCE_S, trace, wait_for  # noqa: E402
from e2e_kucoin import SPOT, EndToEnd  # noqa: E402
from e2e_late_booking import LateBooking  # noqa: E402

PLACE = "/api/v1/orders"
LOOKUP = "/api/v1/order/client-order/"
# The settle time of a venue that names no validity, the lookup after it and its answer.
PLACES_AGAIN_WITHIN_S = 60 + 3
SIZE = 0.00001


class SpotPlacementNeverBooked(LateBooking, EndToEnd):
    entry, market, symbol, pair, base = SPOT, "spot", "BTC-USDT", "btc-usdt", "BTC"

    def holding(self):
        b = self.ledger()["balances"].get(self.base, {"free": "0", "locked": "0"})
        return float(b["free"]) + float(b["locked"])

    def requests(self):
        return self.venue.get("/_sim/requests")["rest"]

    def test_the_ticket_places_again_after_the_settle_time_and_completes(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        self.venue.post("/_sim/account", {"spot_lookup_not_found": "400100"})
        self.lb_switch(count=1, after_s=None, answer="error")
        # One IOC of the pair's smallest size.
        tid = self.place(round(start + SIZE, 9), strategy="taker", constraint_ms=60000)["ticket_id"]
        taken = self.lb_first_taken()
        asked = wait_for(lambda: [r for r in self.requests() if r["path"] == LOOKUP + taken["client_id"]], PATIENCE_S)
        self.assertTrue(asked, f"the order was not looked up\n{self.daemon.log_tail(30)}")
        self.assertEqual((asked[0]["status"], asked[0].get("code")), (400, "400100"), asked)

        def placed_again():
            return [r for r in self.requests() if r["path"] == PLACE and r["method"] == "POST"
                    and r["time_ms"] > taken["taken_ms"] and r["status"] == 200]

        again = wait_for(placed_again, PLACES_AGAIN_WITHIN_S + 5, step_s=0.2)
        lookups = [r for r in self.requests() if r["path"].startswith(LOOKUP)]
        trace(f"lookups {[(r['time_ms'] - taken['taken_ms'], r['status'], r.get('code')) for r in lookups]}")
        waited_s = (again[0]["time_ms"] - taken["taken_ms"]) / 1000 if again else None
        self.assertTrue(again and waited_s <= PLACES_AGAIN_WITHIN_S,
                        f"placed again after {waited_s} s; {len(lookups)} lookups\n{self.daemon.log_tail(30)}")
        ticket = self.wait_complete(tid, PATIENCE_S)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.symbol]
        traded = sum(float(f["qty"]) for f in fills)
        got = {"venue holding": round(self.holding(), 9), "record executed": round(ticket["executed_position"], 9),
               "TCA fill_size": round(self.tca(tid)["fill_size"], 9), "late placement booked": self.lb_taken()[0]["booked_ms"]}
        want = {"venue holding": round(start + SIZE, 9), "record executed": round(traded, 9),
                "TCA fill_size": round(traded, 9), "late placement booked": None}
        self.assertEqual(got, want, f"\nfills {fills}\n{self.daemon.log_tail(30)}")
        self.assertAlmostEqual(traded, SIZE, places=9)


if __name__ == "__main__":
    common.main()
