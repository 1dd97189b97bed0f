"""End to end: the real daemon against the Gate.io simulator, USDT futures and spot.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw.
"""

import os
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from e2e_spot_holding import HoldingFollowsVenue  # noqa: E402

KEY = ("a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6", "GATESECRETFORTESTS0123456789abcdef0123456789abcdef0123456789ab")
FUT, SPOT = "gateio-futures", "gateio-spot"
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {FUT: 40.0, SPOT: 40.0}
    fee_markets = ("futures",)

    def credentials(self):
        return KEY


class Futures(EndToEnd):
    entry, market, symbol = FUT, "futures", "BTC_USDT"

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))


class FuturesMaker(Futures):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("poc")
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
        self.assertTrue(all(o["time_in_force"] in ("ioc", "fok") for o in self.ledger()["orders"]),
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
        self.venue.post("/_sim/drop", {"what": "trading"})
        conns = lambda kind: [c for c in self.venue.get("/_sim/connections") if c["kind"] == kind]  # noqa: E731
        self.assertTrue(wait_for(lambda: conns("trading"), 20), self.daemon.log_tail())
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
        self.refuse_first_trade_read("/api/v4/futures/usdt/my_trades_timerange")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.assertAlmostEqual(self.position(), 5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 5, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assertGreaterEqual(self.daemon.log_text().count("gate ws_api login successful"), 2,
                                self.daemon.log_tail(40))
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)


class PositionFollowsVenue(Futures):
    """The venue's position changes with no push: the position list, with its update_time, shows it."""

    @staticmethod
    def is_poll(r):
        return r["path"] == "/api/v4/futures/usdt/positions"


class FuturesPositionFollowsVenue(PositionFollowsVenue):
    def test_a_position_changed_without_a_push_is_taken_from_the_snapshots(self):
        self.assert_position_follows_venue(10, 50, 200, self.is_poll)


class FuturesPositionFollowsVenueLoginRefused(PositionFollowsVenue):
    def test_with_the_private_stream_refused_at_login_too(self):
        self.assert_position_follows_venue(10, 50, 200, self.is_poll, refuse_login=True)


class FuturesLateOrderPushes(Futures):
    """Small taker tickets on a venue whose order and trade pushes come 3 s late while its position
    pushes come on time: each order row carries its own time (update_time, finish_time_ms), so the
    position push that already holds an IOC's fill is not counted again when the order's push
    comes. The ticket ends at its target within its time; record, TCA and venue agree."""

    def run_small_taker(self, delta):
        self.ready()
        self.venue.post("/_sim/account", {"channel_delay_ms": {"futures.orders": 3000, "futures.usertrades": 3000}})
        start = self.position()
        target = start + delta
        tid = self.place(target, strategy="taker", constraint_ms=60000)["ticket_id"]
        ticket = self.wait_complete(tid, 75)
        tail = f"{ticket}\n{self.daemon.log_tail(40)}"
        self.assertFalse(ticket["is_expired"], tail)
        self.assertLessEqual(ticket["last_update_time_ms"] - ticket["start_time_ms"], 60000, tail)
        self.assertAlmostEqual(self.position(), target, places=9, msg=tail)
        self.assertAlmostEqual(ticket["executed_position"], delta, places=9, msg=tail)
        orders = [o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        self.assertTrue(orders and all(o["side"] == ("SELL" if delta < 0 else "BUY") for o in orders), orders)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(tid)
        # Once the last late push has left, nothing more goes out and the record still holds the venue's.
        fills = len(self.ledger()["fills"])
        last_ms = self.ledger()["fills"][-1]["time_ms"]
        self.assertTrue(wait_for(lambda: self.venue.post("/_sim/clock", {})["now_ms"] > last_ms + 3500, 10))
        self.assertEqual(len(self.ledger()["fills"]), fills)
        self.assertAlmostEqual(self.query(tid)["executed_position"], delta, places=9)
        self.assertEqual(self.daemon.stop(), 0)
        self.assertEqual([o for o in self.ledger()["orders"] if o["symbol"] == self.symbol], orders)


class FuturesSmallTakerSellLatePushes(FuturesLateOrderPushes):
    def test_a_taker_sale_of_fifty_contracts_completes_at_its_target(self):
        self.run_small_taker(-50)


class FuturesSmallTakerBuyLatePushes(FuturesLateOrderPushes):
    def test_a_taker_buy_of_ten_contracts_completes_at_its_target(self):
        self.run_small_taker(10)


class FuturesRateLimit(Futures):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS)
        self.venue.post("/_sim/market", {"walk": False})
        self.place(2, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class Spot(EndToEnd):
    entry, market, symbol = SPOT, "spot", "ETH_BTC"

    def eth(self):
        b = self.ledger()["balances"]["ETH"]
        return float(b["free"]) + float(b["locked"])


class SpotMaker(Spot):
    def test_a_maker_ticket_on_a_btc_quoted_pair_completes(self):
        self.ready()
        ticket = self.place(20.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("poc")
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


class SpotBtc(EndToEnd):
    """The BTC_USDT pair, whose buys pay their fee in the BTC bought, on a venue whose private
    pushes and order answers leave a moment after what they report: a push's frame is stamped
    later than the trade and the balance it carries."""
    entry, market, symbol, base = SPOT, "spot", "BTC_USDT", "BTC"
    lot, min_notional = Decimal("0.00001"), Decimal("3")
    push_lag_ms = 250

    def ready(self):
        super().ready()
        self.venue.post("/_sim/account", {"push_lag_ms": self.push_lag_ms})

    def btc(self):
        b = self.ledger()["balances"].get(self.base, {"free": "0", "locked": "0"})
        return Decimal(b["free"]) + Decimal(b["locked"])

    def run_small_taker(self, delta):
        """A taker ticket of `delta` BTC, a few minimum orders in all, completes at its target: a sale
        to the satoshi, a buy (whose fee is taken from the coin bought) short of it by less than the
        venue's smallest order and over it by less than a lot; nothing goes out once it has ended."""
        self.ready()
        delta = Decimal(delta)
        start = self.btc()
        target = start + delta
        tid = self.place(float(target), strategy="taker", constraint_ms=60000)["ticket_id"]
        ticket = self.wait_complete(tid, 90)
        held = self.btc()
        if delta < 0:
            self.assertEqual(held, target, f"{ticket}\n{self.daemon.log_tail(40)}")
        else:
            price = Decimal(self.ledger()["fills"][-1]["price"])
            self.assertLess((target - held) * price, self.min_notional, f"{ticket}\n{self.daemon.log_tail(40)}")
            self.assertLess(held - target, self.lot, f"{ticket}\n{self.daemon.log_tail(40)}")
        self.assertAlmostEqual(ticket["executed_position"], float(held - start), places=9, msg=ticket)
        orders = [o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        self.assertTrue(orders and all(o["side"] == ("SELL" if delta < 0 else "BUY") for o in orders), orders)
        self.assertEqual(self.open_orders(), [])
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)
        self.assertEqual([o for o in self.ledger()["orders"] if o["symbol"] == self.symbol], orders)


class SpotSmallTakerSell(SpotBtc):
    def test_a_taker_sale_of_a_few_minimum_orders_completes_at_its_target(self):
        self.run_small_taker("-0.005")


class SpotSmallTakerBuy(SpotBtc):
    def test_a_taker_buy_of_a_few_minimum_orders_completes_at_its_target(self):
        self.run_small_taker("0.001")


class SpotHoldingFollowsVenue(HoldingFollowsVenue, SpotBtc):
    hv_balance_path = "/api/v4/spot/accounts"

    def before_start(self):
        self.venue_args += ["--balance", "BTC=1"]

    def test_the_holding_follows_the_venue_after_its_ticket(self):
        self.run_holding_follows_venue_after_ticket(1.001, 0.002, 1.1)


if __name__ == "__main__":
    common.main()
