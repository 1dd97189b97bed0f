"""End to end: the real daemon against the Bitget simulator, futures and spot, on a classic and
on a unified account.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from e2e_spot_holding import HoldingFollowsVenue  # noqa: E402

KEY = ("bg_sim_key_0001", "bitget-sim-secret-0123456789", "sim pass phrase")
FUT, SPOT = "bitget-futures", "bitget-spot"
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {FUT: 40.0, SPOT: 40.0}
    fee_markets = ("futures",)
    account_mode = "classic"

    def credentials(self):
        return KEY

    def before_start(self):
        self.venue_args = ["--account-mode", self.account_mode]

    def ready(self):
        # Bitget kinds read no book tickers at warm-up: a ticket needs the stream's first quote.
        super().ready()
        common.wait_quoted(self.daemon, self.entry, self.pair)


class Futures(EndToEnd):
    entry, market, symbol, pair = FUT, "futures", "BTCUSDT", "btc-usdt"

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))


class FuturesMaker(Futures):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(0.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("post_only")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), 0.5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.5, places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class UnifiedFuturesMaker(FuturesMaker):
    account_mode = "unified"


class FuturesOneLot(Futures):
    def test_a_position_one_lot_from_the_target_places_that_lot_and_completes(self):
        # 0.03 - 0.029 comes out a hair under the lot of 0.001 in binary: that lot still goes out.
        self.ready()
        first = self.place(0.029, strategy="taker", constraint_ms=60000)
        self.wait_complete(first["ticket_id"], 80)
        self.assertTrue(wait_for(lambda: abs(self.position() - 0.029) < 1e-12, 10), self.ledger()["positions"])
        before = len(self.ledger()["orders"])

        ticket = self.place(0.03, constraint_ms=60000)
        tid = ticket["ticket_id"]
        lot = wait_for(lambda: [o for o in self.ledger()["orders"][before:] if float(o["qty"]) == 0.001], 20)
        self.assertTrue(lot, f"{self.ledger()['orders'][before:]}\n{self.daemon.log_tail(30)}")
        self.assertEqual(lot[0]["side"], "BUY")
        ticket = self.wait_complete(tid, 80)
        self.assertAlmostEqual(self.position(), 0.03, places=9)
        # Shown as the venue counts it, with no binary remainder.
        self.assertEqual(ticket["executed_position"], 0.001)
        orders = self.ledger()["orders"][before:]
        self.assertTrue(all(float(o["qty"]) == 0.001 for o in orders), orders)
        ids = {o["order_id"] for o in orders}
        fills = [f for f in self.ledger()["fills"] if f["order_id"] in ids]
        self.assertEqual([float(f["qty"]) for f in fills], [0.001])
        tca = wait_for(lambda: (lambda t: t if t["fill_size"] else None)(self.tca(tid)), 10) or self.tca(tid)
        self.assertEqual((tca["ticket_size"], tca["fill_size"], tca["unfilled_size"]), (0.001, 0.001, 0.0), tca)
        self.assertEqual(self.daemon.stop(), 0)


class UnifiedFuturesOneLot(FuturesOneLot):
    account_mode = "unified"


class PositionFollowsVenue(Futures):
    """The venue's position changes with no push: the all-position list, with its uTime, shows it."""

    positions_path, product_key = "/api/v2/mix/position/all-position", "productType"

    def is_poll(self, r):
        return r["path"] == self.positions_path and f"{self.product_key}=USDT-FUTURES" in r["query"]


class FuturesPositionFollowsVenue(PositionFollowsVenue):
    def test_a_position_changed_without_a_push_is_taken_from_the_snapshots(self):
        self.assert_position_follows_venue(0.001, 0.005, 0.02, self.is_poll)


class FuturesPositionFollowsVenueLoginRefused(PositionFollowsVenue):
    def test_with_the_private_stream_refused_at_login_too(self):
        self.assert_position_follows_venue(0.002, 0.007, 0.02, self.is_poll, refuse_login=True)


class UnifiedFuturesPositionFollowsVenue(FuturesPositionFollowsVenue):
    account_mode = "unified"
    positions_path, product_key = "/api/v3/position/current-position", "category"


class UnifiedFuturesPositionFollowsVenueLoginRefused(FuturesPositionFollowsVenueLoginRefused):
    account_mode = "unified"
    positions_path, product_key = "/api/v3/position/current-position", "category"


class FuturesTaker(Futures):
    def test_a_taker_ticket_completes(self):
        self.ready()
        ticket = self.place(-0.3, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -0.3, places=9)
        self.assertTrue(all(o["time_in_force"] in ("ioc", "fok") for o in self.ledger()["orders"]),
                        self.ledger()["orders"])
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class FuturesSteps(Futures):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(0.4, 0.3)


class FuturesDrops(Futures):
    def test_private_stream_dropped_mid_ticket_and_the_missed_fill_read_back(self):
        # Orders go over REST here: the connection to drop is the private stream (and the market one).
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(0.5, constraint_ms=60000)
        tid = ticket["ticket_id"]
        resting = self.resting()[0]
        # The private stream goes quiet, the resting child fills unseen, then the stream drops.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price = float(resting["price"])
        if resting["side"] == "BUY":
            self.venue.post("/_sim/market", {"market": "futures", "symbol": self.symbol, "bid": f"{price - 0.2:.1f}",
                                             "ask": f"{price - 0.1:.1f}"})
        else:
            self.venue.post("/_sim/market", {"market": "futures", "symbol": self.symbol, "bid": f"{price + 0.1:.1f}",
                                             "ask": f"{price + 0.2:.1f}"})
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.refuse_first_trade_read("/api/v2/mix/order/fills")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/drop", {"what": "market"})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.assertAlmostEqual(self.position(), 0.5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.5, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        rest = self.venue.get("/_sim/requests")["rest"]
        self.assertTrue(any(r["path"] == "/api/v2/mix/order/fills" for r in rest), self.daemon.log_tail(40))
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)


class FuturesRateLimit(Futures):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS, common.NO_WAIT_STORM_S)
        self.venue.post("/_sim/market", {"walk": False})
        self.place(0.2, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class Spot(EndToEnd):
    entry, market, symbol, pair = SPOT, "spot", "ETHBTC", "eth-btc"

    def venue_symbol(self):
        return "ETHBTC"

    def eth(self):
        b = self.ledger()["balances"]["ETH"]
        return float(b["free"]) + float(b["locked"])


class SpotMaker(Spot):
    def test_a_maker_ticket_on_a_btc_quoted_pair_completes(self):
        self.ready()
        ticket = self.place(20.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("post_only")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.eth(), ticket["init_position"] + ticket["executed_position"], places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotFillFirst(Spot):
    """The venue pushes a classic spot order's fill, which names the order by its orderId alone,
    before it answers the placement that made it."""

    def before_start(self):
        super().before_start()
        self.daemon_env = {"CORVANITE_LOG": "executor::ticket_executor::handler=debug,info"}

    def test_a_fill_pushed_before_its_place_answer_is_in_the_tca(self):
        self.ready()
        self.venue.post("/_sim/account", {"spot_fill_first": True})
        taker = self.place(19.5, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(taker["ticket_id"], 80)
        self.assertAlmostEqual(self.eth(), ticket["init_position"] + ticket["executed_position"], places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(taker["ticket_id"])
        log = self.daemon.log_text()
        self.assertIn("fill of an unknown order held for the orders in flight", log)
        self.assertNotIn("never placed", log)
        self.assertEqual(self.daemon.stop(), 0)


class UnifiedSpotTaker(Spot):
    account_mode = "unified"

    def test_a_taker_ticket_completes(self):
        self.ready()
        taker = self.place(19.5, strategy="taker", constraint_ms=60000)
        self.wait_complete(taker["ticket_id"], 80)
        self.assertAlmostEqual(self.eth(), 19.5, places=3)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(taker["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotHoldingFollowsVenueLoginRefused(HoldingFollowsVenue, EndToEnd):
    entry, market, symbol, pair, base = SPOT, "spot", "BTCUSDT", "btc-usdt", "BTC"
    hv_balance_path = "/api/v2/spot/account/assets"

    def test_the_holding_follows_the_venue_after_its_ticket_with_every_login_refused(self):
        self.run_holding_follows_venue_after_ticket(1.998, 0.03, 2.1, refuse_login=True)


if __name__ == "__main__":
    common.main()
