"""End to end on the Bitget simulator: a maker ticket's end phase while the private stream is away.

Bitget answers a placement with its order id alone, never with a fill. With every private login
refused, the end phase's IOC child fills on arrival; the maker's cancel of it, a moment later, is
answered "the order does not exist". That answer is no word on how the order ended: only the
venue's trade list is, and until it has been read the symbol gets no second order for that size.
The ticket's TCA holds the one fill, equal to its size, and the venue saw one IOC.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_bitget import FUT, SPOT, EndToEnd  # noqa: E402
from e2e_common import trace, wait_for  # noqa: E402

CONSTRAINT_MS = 60000


class EndPhaseIocGone(EndToEnd):
    size = 0.02  # bought on futures, sold on spot (a fee in the quote leaves the holding exact)

    def holding(self):
        raise NotImplementedError

    def test_the_end_phase_ioc_goes_out_once_and_its_fill_is_the_tickets(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        target = round(start + self.size if self.market == "futures" else start - self.size, 9)
        placed_at = time.monotonic()
        tid = self.place(target, constraint_ms=CONSTRAINT_MS)["ticket_id"]
        self.resting()
        # The private stream goes and stays away through the end phase.
        self.venue.post("/_sim/login", {"refuse": -1})
        self.addCleanup(self.venue.post, "/_sim/login", {"refuse": 0})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})

        def iocs():
            return [o for o in self.ledger()["orders"]
                    if o["symbol"] == self.venue_symbol() and o["time_in_force"] == "ioc"]

        first = wait_for(iocs, CONSTRAINT_MS / 1000 + 15, step_s=0.2)
        self.assertTrue(first, f"no end-phase IOC\n{self.ledger()['orders']}\n{self.daemon.log_tail(40)}")
        trace(f"end-phase IOC {first[0]}")
        # Away until the ticket ends, or well past its time.
        wait_for(lambda: self.daemon.ticket_status(tid) != "OPEN",
                 max(1.0, placed_at + CONSTRAINT_MS / 1000 + 15 - time.monotonic()), step_s=0.2)
        self.venue.post("/_sim/login", {"refuse": 0})
        ended = wait_for(lambda: self.daemon.ticket_status(tid) != "OPEN", 40, step_s=0.2)
        ledger = self.ledger()
        fills = [f for f in ledger["fills"] if f["symbol"] == self.venue_symbol()]
        traded = round(sum(float(f["qty"]) for f in fills), 9)
        tca = wait_for(lambda: (lambda t: t if abs(t["fill_size"] - traded) < 1e-9 else None)(self.tca(tid)), 15,
                       step_s=0.5) or self.tca(tid)
        ticket = self.query(tid)
        got = {
            "IOC orders": len(iocs()),
            "IOC sizes": sorted({float(o["qty"]) for o in iocs()}),
            "traded at the venue": traded,
            "TCA fill_size": round(tca["fill_size"], 9),
            "ticket": (ticket["status"], round(ticket["executed_position"], 9)),
            "venue holding": round(self.holding(), 9),
        }
        want = {
            "IOC orders": 1, "IOC sizes": [self.size], "traded at the venue": self.size, "TCA fill_size": self.size,
            "ticket": ("COMPLETE", round(target - start, 9)), "venue holding": target,
        }
        self.assertTrue(ended, f"{ticket}\n{self.daemon.log_tail(40)}")
        gone = [r["time_ms"] for r in self.venue.get("/_sim/requests")["rest"]
                if r["path"].endswith("cancel-order") and r.get("code") in ("40768", "43001")]
        self.assertEqual(got, want, f"IOCs at {[o['time_ms'] for o in iocs()]}, cancels answered no such order at "
                                    f"{gone}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assertEqual(self.daemon.stop(), 0)


class FuturesEndPhaseIocGone(EndPhaseIocGone):
    entry, market, symbol, pair = FUT, "futures", "BTCUSDT", "btc-usdt"

    def holding(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))


class UnifiedFuturesEndPhaseIocGone(FuturesEndPhaseIocGone):
    account_mode = "unified"


class SpotEndPhaseIocGone(EndPhaseIocGone):
    entry, market, symbol, pair = SPOT, "spot", "BTCUSDT", "btc-usdt"

    def holding(self):
        b = self.ledger()["balances"]["BTC"]
        return float(b["free"]) + float(b["locked"])


class UnifiedSpotEndPhaseIocGone(SpotEndPhaseIocGone):
    account_mode = "unified"


del EndPhaseIocGone  # a base, not a case

if __name__ == "__main__":
    common.main()
