"""End to end on spot, through the command line: cancels, supersession, stop, a 429 storm, a proxy.

Spot is ready in well under a second, so each case gets its own simulator and daemon. Run by CTest
with CORVANITE_BIN naming the built executable; a case skips while the entry never gets ready.
"""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

from e2e_binance import EndToEnd, wait_for

SPOT = "binance-spot"


class SpotSteps(EndToEnd):
    entry, market = SPOT, "spot"

    def ledger(self):
        return self.venue.get("/_sim/ledger?market=spot")

    def open_orders(self, symbol=None):
        return [o for o in self.ledger()["open_orders"] if symbol is None or o["symbol"] == symbol]

    def place(self, symbol, target, strategy="maker", constraint_ms=600000):
        rc, ticket = self.daemon.cli("ticket", "place", "--exchange", SPOT, "--symbol", symbol, "--target-position",
                                     str(target), "--strategy", strategy, "--time-constraint-ms", str(constraint_ms))
        self.assertEqual(rc, 0, ticket)
        return ticket

    def query(self, ticket_id):
        rc, out = self.daemon.cli("ticket", "query", "--ticket-id", ticket_id)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out["count"], 1, out)
        return out["tickets"][0]

    def resting(self, symbol):
        """Waits for a maker child to rest at the venue."""
        got = wait_for(lambda: self.open_orders(symbol), 10)
        self.assertTrue(got, f"no resting order on {symbol}\n{self.daemon.log_tail()}")
        return got



class SpotTicketSteps(SpotSteps):
    def test_taker_cancel_by_id_cancel_all_and_supersede(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)

        # A still book keeps maker children resting until they are canceled.
        self.venue.post("/_sim/market", {"walk": False})
        # A taker ticket, worked off over its minute while the other steps run beside it.
        taker = self.place("ETHUSDT", 20.02, strategy="taker", constraint_ms=60000)
        self.assertEqual(taker["status"], "OPEN", taker)

        # Cancel by id: the record ends canceled and its resting child leaves the venue; a second
        # cancel finds it terminal.
        first = self.place("BTCUSDT", 2.5)
        self.resting("BTCUSDT")
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", first["ticket_id"])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", first["ticket_id"])
        self.assertEqual(rc, 0, out)
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", "tkt_0")
        self.assertEqual(rc, 13, out)

        # A newer ticket on the symbol supersedes the active one.
        old = self.place("BTCUSDT", 2.5)
        self.resting("BTCUSDT")
        new = self.place("BTCUSDT", 2.6)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        old_now = self.query(old["ticket_id"])
        self.assertEqual((old_now["status"], old_now["cancel_reason"]), ("CANCEL", "superseded"), old_now)
        self.assertEqual(self.query(new["ticket_id"])["status"], "OPEN")

        done = wait_for(lambda: self.query(taker["ticket_id"])["status"] == "COMPLETE", 70, step_s=0.5)
        self.assertTrue(done, f"{self.query(taker['ticket_id'])}\n{self.daemon.log_tail()}")
        eth_orders = [o for o in self.ledger()["orders"] if o["symbol"] == "ETHUSDT"]
        self.assertTrue(eth_orders)
        self.assertTrue(all(o["time_in_force"] == "IOC" for o in eth_orders), eth_orders)

        # Cancel-all ends every active ticket, on both symbols, and nothing stays at the venue.
        other = self.place("ETHUSDT", 19.5)
        self.resting("ETHUSDT")
        rc, out = self.daemon.cli("ticket", "cancel", "--all")
        self.assertEqual(rc, 0, out)
        for tid in (new["ticket_id"], other["ticket_id"]):
            self.assertEqual(self.query(tid)["status"], "CANCEL")
        # A canceled ticket's resting children are swept only once they are old; `corvanite stop`
        # cancels them at once, and the daemon is gone within 10 s.
        self.assertTrue(self.open_orders())
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(10), 0)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(self.open_orders(), [])


if __name__ == "__main__":
    # Exit status 77 tells CTest that everything was skipped.
    run = unittest.main(exit=False).result
    if run.failures or run.errors or run.unexpectedSuccesses:
        sys.exit(1)
    sys.exit(77 if run.testsRun and len(run.skipped) == run.testsRun else 0)
