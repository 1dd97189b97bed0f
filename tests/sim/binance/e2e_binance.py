"""End to end: the real daemon against the Binance simulator.

Run by CTest with CORVANITE_BIN naming the built executable. Until the daemon's Binance executor
reaches its ready state against the simulator the test skips, saying what it saw.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import Daemon, Venue, wait_for  # noqa: E402,F401

DOC_KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
DOC_SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"
# The futures warm-up fetches candles only from second 10 of a minute on, so without the shifted
# clock its entry may take a minute and a little more to become ready.
READY_WAIT_S = {"binance-futures": 80.0, "binance-spot": 20.0}


class EndToEnd(common.EndToEnd):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = READY_WAIT_S

    def credentials(self):
        return DOC_KEY, DOC_SECRET

    def check_ready(self, info_path, stop=True):
        self.wait_entries_ready(self.entry)
        seen = {(e["method"], e["path"]) for e in self.venue.get("/_sim/requests")["rest"]}
        self.assertIn(("GET", info_path), seen)
        self.assertEqual(self.venue.get(f"/_sim/ledger?market={self.market}")["open_orders"], [])
        if stop:
            self.assertEqual(self.daemon.stop(), 0)


class TicketCase(EndToEnd):
    """A case that works tickets on one symbol of the entry, and ends with nothing the venue
    could not handle."""
    symbol = None

    def setUp(self):
        super().setUp()
        self.wait_entries_ready(self.entry)
        self.addCleanup(self.check_nothing_unhandled)

    def check_nothing_unhandled(self):
        if self.venue.proc.poll() is None:
            self.assertEqual(self.venue.get("/_sim/unhandled"), [], self.daemon.log_tail())

    def ledger(self):
        return self.venue.get(f"/_sim/ledger?market={self.market}")

    def open_orders(self):
        return [o for o in self.ledger()["open_orders"] if o["symbol"] == self.symbol]


class FuturesEndToEnd(EndToEnd):
    entry, market = "binance-futures", "futures"
    daemon_spins = True  # the loop as it ships: spinning while the ticket works

    def test_ready_then_a_maker_ticket_completes_as_the_venue_saw_it(self):
        self.check_ready("/fapi/v1/exchangeInfo", stop=False)
        ticket = self.work_ticket({"exchange": self.entry, "symbol": "BTCUSDT", "strategy": "maker",
                                   "target_position": 0.05, "time_constraint_ms": 60000})
        tid = ticket["ticket_id"]

        ledger = self.venue.get("/_sim/ledger?market=futures")
        self.assert_post_only_sent("GTX", ledger)
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(float(ledger["positions"]["BTCUSDT"]), ticket["executed_position"], places=9)
        # Its TCA may wait for a read-back of its fills after the ticket completed.
        def ticket_tca():
            return next((t for t in self.daemon.call("tca.query", {})["result"]["tca"] if t["ticket_id"] == tid), None)
        self.assertTrue(wait_for(lambda: ticket_tca() is not None, 60, step_s=0.2), self.daemon.log_tail())
        tca = ticket_tca()
        fills = ledger["fills"]
        self.assertAlmostEqual(tca["fill_size"], sum(float(f["qty"]) for f in fills), places=9)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], sum(float(f["fee"]) for f in fills),
                               places=6)
        self.assertEqual(self.daemon.stop(), 0)


class SpotEndToEnd(EndToEnd):
    entry, market = "binance-spot", "spot"

    def test_ready_then_a_taker_ticket_on_a_btc_quoted_pair_completes(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        ticket = self.work_ticket({"exchange": self.entry, "symbol": "ETHBTC", "strategy": "taker",
                                   "target_position": 20.2, "time_constraint_ms": 60000})
        ledger = self.venue.get("/_sim/ledger?market=spot")
        self.assertTrue(ledger["fills"])
        self.assertTrue(all(o["time_in_force"] == "IOC" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        # The position is the base balance, commissions (paid in ETH on a buy) included.
        eth = ledger["balances"]["ETH"]
        self.assertAlmostEqual(float(eth["free"]) + float(eth["locked"]),
                               ticket["init_position"] + ticket["executed_position"], places=9)
        # A completion whose last trade was still on its way closes its TCA once the trade is counted.
        query = lambda: self.daemon.call("ticket.query", {"ticket_id": ticket["ticket_id"]})["result"]["tickets"][0]
        ticket = wait_for(lambda: (lambda t: t if "tca" in t else None)(query()), 15) or query()
        self.assertIn("tca", ticket, self.daemon.log_tail(30))
        self.assertAlmostEqual(ticket["tca"]["fill_size"], sum(float(f["qty"]) for f in ledger["fills"]), places=9)
        self.assertEqual(self.daemon.stop(), 0)


if __name__ == "__main__":
    common.main()
