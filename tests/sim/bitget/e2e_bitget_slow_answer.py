"""End to end: a placement the Bitget simulator leaves unanswered holds no other order of the
daemon. Spot orders go over REST: the next placements, on other pairs, must reach the venue and be
answered while the first still waits for its answer.

Run by CTest with CORVANITE_BIN naming the built executable.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_bitget import Spot  # noqa: E402
from e2e_common import PATIENCE_S, wait_for  # noqa: E402

PLACE = "/api/v2/spot/trade/place-order"


class SpotPlacementUnanswered(Spot):
    def before_start(self):
        super().before_start()
        # No connection to the venue is kept alive: the first placement opens the first one.
        self.venue_args += ["--close-connections"]

    def unanswered(self):
        return [r for r in self.venue.get("/_sim/requests")["rest"] if r.get("unanswered")]

    def test_one_unanswered_placement_holds_no_other(self):
        self.ready()
        common.wait_quoted(self.daemon, self.entry, "btc-usdt")
        self.venue.post("/_sim/market", {"walk": False})
        self.venue.post("/_sim/account", {"unanswered_placements": 1})
        # The first placement of the run waits at the venue with no answer.
        slow = self.daemon.call("ticket.place", {"exchange": self.entry, "symbol": "BTCUSDT", "strategy": "maker",
                                                 "target_position": 2.01, "time_constraint_ms": 600000})
        self.assertIn("result", slow, slow)
        self.assertTrue(wait_for(self.unanswered, PATIENCE_S), self.daemon.log_tail(30))
        # A ticket on another pair places at once, and the venue answers it.
        self.place(20.5, constraint_ms=600000)
        resting = wait_for(self.open_orders, PATIENCE_S)
        rest = self.venue.get("/_sim/requests")["rest"]
        self.assertTrue(resting, f"{rest}\n{self.daemon.log_tail(30)}")
        held = self.unanswered()
        self.assertEqual(len(held), 1, held)
        # The next placement reached the venue while the daemon still waited for the first answer.
        placed = [r for r in rest if r["path"] == PLACE and r.get("status") == 200]
        self.assertTrue(placed, rest)
        self.assertEqual(placed[0].get("beside_unanswered"), 1, f"{rest}\n{self.daemon.log_tail(30)}")
        # Let the first one go: it is answered and rests too.
        self.venue.post("/_sim/account", {"unanswered_placements": 0})
        self.assertTrue(wait_for(lambda: [o for o in self.ledger()["open_orders"] if o["symbol"] == "BTCUSDT"],
                                 PATIENCE_S), self.daemon.log_tail(30))
        self.assertEqual(self.daemon.stop(), 0)


if __name__ == "__main__":
    common.main()
