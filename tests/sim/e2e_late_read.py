"""End-to-end cases shared by the venues whose account reads can be answered after a push: with no
ticket open on the instrument, a trade of the account placed elsewhere (the simulator's
`/_sim/trade`, a market buy) is pushed and opens or changes the holding while an account read asked
before it is held (the simulator's `late_reads` switch, `simcore/late_reads.py`); its answer then
comes without the holding's row or with its old size. The held position (`position.list`) keeps
the pushed holding at every poll, `check position` lists it, and a ticket placed once the late
answer is in starts from the venue's holding.

A venue's case mixes `LateAccountRead` into its `TicketCase` and sets `lr_reads` (the account reads
the simulator holds, as it names them: JSON-RPC methods or /info types), `lr_qty` (the trade's
size) and, on spot, `lr_spot` (the pair is given a ticket first, so that the executor follows it,
and the case waits until that ticket is gone); `holding()` is the venue's holding.
"""

import contextlib
import time

from e2e_common import trace, wait_for

# A finished ticket stays with the executor a few seconds: three account polls later it is gone.
POLLS_UNTIL_TICKET_GONE = 3


def _key(text):
    return "".join(ch for ch in str(text).upper() if ch.isalnum())


def _read_name(entry):
    body = entry.get("body")
    return entry.get("rpc") or (body.get("type") if isinstance(body, dict) else None)


class LateAccountRead:
    lr_reads = ()
    lr_qty = None
    lr_spot = False
    # While the executor lets a late read override a pushed holding: the fault is shown and
    # tolerated (EndToEnd.known_fault), and the case fails once it no longer shows. None once mended.
    lr_known_fault = None

    # ---- venue ----------------------------------------------------------------------------

    def lr_late(self, **spec):
        """Sets the simulator's late-read switch (nothing with no arguments); its state."""
        return self.venue.post("/_sim/account", {"late_reads": spec} if spec else {})["late_reads"]

    def lr_polls(self, seen=0):
        """The account polls among the venue's REST requests from index `seen` on whose reads of
        `lr_reads` are all answered, each the list of those reads (a poll may read one list twice:
        for the holdings and for the account's value)."""
        polls = []
        for r in self.venue.get("/_sim/requests")["rest"][seen:]:
            if _read_name(r) not in self.lr_reads or r.get("status") != 200:
                continue
            if polls and r["time_ms"] - polls[-1][-1]["time_ms"] < 1000:
                polls[-1].append(r)
            else:
                polls.append([r])
        return [p for p in polls if all(not r.get("late") or "answered_ms" in r for r in p)]

    def lr_seen(self):
        return len(self.venue.get("/_sim/requests")["rest"])

    # ---- daemon ---------------------------------------------------------------------------

    def lr_held(self):
        """The executor's held position of the instrument (`position.list`), None while it holds none."""
        keys = {_key(self.symbol), _key(self.venue_symbol())}
        rows = self.daemon.call("position.list")["result"]["positions"]
        got = [p["size"] for p in rows if p["exchange"] == self.entry and _key(p["symbol"]) in keys]
        return got[0] if got else None

    @staticmethod
    def lr_is(held, amount):
        return abs((held or 0.0) - amount) < 1e-9 and (held is not None or amount == 0)

    def lr_follow(self):
        """A spot pair's first ticket, placed and cancelled: the executor follows the pair from then
        on. Returns once the ticket is gone from the executor."""
        tid = self.place(self.holding() + self.lr_qty)["ticket_id"]
        self.resting()
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        self.gone()
        seen = self.lr_seen()
        gone = wait_for(lambda: len(self.lr_polls(seen)) >= POLLS_UNTIL_TICKET_GONE, 40, step_s=0.2)
        self.assertTrue(gone, self.daemon.log_tail(30))

    # ---- the case -------------------------------------------------------------------------

    def run_late_read_keeps_push(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        if self.lr_spot:
            self.lr_follow()
        before = self.holding()
        self.assertTrue(wait_for(lambda: self.lr_is(self.lr_held(), before), 30, step_s=0.2),
                        f"{self.lr_held()} against {before}\n{self.daemon.log_tail(30)}")

        # An account read comes and is held: its answer is the account as it stands now.
        self.addCleanup(self.lr_late, count=0, release=True)
        self.lr_late(match=list(self.lr_reads), count=1, hold_ms=30000)
        held = wait_for(lambda: self.lr_late()["held"] == 1, 20, step_s=0.1)
        self.assertTrue(held, f"no account read held\n{self.daemon.log_tail(30)}")
        # From the trade on, the held position at each look: (seconds after the trade, size).
        samples = []
        traded_at = time.monotonic()

        def look():
            samples.append((round(time.monotonic() - traded_at, 2), self.lr_held()))
            return samples[-1][1]

        def watching(probe):
            """`probe`, noting the held position at each look."""
            return lambda: (look(), probe())[1]

        traded = self.venue.post("/_sim/trade", {"market": self.market, "symbol": self.venue_symbol(),
                                                "side": "buy", "qty": str(self.lr_qty)})
        self.assertNotIn("error", traded, traded)
        after = self.holding()
        self.assertNotAlmostEqual(after, before, places=9)
        pushed = wait_for(lambda: self.lr_is(look(), after), 20, step_s=0.05)
        self.assertTrue(pushed, f"{self.lr_held()} against {after}\n{self.daemon.log_tail(30)}")
        del samples[:-1]  # the look that saw the push first
        trace("the push is in: the late read is answered")

        # The late answer goes out, and the next read is held in its turn: once that one has come,
        # the executor has taken the late answer in, and no newer read can have mended what it did.
        self.lr_late(count=1, release=True)
        nxt = wait_for(watching(lambda: self.lr_late() == {"count": 0, "held": 1, "answered": 1}), 20)
        self.assertTrue(nxt, f"{self.lr_late()}\n{self.daemon.log_tail(30)}")
        look()
        trace(f"late answer in; held {samples[-1]}")
        placed_s = round(time.monotonic() - traded_at, 2)
        placed = self.place(after + self.lr_qty)
        ticket = self.query(placed["ticket_id"])
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": placed["ticket_id"]}))
        self.gone()

        # Two more polls answered at once.
        seen = self.lr_seen()
        self.lr_late(count=0, release=True)
        polled = wait_for(watching(lambda: len(self.lr_polls(seen)) >= 2), 30)
        self.assertTrue(polled, self.daemon.log_tail(30))
        look()
        rc, listed = self.daemon.cli("check", "position")
        self.assertEqual(rc, 0, listed)
        keys = {_key(self.symbol), _key(self.venue_symbol())}
        rows = [p["size"] for p in listed["positions"] if p["exchange"] == self.entry and _key(p["symbol"]) in keys]

        changes = [s for i, s in enumerate(samples) if i == 0 or s[1] != samples[i - 1][1]]
        faults = []
        if any(not self.lr_is(held, after) for _, held in samples):
            faults.append(f"held (s after the trade, size) {changes} against the venue's {after}")
        if not self.lr_is(ticket["init_position"], after):
            faults.append(f"a ticket placed {placed_s} s after the trade started from {ticket['init_position']}")
        if len(rows) != 1 or not self.lr_is(rows[0], after):
            faults.append(f"check position lists {rows}")
        with self.known_fault(self.lr_known_fault) if self.lr_known_fault else contextlib.nullcontext():
            self.assertFalse(faults, "\n".join(faults + [self.daemon.log_tail(40)]))
        self.assertEqual(self.daemon.stop(), 0)
