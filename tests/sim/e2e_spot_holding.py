"""End-to-end spot cases shared by the venues whose spot buys pay their fee in the coin bought
(Bybit, OKX): a ticket replaced on a symbol the account held none of, with the account poll
reading the balance before the fill's pushes come, and a buy whose gross fill is above the net
size of its ticket.

A venue's case mixes `SpotHolding` into its own end-to-end base and sets `sp_market` (the
simulator's spot market), `sp_symbol` (the instrument as the simulator names it), `sp_tick` and
`sp_balance_path` (the REST path of the account poll that reads balances), and defines
`sp_base_asset()`, `sp_place(target)` (a maker ticket) and `sp_query(ticket_id)`.
"""

import time
from decimal import Decimal

from e2e_common import trace, wait_for

TCA_WARNINGS = ("TCA on_fill: wrong side fill", "TCA on_fill: over fill")
HOLDING_MISMATCH = "position mismatch"


class SpotHolding:
    sp_market = "spot"
    sp_symbol = None
    sp_tick = None
    sp_balance_path = None

    # ---- venue ----------------------------------------------------------------------------

    def sp_ledger(self):
        return self.venue.get(f"/_sim/ledger?market={self.sp_market}")

    def sp_fills(self):
        return [f for f in self.sp_ledger()["fills"] if f["symbol"] == self.sp_symbol]

    def sp_open(self, side=None):
        return [o for o in self.sp_ledger()["open_orders"]
                if o["symbol"] == self.sp_symbol and (side is None or o["side"] == side)]

    def sp_book(self, bid, ask):
        self.venue.post("/_sim/market", {"market": self.sp_market, "symbol": self.sp_symbol,
                                         "bid": str(bid), "ask": str(ask)})

    def sp_cross(self, order):
        """Moves the book through a resting order: it fills at its own price (as far as the venue's
        partial-fill switch lets it)."""
        price = Decimal(order["price"])
        if order["side"] == "BUY":
            self.sp_book(price - self.sp_tick, price)
        else:
            self.sp_book(price, price + self.sp_tick)

    def sp_work(self, tid, limit_s=120):
        """Fills whatever a maker ticket rests, child after child, until the ticket leaves OPEN."""
        deadline = time.monotonic() + limit_s
        while self.daemon.ticket_status(tid) == "OPEN" and time.monotonic() < deadline:
            resting = wait_for(lambda: self.sp_open() or self.daemon.ticket_status(tid) != "OPEN", 10)
            if isinstance(resting, list):
                trace(f"crossing {resting[0]['side']} {resting[0]['qty']} @ {resting[0]['price']}")
                self.sp_cross(resting[0])
                wait_for(lambda: not any(o["order_id"] == resting[0]["order_id"] for o in self.sp_open()), 10)
        return self.wait_done(tid)

    def sp_base(self):
        return self.sp_ledger()["balances"].get(self.sp_base_asset(), {"free": "0", "locked": "0"})

    def sp_base_asset(self):
        raise NotImplementedError

    def sp_polls_after(self, ms):
        return [r for r in self.venue.get("/_sim/requests")["rest"]
                if r["path"] == self.sp_balance_path and r["time_ms"] > ms and r.get("status") == 200]

    def sp_wait_poll_read(self, after_ms, warned):
        """Waits until the daemon has taken in an account poll answered after `after_ms` (venue
        time): with the fill's pushes held back, the executor then warns that the polled holding
        is not the one it knows (`warned`: how many such warnings there were before)."""
        got = wait_for(lambda: self.sp_polls_after(after_ms) and self.sp_mismatches() > warned, 30, step_s=0.1)
        self.assertTrue(got, f"no account poll read after the fill\n{self.daemon.log_tail(30)}")

    def sp_mismatches(self):
        return self.daemon.log_text().count(HOLDING_MISMATCH)

    def sp_final_tca(self, tid):
        found = []

        def look():
            tca = self.daemon.call("tca.query", {"ticket_id": tid})["result"]["tca"]
            found[:] = [t for t in tca if t["ticket_id"] == tid]
            return len(found) == 1 and found[0].get("complete_ts_ms")
        self.assertTrue(wait_for(look, 15, step_s=0.2), f"{found}\n{self.daemon.log_tail(40)}")
        return found[0]

    def sp_no_tca_warnings(self):
        log = self.daemon.log_text()
        for line in TCA_WARNINGS:
            self.assertNotIn(line, log, "\n".join(l for l in log.splitlines() if "TCA on_fill" in l))

    # ---- cases ----------------------------------------------------------------------------

    def run_supersede_after_poll(self, old_target, new_target, parts):
        """Holding none of the base coin, ticket A's resting buy fills (in `parts` pieces) while the
        venue holds its private pushes back; the account poll reads the balance after the first
        piece; the last piece fills; ticket B replaces A, and the pushes come. A's executed size
        is its trades net of the fee paid in the coin, B starts from there, its TCA is a sell of
        the difference to its own target, and its executed size is its own sale."""
        self.venue.post("/_sim/market", {"walk": False})
        self.assertEqual(float(self.sp_base()["free"]), 0.0)
        a = self.sp_place(old_target)["ticket_id"]
        child = wait_for(lambda: self.sp_open("BUY"), 15)
        self.assertTrue(child, f"no resting buy\n{self.daemon.log_tail()}")
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": True})
        self.addCleanup(self.venue.post, "/_sim/hold", {"what": "user_stream", "on": False})
        self.addCleanup(self.venue.post, "/_sim/account", {"partial_fills": False})
        if parts > 1:
            self.venue.post("/_sim/account", {"partial_fills": True})
        warned = self.sp_mismatches()
        self.sp_cross(child[0])
        if parts > 1:
            # Out of reach again before the market's next step fills the rest.
            price = Decimal(child[0]["price"])
            self.sp_book(price - 2 * self.sp_tick, price + self.sp_tick)
        first = self.sp_fills()
        self.assertTrue(first, self.sp_ledger())
        self.sp_wait_poll_read(max(f["time_ms"] for f in first), warned)
        trace("the account poll has read the fill")
        if parts > 1:
            self.venue.post("/_sim/account", {"partial_fills": False})
            rest = self.sp_open("BUY")
            self.assertTrue(rest, f"nothing of A left to fill\n{self.sp_ledger()}")
            self.sp_cross(rest[0])
        fills = self.sp_fills()
        self.assertTrue(all(f["side"] == "BUY" for f in fills), fills)
        if parts > 1:
            self.assertGreater(len(fills), len(first), fills)
        cancels = self.sp_cancels()
        b_placed = self.sp_place(new_target)
        self.assertEqual(b_placed.get("_superseded_ticket_id"), a, b_placed)
        b = b_placed["ticket_id"]
        # A's cancel meets a buy that is gone; its pushes are still held.
        cancel_sent = wait_for(lambda: self.sp_cancels() > cancels, 10)
        self.assertTrue(cancel_sent, self.daemon.log_tail(30))
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": False})

        gross = sum(Decimal(f["qty"]) for f in fills)
        base_fee = sum(Decimal(f["fee"]) for f in fills if f["fee_asset"] == self.sp_base_asset())
        net = float(gross - base_fee)
        trace("pushes released")
        a_tca = self.sp_final_tca(a)
        a_now = self.sp_query(a)
        self.assertEqual((a_now["status"], a_now["cancel_reason"]), ("CANCEL", "superseded"), a_now)
        self.assertEqual(a_now["init_position"], 0, a_now)
        self.assertAlmostEqual(a_tca["fill_size"], float(gross), places=9, msg=a_tca)
        self.assertAlmostEqual(a_now["executed_position"], net, places=9,
                               msg=f"{a_now}\n{fills}\n{self.daemon.log_tail(40)}")

        self.assertTrue(wait_for(lambda: abs(self.sp_query(b)["init_position"] - net) < 1e-9, 10, step_s=0.2),
                        f"{self.sp_query(b)}\n{self.daemon.log_tail(40)}")
        # B sells its first child, then is cancelled: its executed size is that sale alone.
        sell = wait_for(lambda: self.sp_open("SELL"), 30)
        self.assertTrue(sell, f"B rests no sell\n{self.sp_query(b)}\n{self.daemon.log_tail(40)}")
        self.sp_cross(sell[0])
        sells = wait_for(lambda: [f for f in self.sp_fills() if f["side"] == "SELL"], 10)
        self.assertTrue(sells, self.sp_fills())
        sold = float(sum(Decimal(f["qty"]) for f in sells))
        self.assertTrue(wait_for(lambda: abs(self.sp_query(b)["executed_position"] + sold) < 1e-9, 10, step_s=0.2),
                        f"{self.sp_query(b)}\n{sells}\n{self.daemon.log_tail(40)}")
        got = self.daemon.call("ticket.cancel", {"ticket_id": b})
        self.assertIn("result", got, got)
        b_tca = self.sp_final_tca(b)
        b_now = self.sp_query(b)
        self.assertEqual(b_now["status"], "CANCEL", b_now)
        self.assertAlmostEqual(b_now["init_position"], net, places=9, msg=b_now)
        self.assertAlmostEqual(b_now["executed_position"], -sold, places=9, msg=b_now)
        self.assertEqual(b_tca["side"], "Sell", b_tca)
        self.assertAlmostEqual(b_tca["ticket_size"], net - new_target, places=8, msg=b_tca)
        self.assertAlmostEqual(b_tca["fill_size"], sold, places=9, msg=b_tca)
        self.assertEqual((b_tca["wrong_side_fills"], b_tca["over_fills"]), ([], []), b_tca)
        self.sp_no_tca_warnings()
        held = self.sp_base()
        self.assertAlmostEqual(float(held["free"]) + float(held["locked"]),
                               b_now["init_position"] + b_now["executed_position"], places=9)

    def run_buy_with_base_fee(self, target):
        """A buy pays its fee in the coin bought: its gross fill is above the ticket's size, and
        that is no over-fill. Returns the ticket."""
        self.venue.post("/_sim/market", {"walk": False})
        before = len(self.sp_fills())
        t = self.sp_place(target)["ticket_id"]
        done = self.sp_work(t)
        self.assertEqual(done["status"], "COMPLETE", f"{done}\n{self.daemon.log_tail(40)}")
        fills = self.sp_fills()[before:]
        self.assertTrue(fills and all(f["side"] == "BUY" for f in fills), fills)
        gross = sum(Decimal(f["qty"]) for f in fills)
        base_fee = sum(Decimal(f["fee"]) for f in fills if f["fee_asset"] == self.sp_base_asset())
        self.assertGreater(base_fee, 0, fills)
        size = target - done["init_position"]
        self.assertGreater(float(gross), size, fills)
        tca = self.sp_final_tca(t)
        self.assertAlmostEqual(tca["fill_size"], float(gross), places=9, msg=tca)
        self.assertAlmostEqual(tca["ticket_size"], size, places=8, msg=tca)
        self.assertEqual((tca["over_fills"], tca["over_size"]), ([], 0), tca)
        self.assertAlmostEqual(done["executed_position"], float(gross - base_fee), places=9, msg=done)
        self.sp_no_tca_warnings()
        return done

    # ---- daemon ---------------------------------------------------------------------------

    def wait_done(self, tid, limit_s=60):
        wait_for(lambda: self.daemon.ticket_status(tid) != "OPEN", limit_s, step_s=0.2)
        return self.sp_query(tid)

    def sp_cancels(self):
        """How many cancels the venue has been sent, over order entry or REST."""
        log = self.venue.get("/_sim/requests")
        return (sum("cancel" in str(r.get("method", "")).lower() for r in log["ws_api"])
                + sum("cancel" in r["path"].lower() for r in log["rest"]))
