"""End to end: the real daemon against the KuCoin simulator, USDT perpetual futures and spot.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw.
"""

import os
import sys
import time
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import trace, wait_for  # noqa: E402
from e2e_spot_holding import HoldingFollowsVenue  # noqa: E402

KEY = ("kc-e2e-key-0001", "KUCOINSECRETFORTESTS-0123456789abcdef", "e2e pass phrase")
FUT, SPOT = "kucoin-futures", "kucoin-spot"
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {FUT: 40.0, SPOT: 40.0}
    fee_markets = ("futures", "spot")  # futures pay in USDT, spot in the pair's quote

    def credentials(self):
        return KEY

    def ready(self):
        # KuCoin's warm-up reads no book tickers: the first quotes come over the market stream.
        super().ready()
        common.wait_quoted(self.daemon, self.entry, self.pair)


class Futures(EndToEnd):
    entry, market, symbol, pair = FUT, "futures", "XBTUSDTM", "btc-usdt"

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))


class FuturesMaker(Futures):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("POST_ONLY")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), 5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 5, places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class FuturesTaker(Futures):
    def test_a_taker_ticket_completes(self):
        self.ready()
        ticket = self.place(-3, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -3, places=9)
        self.assertTrue(all(o["time_in_force"] in ("IOC", "FOK") for o in self.ledger()["orders"]),
                        self.ledger()["orders"])
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class FuturesSteps(Futures):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(4, 3)


class FuturesDrops(Futures):
    def test_private_stream_and_order_connection_dropped_mid_ticket(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(5, constraint_ms=60000)
        tid = ticket["ticket_id"]
        self.resting()
        conns = lambda kind: [c for c in self.venue.get("/_sim/connections") if c["kind"] == kind]  # noqa: E731
        self.venue.post("/_sim/drop", {"what": "market"})
        self.assertTrue(wait_for(lambda: conns("market"), 20), self.daemon.log_tail())
        # The private stream goes quiet, the resting child fills unseen, then the stream drops.
        resting = self.resting()[0]
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price = float(resting["price"])
        if resting["side"] == "BUY":
            self.venue.post("/_sim/market", {"market": "futures", "symbol": self.symbol, "bid": f"{price - 0.2:.1f}",
                                             "ask": f"{price - 0.1:.1f}"})
        else:
            self.venue.post("/_sim/market", {"market": "futures", "symbol": self.symbol, "bid": f"{price + 0.1:.1f}",
                                             "ask": f"{price + 0.2:.1f}"})
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.refuse_first_trade_read("/api/v1/fills")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.assertAlmostEqual(self.position(), 5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 5, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assertGreaterEqual(self.daemon.log_text().count("private stream connected, reading back fills"), 1,
                                self.daemon.log_tail(40))
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)


class FuturesRateLimit(Futures):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS, common.NO_WAIT_STORM_S)
        self.venue.post("/_sim/market", {"walk": False})
        self.place(2, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class Spot(EndToEnd):
    entry, market, symbol, pair = SPOT, "spot", "ETH-BTC", "eth-btc"

    def eth(self):
        b = self.ledger()["balances"]["ETH"]
        return float(b["free"]) + float(b["locked"])


class SpotMaker(Spot):
    def test_a_maker_ticket_on_a_btc_quoted_pair_completes(self):
        self.ready()
        ticket = self.place(20.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("POST_ONLY")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.eth(), ticket["init_position"] + ticket["executed_position"], places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotTaker(Spot):
    def test_a_taker_ticket_completes(self):
        self.ready()
        taker = self.place(19.5, strategy="taker", constraint_ms=60000)
        self.wait_complete(taker["ticket_id"], 80)
        self.assertAlmostEqual(self.eth(), 19.5, places=3)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(taker["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotMakerPushesLost(EndToEnd):
    """A maker ticket of five children (0.004 BTC each) while the private stream delivers nothing for
    45 s, its pings still answered, and the children trade: the account poll and the fill read-back
    both bring the same trades, each counted once. The ticket ends at its target, buying nothing
    past it; record, TCA and venue agree."""
    entry, market, symbol, pair, base = SPOT, "spot", "BTC-USDT", "btc-usdt", "BTC"
    tick = Decimal("0.1")
    outage_s = 45

    def btc(self):
        b = self.ledger()["balances"].get(self.base, {"free": "0", "locked": "0"})
        return Decimal(b["free"]) + Decimal(b["locked"])

    def trade_resting(self, until):
        """Crosses each child that rests until `until` (monotonic) or the ticket ends."""
        while time.monotonic() < until and self.daemon.ticket_status(self.tid) == "OPEN":
            left = max(0.1, until - time.monotonic())
            resting = wait_for(lambda: self.open_orders() or time.monotonic() >= until, min(10, left))
            if isinstance(resting, list):
                trace(f"crossing {resting[0]['side']} {resting[0]['qty']} @ {resting[0]['price']}")
                self.cross(resting[0])
                wait_for(lambda: not any(o["order_id"] == resting[0]["order_id"] for o in self.open_orders()), 10)

    def test_a_maker_ticket_ends_at_its_target_through_lost_pushes(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.btc()
        target = start + Decimal("0.02")
        self.tid = self.place(float(target), constraint_ms=180000)["ticket_id"]
        self.resting()
        self.venue.post("/_sim/account", {"lose_pushes": True})
        self.trade_resting(time.monotonic() + self.outage_s)
        traded_unheard = len(self.ledger()["fills"])
        self.venue.post("/_sim/account", {"lose_pushes": False})
        self.assertGreaterEqual(traded_unheard, 2, self.daemon.log_tail(40))
        self.trade_resting(time.monotonic() + 150)
        ticket = self.wait_complete(self.tid, 30)
        held = self.btc()
        tail = f"{ticket}\n{self.daemon.log_tail(40)}"
        self.assertEqual(held, target, tail)
        self.assertAlmostEqual(ticket["executed_position"], float(held - start), places=9, msg=tail)
        self.assertTrue(all(o["side"] == "BUY" for o in self.ledger()["orders"]), self.ledger()["orders"])
        self.assertEqual(self.open_orders(), [])
        self.assert_tca_is_ledger(self.tid)
        self.assertEqual(self.daemon.stop(), 0)


class SpotHoldingFollowsVenue(HoldingFollowsVenue, EndToEnd):
    entry, market, symbol, pair, base = SPOT, "spot", "BTC-USDT", "btc-usdt", "BTC"
    hv_balance_path = "/api/v1/accounts"

    def test_the_holding_follows_the_venue_after_its_ticket_under_the_spot_name(self):
        self.run_holding_follows_venue_after_ticket(1.998, 0.03, 2.1)


if __name__ == "__main__":
    common.main()
