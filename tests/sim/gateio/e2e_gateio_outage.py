"""End to end: the real daemon against the Gate.io simulator while the venue refuses the order-entry
login and the private channels. Gate.io cancels go over the order-entry connection; with that
connection refused, a cancel must still reach the venue over its REST cancel, and a ticket ends
only once the venue has cancelled its order.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest.
"""

import os
import sys
import time
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from e2e_gateio import FUT, KEY, SPOT  # noqa: E402

REFUSED = "gate ws_api login refused"


class RefusedLogins(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {FUT: 40.0, SPOT: 40.0}
    record_service = True

    def credentials(self):
        return KEY

    def refuse_logins(self):
        """Every login from now on is refused, the private channels' too, and the open order-entry
        connection and private stream are cut; returns once the daemon has been refused again."""
        seen = self.daemon.log_text().count(REFUSED)
        self.venue.post("/_sim/login", {"refuse": -1})
        self.addCleanup(lambda: self.venue.post("/_sim/login", {"refuse": 0}))
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/drop", {"what": "trading", "abrupt": True})
        refused = wait_for(lambda: self.daemon.log_text().count(REFUSED) > seen, 20)
        self.assertTrue(refused, self.daemon.log_tail(30))

    def cross_after(self, order):
        """Moves the book across the price of `order`, as a taker on the other side would."""
        price = Decimal(order["price"])
        bid, ask = (price - 2 * self.tick, price - self.tick) if order["side"] == "BUY" else \
            (price + self.tick, price + 2 * self.tick)
        self.venue.post("/_sim/market", {"market": self.market, "symbol": order["symbol"], "bid": str(bid),
                                         "ask": str(ask)})

    def cancel_while_refused(self):
        """A ticket cancelled with its child resting while the order-entry login and the private
        channels are refused: the cancel reaches the venue over REST, the ticket ends only after the
        venue cancelled the order, and the market crossing its price later trades nothing."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        tid = self.place(self.target)["ticket_id"]
        order = self.resting()[0]
        self.refuse_logins()
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        self.settled(tid)
        # The ticket ended: by then the venue holds the order cancelled, not working.
        states = [o["status"] for o in self.ledger()["orders"] if o["order_id"] == order["order_id"]]
        self.assertEqual(states, ["CANCELED"], self.daemon.log_tail(40))
        deletes = [r for r in self.venue.get("/_sim/requests")["rest"]
                   if r["method"] == "DELETE" and r["path"] == self.cancel_path + order["client_order_id"]]
        self.assertEqual([r["status"] for r in deletes][:1], [200], deletes)
        self.cross_after(order)
        time.sleep(0.3)  # a few of the simulator's matching steps
        self.assertEqual([f for f in self.ledger()["fills"] if f["order_id"] == order["order_id"]], [])
        self.assert_ended_with(tid, 0.0, abs(self.target - start))
        self.assertAlmostEqual(self.holding(), start, places=9)


    def expire_while_refused(self):
        """A ticket whose time runs out with its child resting while the order-entry login and the
        private channels are refused: its child is cancelled over REST before the ticket reports its
        end, and the market crossing the child's price later trades nothing. (New orders of its end
        phase cannot leave without the connection: they are refused, not sent.)"""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        tid = self.place(self.target, constraint_ms=60000)["ticket_id"]
        order = self.resting()[0]
        self.refuse_logins()
        got = wait_for(lambda: self.service_reports(tid, "TicketExpired"), 90)
        self.assertTrue(got, f"{self.service.reports([tid])}\n{self.daemon.log_tail(40)}")
        states = {o["order_id"]: o["status"] for o in self.ledger()["orders"]}
        self.assertEqual(states.get(order["order_id"]), "CANCELED", self.daemon.log_tail(40))
        self.assertEqual(self.open_orders(), [])
        self.cross_after(order)
        time.sleep(0.3)  # a few of the simulator's matching steps
        self.assertEqual([f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()], [])


class FuturesMarket:
    entry, market, symbol = FUT, "futures", "BTC_USDT"
    target, tick = 5, Decimal("0.1")
    cancel_path = "/api/v4/futures/usdt/orders/"

    def holding(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))


class SpotMarket:
    entry, market, symbol = SPOT, "spot", "ETH_BTC"
    target, tick = 20.5, Decimal("0.00001")
    cancel_path = "/api/v4/spot/orders/"

    def holding(self):
        b = self.ledger()["balances"]["ETH"]
        return float(b["free"]) + float(b["locked"])


class FuturesCancelWhileLoginsRefused(FuturesMarket, RefusedLogins):
    def test_a_cancel_goes_over_rest_while_logins_are_refused(self):
        self.cancel_while_refused()


class SpotCancelWhileLoginsRefused(SpotMarket, RefusedLogins):
    def test_a_cancel_goes_over_rest_while_logins_are_refused(self):
        self.cancel_while_refused()


class FuturesExpiryWhileLoginsRefused(FuturesMarket, RefusedLogins):
    def test_an_expiring_ticket_cancels_its_child_over_rest(self):
        self.expire_while_refused()


class SpotExpiryWhileLoginsRefused(SpotMarket, RefusedLogins):
    def test_an_expiring_ticket_cancels_its_child_over_rest(self):
        self.expire_while_refused()


if __name__ == "__main__":
    common.main()
