"""End to end: the real daemon against the Kraken simulator, futures (PF_XBTUSD) and spot (XBT/USDT,
and ETH/XBT, a pair quoted in BTC).

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_spot_holding import HoldingFollowsVenue  # noqa: E402
from e2e_common import wait_for  # noqa: E402

SECRET = "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg=="
FUT, SPOT = "kraken-futures", "kraken-spot"
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {FUT: 60.0, SPOT: 40.0}
    fee_markets = ("futures", "spot")  # Kraken charges both in the quote (USD, or the spot pair's quote)
    pair = None

    def setUp(self):
        super().setUp()
        keep = os.environ.get("KRAKEN_E2E_KEEP_LOG")
        if keep:
            self.addCleanup(lambda: open(f"{keep}.{type(self).__name__}", "w").write(self.daemon.log_text()))

    def ready(self):
        super().ready()
        self.feeds_up()

    def feeds_up(self):
        # A ticket needs the feed's first quote and the private feed's snapshots.
        subscribed = lambda: [c for c in self.venue.get("/_sim/connections")  # noqa: E731
                              if c["kind"] == "market" and c["streams"]]
        self.assertTrue(wait_for(subscribed, 20), self.daemon.log_tail())
        logged = lambda: [c for c in self.venue.get("/_sim/connections")  # noqa: E731
                          if c["kind"] == "user_stream" and c["logged_on"] and c["streams"]]
        self.assertTrue(wait_for(logged, 20), self.daemon.log_tail())
        if self.pair:  # the spot warm-up reads no quotes: the feed brings the first
            common.wait_quoted(self.daemon, self.entry, self.pair)

    def cross(self, resting, tick, places):
        """Moves the book through a resting order so that it fills at its own price."""
        price = float(resting["price"])
        if resting["side"] == "BUY":
            bid, ask = price - 2 * tick, price - tick
        else:
            bid, ask = price + tick, price + 2 * tick
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.venue_symbol(),
                                         "bid": f"{bid:.{places}f}", "ask": f"{ask:.{places}f}"})
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))

    def fill_unseen_then_refused_relogin(self, target, tick, places, read_back_path):
        """A resting child fills while the private feed is quiet; the feed (and the market feed)
        drop and its next login is refused twice: the feed backs off, logs in, and the fill is
        counted once."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(target, constraint_ms=60000)
        tid = ticket["ticket_id"]
        resting = self.resting()[0]
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        self.cross(resting, tick, places)
        logins_before = len(self.venue.get("/_sim/logins"))
        self.venue.post("/_sim/login", {"refuse": 2})
        self.refuse_first_trade_read(read_back_path)
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/drop", {"what": "market"})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assertEqual(self.ledger()["open_orders"], [])
        logins = self.venue.get("/_sim/logins")[logins_before:]
        self.assertEqual([x["refused"] for x in logins[:3]], [True, True, False], logins)
        # Never faster than once a second, and the wait grows after a refusal.
        gaps = [b["time_ms"] - a["time_ms"] for a, b in zip(logins, logins[1:3])]
        self.assertTrue(all(g >= 900 for g in gaps), gaps)
        self.assertGreaterEqual(gaps[1], gaps[0] - 100, gaps)
        self.assertIn("Invalid API key" if self.market == "futures" else "EAPI:Invalid key", self.daemon.log_text())
        self.assert_trade_read_asked_again()
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)
        return ticket


class Futures(EndToEnd):
    entry, market, symbol = FUT, "futures", "PF_XBTUSD"

    def credentials(self):
        return ("sim-futures-key", SECRET)

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))


class FuturesMaker(Futures):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(0.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assertTrue(any(o["type"] == "post" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), 0.5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.5, places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class FuturesTaker(Futures):
    def test_a_taker_ticket_completes(self):
        self.ready()
        # The venue answers "placed" for an IOC it filled on arrival, as it does for any other.
        self.venue.post("/_sim/account", {"send_placed": True})
        ticket = self.place(-0.3, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -0.3, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        # Its IOC children filled on arrival: the removal notice names no instrument, and no
        # open_orders push ever showed them. None was taken for working: no cancel, no warning.
        cancels = [r for r in self.venue.get("/_sim/requests")["rest"] if r["path"].endswith("/cancelorder")]
        self.assertEqual(cancels, [], self.daemon.log_tail(40))
        self.assertNotIn("tracked order missing from snapshot", self.daemon.log_text())
        self.assertEqual(self.daemon.stop(), 0)


class FuturesSteps(Futures):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(0.4, 0.3)


class FuturesDrops(Futures):
    def test_fill_while_the_private_feed_is_down_is_read_back_once(self):
        ticket = self.fill_unseen_then_refused_relogin(0.5, 0.5, 1, "/derivatives/api/v3/fills")
        self.assertAlmostEqual(ticket["executed_position"], 0.5, places=9)
        self.assertAlmostEqual(self.position(), 0.5, places=9)


class FuturesOtherContracts(Futures):
    """The account holds Kraken's inverse perpetual and a fixed-maturity contract of the same pair
    beside the multi-collateral perpetual, each with an order placed elsewhere."""
    fixed = "FF_XBTUSD_271231"

    def before_start(self):
        self.venue_args = ["--position", "PF_XBTUSD:0.01", "--position", "PI_XBTUSD:-500",
                           "--position", f"{self.fixed}:0.2",
                           "--order", f"{self.fixed}:buy:50000:0.01:web-fixed",
                           "--order", "PI_XBTUSD:sell:90000:100:web-inverse"]

    def ready(self):
        # The other contracts' orders rest from the start: only the perpetual's list is empty.
        self.wait_entries_ready(self.entry)
        self.assertEqual(self.open_orders(), [])
        self.feeds_up()

    def reads(self, endpoint):
        return len([r for r in self.venue.get("/_sim/requests")["rest"]
                    if r["path"] == "/derivatives/api/v3/" + endpoint and r["status"] == 200])

    def perpetual_positions(self):
        rows = self.daemon.call("position.list")["result"]["positions"]
        return [(p["symbol"], p["size"]) for p in rows if p["exchange"] == self.entry]

    def test_the_perpetual_executor_reads_only_its_own_contracts(self):
        """Its position is the PF_ one at warm-up and after each account refresh, a ticket starts
        from it, and it cancels none of the other contracts' orders."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        self.assertEqual(self.perpetual_positions(), [("PF_XBTUSD", 0.01)])
        # Both lists read again over REST after the warm-up.
        positions_read, orders_read = self.reads("openpositions"), self.reads("openorders")
        again = lambda: self.reads("openpositions") > positions_read and self.reads("openorders") > orders_read  # noqa: E731
        self.assertTrue(wait_for(again, 30, step_s=0.2), self.daemon.log_tail())
        self.assertEqual(self.perpetual_positions(), [("PF_XBTUSD", 0.01)], self.daemon.log_tail())
        ticket = self.place(0.5)
        self.assertAlmostEqual(self.query(ticket["ticket_id"])["init_position"], 0.01, places=9)
        mine = [o["client_order_id"] for o in self.resting()]
        # The entry's open orders are the perpetual's alone: all three contracts read as btc/usd.
        listing = self.check_open_orders()
        self.assertEqual([r["client_order_id"] for r in listing["open_orders"] if r["exchange"] == self.entry], mine,
                         listing)
        self.assertEqual(self.daemon.stop(), 0)
        others = sorted((o["symbol"], o["client_order_id"]) for o in self.ledger()["open_orders"])
        self.assertEqual(others, [("FF_XBTUSD_271231", "web-fixed"), ("PI_XBTUSD", "web-inverse")])
        cancels = [r for r in self.venue.get("/_sim/requests")["rest"] if r["path"].endswith("/cancelorder")]
        self.assertFalse([r for r in cancels if "web-" in r["query"]], cancels)
        self.assertNotIn("zombie order on exchange", self.daemon.log_text())


class FuturesRateLimit(Futures):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS, common.NO_WAIT_STORM_S)
        self.venue.post("/_sim/market", {"walk": False})
        self.place(0.2, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class Spot(EndToEnd):
    entry, market, symbol, pair = SPOT, "spot", "XBT/USDT", "btc-usdt"
    base = "BTC"

    def credentials(self):
        return ("sim-spot-key", SECRET)

    def held(self):
        b = self.ledger()["balances"][self.base]
        return float(b["free"]) + float(b["locked"])


class BtcQuoted(Spot):
    symbol, pair, base = "ETH/XBT", "eth-btc", "ETH"


class SpotMaker(Spot):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(2.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("post")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.held(), 2.5, places=8)
        self.assertAlmostEqual(self.held(), ticket["init_position"] + ticket["executed_position"], places=8)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class BtcQuotedMaker(BtcQuoted):
    def test_a_maker_ticket_on_a_btc_quoted_pair_completes(self):
        self.ready()
        ticket = self.place(20.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assertAlmostEqual(self.held(), 20.5, places=8)
        self.assertAlmostEqual(self.held(), ticket["init_position"] + ticket["executed_position"], places=8)
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        self.assertTrue(all(f["fee_asset"] == "BTC" for f in fills), fills)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], sum(float(f["fee"]) for f in fills),
                               delta=1e-8)
        self.assertEqual(self.daemon.stop(), 0)


class BtcQuotedSnapshot(BtcQuoted):
    def test_resting_orders_on_a_btc_quoted_pair_are_in_the_open_order_snapshot(self):
        """Kraken names an order's pair by its altname (ETHXBT): the daemon's own resting order is
        found in the periodic OpenOrders answer (no "missing" warning) and an order placed from
        elsewhere on the pair is seen there and cancelled."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        # The private feed misses the foreign order: only the OpenOrders answer can show it.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        self.venue.post("/_sim/order", {"symbol": self.symbol, "side": "buy", "price": "0.04", "qty": "0.5",
                                        "client_id": "web-1"})
        time.sleep(0.3)
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        ticket = self.place(20.5)
        mine = lambda: [o for o in self.open_orders() if o["client_order_id"] != "web-1"]  # noqa: E731
        self.assertTrue(wait_for(mine, 20), self.daemon.log_tail())
        asked = len([r for r in self.venue.get("/_sim/requests")["rest"] if r["path"] == "/0/private/OpenOrders"])
        foreign_gone = lambda: not [o for o in self.open_orders() if o["client_order_id"] == "web-1"]  # noqa: E731
        self.assertTrue(wait_for(foreign_gone, 45, step_s=0.5), f"{self.open_orders()}\n{self.daemon.log_tail(40)}")
        log = self.daemon.log_text()
        self.assertIn("zombie order on exchange", log)
        rest = self.venue.get("/_sim/requests")["rest"]
        self.assertGreater(len([r for r in rest if r["path"] == "/0/private/OpenOrders"]), asked)
        self.assertTrue(mine(), self.daemon.log_tail(40))
        self.assertNotIn("tracked order missing from snapshot", log)
        self.assertEqual(self.query(ticket["ticket_id"])["status"], "OPEN")
        self.assertEqual(self.daemon.stop(), 0)


class SpotTaker(BtcQuoted):
    def test_a_taker_ticket_completes(self):
        self.ready()
        ticket = self.place(19.5, strategy="taker", constraint_ms=60000)
        self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.held(), 19.5, places=8)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotSellToTarget(Spot):
    def test_a_spot_sell_ends_on_its_target(self):
        """Kraken takes a sell's fee in the base coin unless the order asks for the quote: the
        holding must end on the target, not short of it by the fee."""
        self.ready()
        ticket = self.place(0.505, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertEqual(ticket["status"], "COMPLETE", ticket)
        self.assertAlmostEqual(self.held(), 0.505, places=8)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        self.assertTrue(fills and all(f["fee_asset"] == "USDT" for f in fills), fills)
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(tca["unfilled_size"], 0, tca)
        self.assertEqual(self.daemon.stop(), 0)


class SpotSteps(Spot):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(2.4, 1.7)


class SpotDrops(BtcQuoted):
    def test_fill_while_the_private_feed_is_down_is_read_back_once(self):
        ticket = self.fill_unseen_then_refused_relogin(20.5, 0.00001, 5, "/0/private/TradesHistory")
        self.assertAlmostEqual(self.held(), ticket["init_position"] + ticket["executed_position"], places=8)


class SpotRateLimit(Spot):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS, common.NO_WAIT_STORM_S)
        self.venue.post("/_sim/market", {"walk": False})
        self.place(2.2, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class SpotHolding(HoldingFollowsVenue, Spot):
    hv_balance_path = "/0/private/Balance"


class SpotHoldingFollowsVenue(SpotHolding):
    def test_the_holding_follows_the_venue_after_its_ticket(self):
        self.run_holding_follows_venue_after_ticket(1.998, 0.03, 2.1)


class SpotFirstTicketFromVenue(SpotHolding):
    def test_the_first_ticket_starts_from_the_venues_balance(self):
        self.run_first_ticket_starts_from_venue(0.1, 2.5)


if __name__ == "__main__":
    common.main()
