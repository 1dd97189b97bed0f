"""End to end on the Binance simulator: a fill the user stream never delivered is read back over REST.

A resting maker child fills while the user stream is silent, the stream is then dropped, and once
it is back the daemon reads the account's trades. The venue refuses that first read with its
rate-limit answer; the daemon waits out the Retry-After and asks again: the fill counts once in
the ticket's TCA, and TCA fill size and fees are the venue's ledger.

The stream may also break off right after a trade's order update, losing the account push of the
same trade: the read-back after the reconnect finds the trade counted already, and the position
the strategy sizes from must still move by it, without waiting for the account snapshots.

Every case ends with nothing unhandled or mis-signed at the venue. Run by CTest with CORVANITE_BIN
naming the built executable and the case's class name.
"""

from decimal import Decimal

from e2e_binance import TicketCase, wait_for
import e2e_common as common


class FillWhileStreamDown(TicketCase):
    symbol, target, tick, trades_path = None, None, None, None

    def query(self, ticket_id):
        rc, out = self.daemon.cli("ticket", "query", "--ticket-id", ticket_id)
        self.assertEqual(rc, 0, out)
        return out["tickets"][0]

    def tca_of(self, ticket_id):
        # The finished TCA is written a moment after the ticket's final status.
        found = []

        def look():
            tca = self.daemon.call("tca.query", {"ticket_id": ticket_id})["result"]["tca"]
            found[:] = [t for t in tca if t["ticket_id"] == ticket_id]
            return len(found) == 1 and found[0].get("complete_ts_ms")
        wait_for(look, common.PATIENCE_S, step_s=0.2)
        self.assertEqual(len(found), 1, f"{found}\n{self.daemon.log_tail(40)}")
        return found[0]

    def trade_reads(self):
        return [r for r in self.venue.get("/_sim/requests")["rest"] if r["path"] == self.trades_path]

    def check_counted_at_once(self, ticket, order):
        """The read-back fill counts at once in the ticket's executed size and in the position the
        maker sizes its next child from: the market stands still, so no other fill and no push of
        the position can come, and no pair of account snapshots is needed to show it."""
        tid = ticket["ticket_id"]
        fills = [f for f in self.ledger()["fills"] if f["order_id"] == order["order_id"]]
        # A spot holding also pays a fee charged in the coin bought.
        base = self.symbol[:3]
        moved = sum(Decimal(f["qty"]) - (Decimal(f["fee"]) if self.market == "spot" and f["fee_asset"] == base
                                         else 0) for f in fills)
        if order["side"] == "SELL":
            moved = -moved
        record = lambda: self.daemon.call("ticket.query", {"ticket_id": tid})["result"]["tickets"][0]  # noqa: E731
        shown = wait_for(lambda: abs(record()["executed_position"] - float(moved)) < 1e-9, 15, step_s=0.1)
        self.assertTrue(shown, f"{record()}, fills {fills}\n{self.daemon.log_tail(30)}")
        # Then either the ticket is done or the maker's next child is sized from that position.
        left = Decimal(str(self.target)) - Decimal(str(record()["init_position"])) - moved
        nxt = lambda: [o for o in self.open_orders() if o["order_id"] != order["order_id"]]  # noqa: E731
        wait_for(lambda: self.daemon.ticket_status(tid) == "COMPLETE" or nxt(), 15, step_s=0.1)
        for o in nxt():
            self.assertLessEqual(Decimal(o["qty"]), abs(left),
                                 f"a child sized from the position before the fill: {o}, left {left}")
        self.assertNotIn("position taken from snapshot", self.daemon.log_text())

    def maker_child(self):
        """A maker ticket on the symbol with the market held still, and its resting child."""
        self.venue.post("/_sim/market", {"walk": False})
        rc, ticket = self.daemon.cli("ticket", "place", "--exchange", self.entry, "--symbol", self.symbol,
                                     "--target-position", str(self.target), "--strategy", "maker",
                                     "--time-constraint-ms", "60000")
        self.assertEqual(rc, 0, ticket)
        got = wait_for(self.open_orders, 15)
        self.assertTrue(got, f"no resting child on {self.symbol}\n{self.daemon.log_tail()}")
        return ticket, got[0]

    def run_case(self):
        ticket, order = self.maker_child()

        # The stream goes quiet, the child fills, then the stream drops: the push never reaches the daemon.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price = Decimal(order["price"])
        if order["side"] == "BUY":
            bid, ask = price - self.tick, price
        else:
            bid, ask = price, price + self.tick
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.symbol, "bid": str(bid),
                                         "ask": str(ask)})
        fills = [f for f in self.ledger()["fills"] if f["order_id"] == order["order_id"]]
        self.assertTrue(fills, self.ledger())
        # The first read of the trade list is refused with a 429 and a Retry-After.
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": 2, "path": self.trades_path})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})

        # Back on its stream, the daemon reads the trades, is refused, and asks again after the wait.
        read = wait_for(lambda: [r for r in self.trade_reads() if r["status"] == 200], 30, step_s=0.5)
        self.assertTrue(read, f"{self.trades_path} never read\n{self.daemon.log_tail(30)}")
        reads = self.trade_reads()
        self.assertEqual(reads[0]["status"], 429, reads)
        log = self.venue.get("/_sim/requests")["rest"]
        self.assertEqual(common.sent_inside_known_wait(log, daemon_log=self.daemon.log_text()), [],
                         "a request inside the venue's wait")
        self.check_counted_at_once(ticket, order)
        self.venue.post("/_sim/market", {"walk": True})
        done = wait_for(lambda: self.daemon.ticket_status(ticket["ticket_id"]) == "COMPLETE", 100, step_s=0.2)
        ticket = self.query(ticket["ticket_id"])
        self.assertTrue(done, f"{ticket}\n{self.daemon.log_tail(30)}")
        self.assertEqual(self.open_orders(), [])

        # Each venue fill counted once: size and fees equal the ledger's.
        ledger = self.ledger()
        fills = [f for f in ledger["fills"] if f["symbol"] == self.symbol]
        tca = self.tca_of(ticket["ticket_id"])
        self.assertAlmostEqual(tca["fill_size"], sum(float(f["qty"]) for f in fills), places=9,
                               msg=f"{tca}\n{fills}")
        # A spot buy pays its fee in the base asset, which counts at its fill price; TCA keeps fees to
        # 1e-8 per fill, far below one fill's fee counted twice or left out.
        base = self.symbol[:3]
        fee = sum(float(f["fee"]) * (float(f["price"]) if f["fee_asset"] == base else 1.0) for f in fills)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], fee, delta=1e-8 * len(fills),
                               msg=f"{tca}\n{fills}")
        self.assertIn("missed fill recovered", self.daemon.log_text())
        return ticket, ledger

    def held_position(self):
        """The position the executor holds for the symbol (what its strategies size from)."""
        rows = self.daemon.call("position.list")["result"]["positions"]
        got = [p["size"] for p in rows if p["exchange"] == self.entry and p["symbol"].upper() == self.symbol]
        return got[0] if got else None

    def venue_position(self):
        ledger = self.ledger()
        if self.market == "spot":
            base = ledger["balances"][self.symbol[:3]]
            return Decimal(base["free"]) + Decimal(base["locked"])
        return Decimal(ledger["positions"].get(self.symbol, "0"))

    def run_account_push_lost(self):
        """The child's trade reaches the daemon, the stream closes right after it and the trade's
        account push is lost: once the reconnect has read the trades back, the position the
        executor holds is the venue's, without waiting for account snapshots to agree."""
        ticket, order = self.maker_child()
        reads_before = len(self.trade_reads())

        self.venue.post("/_sim/account", {"lose_account_push": True})
        price = Decimal(order["price"])
        bid, ask = (price - self.tick, price) if order["side"] == "BUY" else (price, price + self.tick)
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.symbol, "bid": str(bid),
                                         "ask": str(ask)})
        self.assertTrue([f for f in self.ledger()["fills"] if f["order_id"] == order["order_id"]], self.ledger())
        read = wait_for(lambda: [r for r in self.trade_reads()[reads_before:] if r["status"] == 200], 30, step_s=0.2)
        self.assertTrue(read, f"{self.trades_path} never read after the break\n{self.daemon.log_tail(30)}")

        venue = float(self.venue_position())
        held = wait_for(lambda: (lambda h: h is not None and abs(h - venue) < 1e-9)(self.held_position()), 20,
                        step_s=0.1)
        self.assertTrue(held, f"held {self.held_position()}, venue {venue}\n{self.daemon.log_tail(30)}")
        # Not from the account snapshots, which take two polls to agree.
        self.assertNotIn("position taken from snapshot", self.daemon.log_text())
        self.check_counted_at_once(ticket, order)
        self.assertNotIn("missed fill recovered", self.daemon.log_text())  # its push had brought it

        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", ticket["ticket_id"])
        self.assertEqual(rc, 0, out)
        ticket = self.query(ticket["ticket_id"])
        self.assertEqual(ticket["status"], "CANCEL", ticket)
        self.assertTrue(wait_for(lambda: self.open_orders() == [], 10, step_s=0.2), self.open_orders())
        self.assertAlmostEqual(ticket["init_position"] + ticket["executed_position"], float(self.venue_position()),
                               places=9, msg=f"{ticket}\n{self.ledger()['fills']}")
        self.assertNotIn("position taken from snapshot", self.daemon.log_text())


class Futures:
    entry, market = "binance-futures", "futures"
    symbol, target, tick, trades_path = "BTCUSDT", 0.05, Decimal("0.1"), "/fapi/v1/userTrades"


class Spot:
    entry, market = "binance-spot", "spot"
    symbol, target, tick, trades_path = "ETHBTC", 20.5, Decimal("0.00001"), "/api/v3/myTrades"


class FuturesFillWhileStreamDown(Futures, FillWhileStreamDown):
    def test_a_fill_missed_by_the_user_stream_reaches_tca_once(self):
        ticket, ledger = self.run_case()
        self.assertAlmostEqual(float(ledger["positions"]["BTCUSDT"]), ticket["executed_position"], places=9)
        self.assertEqual(self.daemon.stop(), 0)


class SpotFillWhileStreamDown(Spot, FillWhileStreamDown):
    def test_a_fill_missed_by_the_user_stream_reaches_tca_once(self):
        ticket, ledger = self.run_case()
        # The position is the base balance, commissions (paid in ETH on a buy) included.
        eth = ledger["balances"]["ETH"]
        self.assertAlmostEqual(float(eth["free"]) + float(eth["locked"]),
                               ticket["init_position"] + ticket["executed_position"], places=9)
        self.assertEqual(self.daemon.stop(), 0)


class FuturesAccountPushLost(Futures, FillWhileStreamDown):
    def test_a_delivered_fill_whose_position_push_is_lost_moves_the_position(self):
        self.run_account_push_lost()


class SpotAccountPushLost(Spot, FillWhileStreamDown):
    def test_a_delivered_fill_whose_position_push_is_lost_moves_the_position(self):
        self.run_account_push_lost()


if __name__ == "__main__":
    common.main()
