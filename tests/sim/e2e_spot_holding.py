"""End-to-end spot cases shared by the venues whose spot buys pay their fee in the coin bought
(Bybit, OKX): a ticket replaced on a symbol the account held none of, with the account poll
reading the balance before the fill's pushes come, and a buy whose gross fill is above the net
size of its ticket.

`HoldingFollowsVenue` holds the cases every spot venue shares: the base balance changed at the
venue with no push (a deposit, a trade elsewhere) is taken between tickets and before the first.

A venue's case mixes `SpotHolding` into its own end-to-end base and sets `sp_market` (the
simulator's spot market), `sp_symbol` (the instrument as the simulator names it), `sp_tick` and
`sp_balance_path` (the REST path of the account poll that reads balances), and defines
`sp_base_asset()`, `sp_place(target)` (a maker ticket) and `sp_query(ticket_id)`.
"""

import re
import time
from decimal import Decimal

from e2e_common import position_moved_times_ms, trace, wait_for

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


def _key(text):
    return "".join(ch for ch in text.upper() if ch.isalnum())


class HoldingFollowsVenue:
    """Mixed into a venue's spot `TicketCase` that sets `base` (the coin) and `hv_balance_path` (the
    REST path of the account poll that reads balances)."""

    hv_balance_path = None

    def hv_polls_after(self, seen):
        """The account polls answered among the venue's REST requests from index `seen` on, each the
        list of its balance reads (a poll may read the list more than once, for the account's value
        too)."""
        polls = []
        for r in self.venue.get("/_sim/requests")["rest"][seen:]:
            if r["path"] != self.hv_balance_path or r.get("status") != 200:
                continue
            if polls and r["time_ms"] - polls[-1][-1]["time_ms"] < 1000:
                polls[-1].append(r)
            else:
                polls.append([r])
        return polls

    def hv_seen(self):
        return len(self.venue.get("/_sim/requests")["rest"])

    def hv_wait_polls(self, seen, n):
        ok = wait_for(lambda: len(self.hv_polls_after(seen)) >= n, 40, step_s=0.2)
        self.assertTrue(ok, f"{len(self.hv_polls_after(seen))} balance polls\n{self.daemon.log_tail(30)}")

    def hv_venue_base(self):
        b = self.ledger()["balances"].get(self.base, {"free": "0", "locked": "0"})
        return Decimal(b["free"]) + Decimal(b["locked"])

    def hv_move(self, amount):
        """The venue's base balance becomes `amount`, with no push."""
        self.venue.post("/_sim/balance", {"market": self.market, "asset": self.base, "amount": str(amount)})
        self.assertEqual(self.hv_venue_base(), amount)

    def hv_listed(self):
        """The daemon's holding of the pair (`position.list`), none while it holds none."""
        rows = self.daemon.call("position.list")["result"]["positions"]
        got = [p["size"] for p in rows if p["exchange"] == self.entry and _key(p["symbol"]) == _key(self.venue_symbol())]
        return got[0] if got else None

    def hv_follows(self, amount):
        return wait_for(lambda: self.hv_listed() is not None and abs(self.hv_listed() - amount) < 1e-9, 60, step_s=0.2)

    def hv_assert_starts_at(self, target, start):
        """A maker ticket of `target` starts from `start`; it is cancelled and leaves nothing open."""
        tid = self.place(target)["ticket_id"]
        ticket = self.query(tid)
        self.assertAlmostEqual(ticket["init_position"], start, places=9, msg=f"{ticket}\n{self.daemon.log_tail(40)}")
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        self.gone()

    def run_holding_follows_venue_after_ticket(self, sold_to, moved_by, next_target, refuse_login=False):
        """A taker ticket sells the base coin down to `sold_to` and ends; once the ticket is gone
        from the executor (a finished ticket is kept for 5 s; three account polls later it is),
        the venue's balance moves by `moved_by` with no push (with `refuse_login` the private
        stream is down and refused at every login meanwhile). `position.list` and `check position`
        (under the venue's own name of the pair) follow within two account polls, and the pair's
        next ticket starts from the venue's balance."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        sold = self.place(sold_to, strategy="taker", constraint_ms=60000)["ticket_id"]
        self.wait_complete(sold, 80)
        after = self.hv_venue_base()
        self.assertTrue(self.hv_follows(float(after)), f"{self.hv_listed()} against {after}\n{self.daemon.log_tail(30)}")
        self.hv_wait_polls(self.hv_seen(), 3)
        if refuse_login:
            self.venue.post("/_sim/login", {"refuse": -1})
            self.addCleanup(self.venue.post, "/_sim/login", {"refuse": 0})
            self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        moved = after + Decimal(str(moved_by))
        seen = self.hv_seen()
        self.hv_move(moved)
        followed = self.hv_follows(float(moved))
        # The polls that reached the venue before the daemon took the move: on a loaded machine
        # the case may see the move a poll later than the daemon took it.
        moved_ms = position_moved_times_ms(self.daemon.log_text())
        polls = [p for p in self.hv_polls_after(seen) if not moved_ms or p[0]["time_ms"] <= moved_ms[-1]]
        self.assertTrue(followed, f"{self.hv_listed()} against {moved}\n{self.daemon.log_tail(30)}")
        self.assertLessEqual(len(polls), 2, polls)
        rc, listed = self.daemon.cli("check", "position")
        self.assertEqual(rc, 0, listed)
        rows = [(p["symbol"], p["size"]) for p in listed["positions"] if p["exchange"] == self.entry]
        self.assertEqual(rows, [(self.venue_symbol(), float(moved))], listed)
        self.hv_assert_starts_at(next_target, float(moved))
        self.assertEqual(self.daemon.stop(), 0)

    def run_first_ticket_starts_from_venue(self, moved_by, target):
        """Before any ticket on the pair, the venue's balance moves by `moved_by` with no push; two
        account polls later the pair's first ticket starts from the venue's balance."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        moved = self.hv_venue_base() + Decimal(str(moved_by))
        seen = self.hv_seen()
        self.hv_move(moved)
        self.hv_wait_polls(seen, 2)
        # The second poll has reached the venue; its answer may reach the daemon a little later.
        def taken_sizes():
            return [float(v) for v in re.findall(r"balance taken from snapshot asset=\S+ old=\S+ new=(\S+)",
                                                 self.daemon.log_text())]
        taken = wait_for(lambda: any(abs(v - float(moved)) < 1e-9 for v in taken_sizes()), 20, step_s=0.2)
        self.assertTrue(taken, self.daemon.log_tail(30))
        self.hv_assert_starts_at(target, float(moved))
        self.assertEqual(self.daemon.stop(), 0)
