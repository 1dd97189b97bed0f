"""End to end on the Kraken futures simulator: a trade read back over REST before the private feed
shows it with its fee.

A resting child fills while the private feed is away (every login refused) and its ticket is
cancelled. The venue's trade list (`GET /derivatives/api/v3/fills`) names the trade but carries
no fee, as Kraken documents it: the ticket ends on it, its fee at the account's rate (read from
the venue's fee schedule) and marked so. Once the feed is back its `fills_snapshot` lists the same
trade with `fee_paid`. The trade counts once, and that later copy completes it: the ticket's TCA
holds the fill once and the venue's fee once.

A fill push lost on a live feed (no reconnect): the order's end and the position come, its trade
does not. The ticket reaches its target and ends within seconds on the venue's trade list, its
fee at the rate; the next reconnect's snapshot names the fee, which then stands once.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import trace, wait_for  # noqa: E402
from e2e_kraken import Futures  # noqa: E402

FILLS = "/derivatives/api/v3/fills"
OUTAGE_S = 25


class FeeCase(Futures):
    def one_resting_child(self, size):
        """A ticket buying `size` on a book that stands still, its child resting: the position
        before it, its id and the child."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.position()
        tid = self.place(start + size, constraint_ms=60000)["ticket_id"]
        return start, tid, self.resting()[0]

    def crossed(self, child):
        """The book crosses the child: what it traded and the fee the venue charged, with the
        venue's fills of it."""
        self.cross(child, 0.5, 1)
        fills = [f for f in self.ledger()["fills"] if f["order_id"] == child["order_id"]]
        traded = round(sum(float(f["qty"]) for f in fills), 9)
        fee = round(sum(float(f["fee"]) for f in fills), 9)
        self.assertGreater(fee, 0.0, fills)
        return traded, fee, fills


class FuturesFeeCompletedBySnapshot(FeeCase):
    def test_the_tca_carries_the_venues_fee_once(self):
        start, tid, child = self.one_resting_child(0.01)
        self.venue.post("/_sim/login", {"refuse": -1})
        self.addCleanup(self.venue.post, "/_sim/login", {"refuse": 0})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        cut = time.monotonic()
        seen = len(self.venue.get("/_sim/requests")["rest"])
        traded, fee, fills = self.crossed(child)
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))

        # The trade comes in first over REST, without its fee.
        read = wait_for(lambda: [r for r in self.venue.get("/_sim/requests")["rest"][seen:]
                                 if r["path"] == FILLS and r["status"] == 200], OUTAGE_S, step_s=0.2)
        self.assertTrue(read, f"the trade list was not read during the outage\n{self.daemon.log_tail(40)}")
        counted = wait_for(lambda: "missed fill recovered" in self.daemon.log_tail(200), 15, step_s=0.2)
        self.assertTrue(counted, self.daemon.log_tail(40))
        # The fee never holds the ticket: it ends with the trade, its fee at the account's rate
        # (the schedule's maker rate, which is what the venue charged), marked so.
        ended = wait_for(lambda: (lambda t: t if round(t["fill_size"], 9) == traded else None)(self.tca(tid)), 15,
                         step_s=0.2)
        self.assertTrue(ended, f"{self.tca(tid)}\n{self.daemon.log_tail(40)}")
        self.assertIs(ended.get("fees_at_rate"), True, ended)
        self.assertAlmostEqual(ended["maker_fill_fee"], fee, places=8, msg=ended)
        trace("read back")
        # The feed comes back at the end of the outage, with the trade's fee in its snapshot.
        time.sleep(max(0.0, cut + OUTAGE_S - time.monotonic()))
        logins = len(self.venue.get("/_sim/logins"))
        self.venue.post("/_sim/login", {"refuse": 0})
        back = wait_for(lambda: [x for x in self.venue.get("/_sim/logins")[logins:] if not x["refused"]] and
                        [c for c in self.venue.get("/_sim/connections")
                         if c["kind"] == "user_stream" and "fills" in c["streams"]], 30, step_s=0.2)
        self.assertTrue(back, self.daemon.log_tail(30))

        def tca_fee():
            t = self.tca(tid)
            return round(t["maker_fill_fee"] + t["taker_fill_fee"], 9)

        wait_for(lambda: "fees_at_rate" not in self.tca(tid), 15, step_s=0.2)
        tca = self.tca(tid)
        self.assertNotIn("fees_at_rate", tca)
        self.assertEqual(tca_fee(), fee, tca)
        got = {"TCA fill_size": round(tca["fill_size"], 9), "TCA maker fee": round(tca["maker_fill_fee"], 9),
               "TCA taker fee": round(tca["taker_fill_fee"], 9),
               "executed": round(self.query(tid)["executed_position"], 9)}
        want = {"TCA fill_size": traded, "TCA maker fee": fee, "TCA taker fee": 0.0, "executed": traded}
        self.assertEqual(got, want, f"{tca}\n{fills}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.open_orders(), [])
        self.assertAlmostEqual(self.position(), start + traded, places=9)


class FuturesFillPushLostOnALiveFeed(FeeCase):
    def test_the_ticket_ends_on_the_trade_list_and_the_snapshot_names_its_fee(self):
        # One lot: its one child takes the ticket to its target.
        start, tid, child = self.one_resting_child(0.0001)
        self.assertEqual(float(child["qty"]), 0.0001, child)
        self.venue.post("/_sim/account", {"lose_fill_pushes": 1})
        connects = len(self.venue.get("/_sim/logins"))
        traded, fee, fills = self.crossed(child)

        # The position reaches the target; the order's trade is read from the venue's list.
        done = wait_for(lambda: self.query(tid)["status"] != "OPEN", 20, step_s=0.2)
        self.assertTrue(done, f"{self.query(tid)}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.query(tid)["status"], "COMPLETE")
        self.assertAlmostEqual(self.query(tid)["executed_position"], traded, places=9)
        ended = wait_for(lambda: (lambda t: t if round(t["fill_size"], 9) == traded else None)(self.tca(tid)), 10,
                         step_s=0.2)
        self.assertTrue(ended, f"{self.tca(tid)}\n{self.daemon.log_tail(40)}")
        self.assertIs(ended.get("fees_at_rate"), True, ended)
        self.assertAlmostEqual(ended["maker_fill_fee"] + ended["taker_fill_fee"], fee, places=8, msg=ended)
        self.assertEqual(len(self.venue.get("/_sim/logins")), connects, "the feed never reconnected")
        trace("ended at the rate")

        # A later reconnect's fills snapshot names the fee: it replaces the rate's, once.
        self.venue.post("/_sim/drop", {"what": "user_stream"})
        fixed = wait_for(lambda: "fees_at_rate" not in self.tca(tid), 30, step_s=0.2)
        self.assertTrue(fixed, f"{self.tca(tid)}\n{self.daemon.log_tail(40)}")
        tca = self.tca(tid)
        got = {"TCA fill_size": round(tca["fill_size"], 9),
               "TCA fee": round(tca["maker_fill_fee"] + tca["taker_fill_fee"], 9),
               "executed": round(self.query(tid)["executed_position"], 9)}
        self.assertEqual(got, {"TCA fill_size": traded, "TCA fee": fee, "executed": traded},
                         f"{tca}\n{fills}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.open_orders(), [])
        self.assertAlmostEqual(self.position(), start + traded, places=9)


if __name__ == "__main__":
    common.main()
