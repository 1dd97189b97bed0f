"""End to end: the real daemon against the Hyperliquid simulator, perpetuals (BTC) and spot
(PURR/USDC and HFUN/USDC, listed as "@1"), orders over the WebSocket post API.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw.
"""

import os
import sys
import time
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from e2e_late_read import LateAccountRead  # noqa: E402

OWNER_KEY = "0x0123456789012345678901234567890123456789012345678901234567890123"
OWNER = "0x14791697260e4c9a71f18484c9f997b308e59325"
PERP, SPOT = "hyperliquid-perp", "hyperliquid-spot"
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {PERP: 60.0, SPOT: 60.0}
    fee_markets = ("perp",)

    def credentials(self):
        return ("", "", {"private_key": OWNER_KEY})

    def before_start(self):
        self.venue_args = ["--account", OWNER]

    def ready(self):
        super().ready()
        builder = os.environ.get("CORVANITE_BUILDER_ADDRESS", "")
        if builder:
            # A build with a builder address attributes its orders: the owner has approved the fee.
            self.venue.post("/_sim/account", {"builder_fee": {"builder": builder, "tenths_bps": 15}})
        # A ticket needs the stream's first quote: wait for the market subscriptions.
        subscribed = lambda: [c for c in self.venue.get("/_sim/connections")  # noqa: E731
                              if c["kind"] == "market" and c["streams"]]
        self.assertTrue(wait_for(subscribed, 20), self.daemon.log_tail())
        time.sleep(1)

    def posts(self, action=None):
        return [e for e in self.venue.get("/_sim/requests")["ws_api"]
                if e.get("type") == "action" and (action is None or e.get("action") == action)]

    def cancels_sent(self, order):
        """Cancels of the order by its venue id or its client id, however the action names it."""
        def names(entry):
            action = (entry.get("body") or {}).get("action") or {}
            return [c.get("cloid") or c.get("o") for c in action.get("cancels", [])]
        ids = {order["order_id"], order["client_order_id"]}
        return len([e for e in self.posts() if e.get("action") in ("cancel", "cancelByCloid")
                    and ids & set(names(e))])

    def assert_signed_by_owner(self):
        posts = self.posts()
        self.assertTrue(posts)
        self.assertEqual({e.get("signer") for e in posts}, {OWNER}, posts[:3])

    def assert_fees_are_ledger(self, tid):
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        tca = self.tca(tid)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], sum(float(f["fee"]) for f in fills),
                               delta=1e-8, msg=f"{tca}\n{fills}")


class Perp(EndToEnd):
    entry, market, symbol = PERP, "perp", "BTC"

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))

    holding = position


class PerpCancelMeetsLatePush(Perp):
    record_service = True

    def test_a_cancel_refused_again_while_pushes_lag_counts_nothing(self):
        self.cancel_meets_late_push(0.01)


class PerpMaker(Perp):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(0.01, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("Alo")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), 0.01, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.01, places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assert_fees_are_ledger(ticket["ticket_id"])
        self.assert_signed_by_owner()
        self.assertEqual(self.daemon.stop(), 0)


class PerpTaker(Perp):
    def test_a_taker_ticket_completes(self):
        self.ready()
        ticket = self.place(-0.005, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -0.005, places=9)
        self.assertTrue(all(o["time_in_force"] == "Ioc" for o in self.ledger()["orders"]), self.ledger()["orders"])
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assert_fees_are_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class PerpTakerOneOrder(Perp):
    """A ticket worth one order the venue takes (13 USDC against its 10 USDC minimum): the schedule's
    first tradeable slice would leave 2.6 USDC that no order can trade, so it takes the whole."""

    def test_a_ticket_of_one_order_ends_at_its_target(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False, "market": "perp", "symbol": "BTC", "bid": "64999",
                                         "ask": "65001"})
        start = self.position()
        target = round(start + 0.0002, 5)
        tid = self.place(target, strategy="taker", constraint_ms=60000)["ticket_id"]
        self.wait_complete(tid, 90)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        common.trace(f"fills {[(f['side'], f['qty'], f['price']) for f in fills]}")
        self.assertAlmostEqual(sum(float(f["qty"]) for f in fills), 0.0002, places=9, msg=fills)
        self.assertAlmostEqual(self.position(), target, places=9)
        ticket = self.query(tid)
        self.assertAlmostEqual(ticket["executed_position"], 0.0002, places=9, msg=ticket)
        tca = self.assert_tca_is_ledger(tid)
        self.assertAlmostEqual(tca["unfilled_size"], 0.0, places=9, msg=tca)
        for got in (ticket, tca):
            self.assertNotIn("remainder_size", got)
        self.assertEqual(self.open_orders(), [])
        self.assertEqual(self.daemon.stop(), 0)


class PerpSteps(Perp):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(0.01, 0.008)
        self.assertTrue(self.posts("cancelByCloid"), self.venue.get("/_sim/requests")["ws_api"])


class PerpDrops(Perp):
    def test_a_fill_while_the_private_stream_is_down_is_read_back_once(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(0.01, constraint_ms=60000)
        tid = ticket["ticket_id"]
        resting = self.resting()[0]
        # The private stream goes quiet, the resting child fills unseen, then the stream and the
        # order connection drop.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price = float(resting["price"])
        if resting["side"] == "BUY":
            self.venue.post("/_sim/market", {"market": "perp", "symbol": self.symbol, "bid": f"{price - 2:.0f}",
                                             "ask": f"{price - 1:.0f}"})
        else:
            self.venue.post("/_sim/market", {"market": "perp", "symbol": self.symbol, "bid": f"{price + 1:.0f}",
                                             "ask": f"{price + 2:.0f}"})
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/drop", {"what": "trading"})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 120)
        self.assertAlmostEqual(self.position(), 0.01, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.01, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        rest = self.venue.get("/_sim/requests")["rest"]
        self.assertTrue(any((r.get("body") or {}).get("type") == "userFillsByTime" for r in rest),
                        self.daemon.log_tail(40))
        # Counted once: the TCA holds the ledger's fills, not the missed one twice.
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)


class PerpCancelBeforeSnapshot(Perp):
    record_service = True

    def test_a_ticket_canceled_after_a_fill_counts_it_before_the_position_shows_it(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        # The position comes only with the next periodic account snapshot, long after the cancel.
        self.venue.post("/_sim/account", {"partial_fills": True, "web_data_period_s": 60})
        ticket = self.place(0.02, constraint_ms=60000)
        tid = ticket["ticket_id"]
        resting = self.resting()[0]
        price = float(resting["price"])
        self.assertEqual(resting["side"], "BUY")
        self.venue.post("/_sim/market", {"market": "perp", "symbol": self.symbol, "bid": f"{price - 2:.0f}",
                                         "ask": f"{price - 1:.0f}"})
        filled = lambda: sum(float(f["qty"]) for f in self.ledger()["fills"] if f["symbol"] == self.symbol)  # noqa
        self.assertGreater(filled(), 0)
        time.sleep(0.3)
        got = self.daemon.call("ticket.cancel", {"ticket_id": tid})
        self.assertIn("result", got, got)
        # The daemon marks the record at once; the ticket ends, and reports, once the venue has
        # said how its order ended: the child may trade until its cancel is carried out.
        self.settled(tid, "TicketCancel")
        ticket = self.query(tid)
        self.assertEqual(ticket["cancel_reason"], "external", ticket)
        self.assertAlmostEqual(ticket["executed_position"], filled(), places=9, msg=self.daemon.log_tail(40))
        self.assertAlmostEqual(self.position(), filled(), places=9)
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)


class PerpRateLimit(Perp):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS)
        self.venue.post("/_sim/market", {"walk": False})
        self.place(0.01, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class LateReadKeepsPush(LateAccountRead):
    def ready(self):
        super().ready()
        # The account snapshot is pushed after each change alone: no periodic one mends the
        # held position before the case looks at it.
        self.venue.post("/_sim/account", {"web_data_period_s": 600, "web_data_on_change": True})


class PerpLateReadKeepsPush(LateReadKeepsPush, Perp):
    """A buy of the account placed elsewhere opens the position by push while a clearinghouseState
    read asked before it is held: its answer lists no position of the coin."""

    lr_reads, lr_qty = ("clearinghouseState",), 0.001

    def test_an_older_read_without_the_row_leaves_the_pushed_position(self):
        self.run_late_read_keeps_push()


class Spot(EndToEnd):
    entry, market = SPOT, "spot"

    def balance(self, asset):
        b = self.ledger()["balances"][asset]
        return float(b["free"]) + float(b["locked"])


class SpotMaker(Spot):
    symbol = "PURR/USDC"

    def test_a_maker_ticket_on_purr_completes(self):
        self.ready()
        ticket = self.place(1100, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assert_post_only_sent("Alo")
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.balance("PURR"), ticket["init_position"] + ticket["executed_position"], places=6)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotTaker(Spot):
    symbol = "HFUN/USDC"

    def venue_symbol(self):
        return "@1"

    def test_a_taker_ticket_on_a_pair_listed_by_index_completes(self):
        self.ready()
        ticket = self.place(2, strategy="taker", constraint_ms=60000)
        self.wait_complete(ticket["ticket_id"], 80)
        self.assertTrue(all(o["time_in_force"] == "Ioc" for o in self.ledger()["orders"]), self.ledger()["orders"])
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotHype(Spot):
    symbol, base = "HYPE/USDC", "HYPE"
    record_service = True

    def venue_symbol(self):
        return "@107"

    def holding(self):
        return self.balance("HYPE")


class SpotTwapHype(SpotHype):
    """A TWAP of 1.0 HYPE at 30 USDC: two slices of 0.34 would leave 0.32 (9.6 USDC), below the
    venue's 10 USDC minimum, so the second slice takes the rest with it."""

    def test_a_twap_of_one_hype_ends_at_its_target(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False, "market": "spot", "symbol": self.venue_symbol(),
                                         "bid": "29.99", "ask": "30.01"})
        start = self.holding()
        tid = self.place(start + 1.0, strategy="taker", constraint_ms=60000)["ticket_id"]
        self.wait_complete(tid, 90)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        common.trace(f"fills {[(f['side'], f['qty'], f['price'], f['fee'], f['fee_asset']) for f in fills]}")
        self.assertAlmostEqual(sum(float(f["qty"]) for f in fills), 1.0, places=9, msg=fills)
        # The holding is what was bought less the fee paid in HYPE; the record says the same.
        net = sum(Decimal(f["qty"]) - (Decimal(f["fee"]) if f["fee_asset"] == self.base else 0) for f in fills)
        self.settled(tid, "TicketComplete")
        ticket = self.query(tid)
        self.assertAlmostEqual(ticket["executed_position"], float(net), places=9, msg=f"{fills}\n{ticket}")
        self.assertAlmostEqual(self.holding(), start + float(net), places=9)
        tca = self.assert_tca_is_ledger(tid)
        self.assertAlmostEqual(tca["unfilled_size"], 0.0, places=9, msg=tca)
        for got in (ticket, tca):
            self.assertNotIn("remainder_size", got)
        self.assertEqual(self.open_orders(), [])
        self.assertEqual(self.daemon.stop(), 0)


class SpotLateReadKeepsPush(LateReadKeepsPush, SpotHype):
    """A buy of the account placed elsewhere opens the HYPE holding by push while a
    spotClearinghouseState read asked before it is held: its answer lists no HYPE balance."""

    lr_reads, lr_qty, lr_spot = ("spotClearinghouseState",), 1.0, True

    def test_an_older_read_without_the_row_leaves_the_pushed_holding(self):
        self.run_late_read_keeps_push()


class SpotCancelMeetsLatePush(SpotHype):
    def test_a_cancel_refused_again_while_pushes_lag_counts_nothing(self):
        self.cancel_meets_late_push(self.holding() + 1.0)


class SpotSupersedeMeetsLatePush(SpotHype):
    def test_a_ticket_superseded_while_pushes_lag_is_its_trades_and_the_next_starts_after_them(self):
        self.supersede_meets_late_push(1.0, Decimal("0.01"))


class SpotLateAccountSnapshot(SpotHype):
    """Every account snapshot (webData2) reaches the daemon 2.5 s after the venue made it, the
    fills on time: a snapshot made before a fill says nothing of it, however late it comes. The
    taker buys up to the target and never past it, and sells nothing back."""

    def test_the_holding_never_passes_the_target(self):
        self.ready()
        self.venue.post("/_sim/account", {"web_data_lag_ms": 2500})
        start = self.holding()
        target = start + 5
        tid = self.place(target, strategy="taker", constraint_ms=60000)["ticket_id"]
        self.wait_complete(tid, 100)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        held, most = Decimal(str(start)), Decimal(str(start))
        for f in fills:
            moved = Decimal(f["qty"]) - (Decimal(f["fee"]) if f["fee_asset"] == self.base else 0)
            held += moved if f["side"] == "BUY" else -Decimal(f["qty"])
            most = max(most, held)
        got = {"sides": sorted({f["side"] for f in fills}), "past the target": most > Decimal(str(target)) + Decimal("1e-9")}
        self.assertEqual(got, {"sides": ["BUY"], "past the target": False}, f"{fills}\n{self.daemon.log_tail(40)}")
        self.assertEqual(self.open_orders(), [])
        self.assert_tca_is_ledger(tid)


class SpotFeeBeforeBalance(Spot):
    """A spot buy pays its fee in the coin bought: a ticket that ends before the balance push
    reports the size its holding moves by, net of that fee."""

    symbol = "HYPE/USDC"
    record_service = True

    def venue_symbol(self):
        return "@107"

    def before_start(self):
        super().before_start()
        # The handler's debug lines say when the fill push (which names the fee) was handled.
        self.daemon_env["CORVANITE_LOG"] = "executor::ticket_executor::handler=debug,info"

    def test_a_ticket_canceled_before_the_balance_push_counts_its_fill_net_of_the_fee(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        # The balance comes only with the next periodic account push, long after the cancel.
        self.venue.post("/_sim/account", {"web_data_period_s": 60})
        tid = self.place(1.0, constraint_ms=60000)["ticket_id"]
        resting = self.resting()[0]
        self.assertEqual(resting["side"], "BUY")
        price, tick = Decimal(resting["price"]), Decimal("0.001")
        self.venue.post("/_sim/market", {"market": "spot", "symbol": self.venue_symbol(), "bid": str(price - 2 * tick),
                                         "ask": str(price - tick)})
        fills = wait_for(lambda: [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()], 10)
        self.assertTrue(fills, self.ledger())
        self.assertEqual({f["fee_asset"] for f in fills}, {"HYPE"}, fills)
        self.assertTrue(wait_for(lambda: self.daemon.log_text().count("user order fill") >= len(fills), 10),
                        self.daemon.log_tail(40))
        got = self.daemon.call("ticket.cancel", {"ticket_id": tid})
        self.assertIn("result", got, got)
        self.settled(tid, "TicketCancel")
        ticket = self.query(tid)
        self.assertEqual(ticket["cancel_reason"], "external", ticket)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        net = sum(Decimal(f["qty"]) - Decimal(f["fee"]) for f in fills)
        self.assertAlmostEqual(ticket["executed_position"], float(net), places=9, msg=f"{fills}\n{ticket}")
        self.assertNotIn("position taken from snapshot", self.daemon.log_text())
        # The holding the venue moved is exactly that.
        self.assertAlmostEqual(self.balance("HYPE"), ticket["init_position"] + ticket["executed_position"], places=9)
        self.assertEqual(self.daemon.stop(), 0)


class PerpAndSpot(EndToEnd):
    """Both entries on one address: the account stream carries the perpetual and the spot orders
    to both executors, and the open-order list holds them together."""

    entries = {PERP: ("", "", {"private_key": OWNER_KEY}), SPOT: ("", "", {"private_key": OWNER_KEY})}
    entry, market, symbol = PERP, "perp", "BTC"

    def resting_on(self, market, symbol):
        got = wait_for(lambda: [o for o in self.venue.get(f"/_sim/ledger?market={market}")["open_orders"]
                                if o["symbol"] == symbol], 15)
        self.assertTrue(got, f"no resting order on {symbol}\n{self.daemon.log_tail()}")
        return got

    def test_each_executor_keeps_to_its_own_product(self):
        self.wait_entries_ready([PERP, SPOT])
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        perp = self.daemon.call("ticket.place", {"exchange": PERP, "symbol": "BTC", "strategy": "maker",
                                                 "target_position": 0.01, "time_constraint_ms": 600000})["result"]
        spot = self.daemon.call("ticket.place", {"exchange": SPOT, "symbol": "PURR/USDC", "strategy": "maker",
                                                 "target_position": 1100, "time_constraint_ms": 600000})["result"]
        perp_order = self.resting_on("perp", "BTC")[0]
        spot_order = self.resting_on("spot", "PURR/USDC")[0]

        report = self.check_open_orders()
        # Neither executor took the other's order for a stray one of its own.
        self.assertNotIn("zombie order", self.daemon.log_text())
        still = {o["order_id"] for m in ("perp", "spot") for o in self.venue.get(f"/_sim/ledger?market={m}")["open_orders"]}
        self.assertIn(perp_order["order_id"], still)
        self.assertIn(spot_order["order_id"], still)
        # Each order is listed once, under its own entry.
        rows = sorted((o["exchange"], o["client_order_id"]) for o in report["open_orders"])
        self.assertEqual(rows, sorted([(PERP, perp_order["client_order_id"]), (SPOT, spot_order["client_order_id"])]),
                         report)
        for t in (perp, spot):
            self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": t["ticket_id"]}))
        self.assertTrue(wait_for(lambda: all(not self.venue.get(f"/_sim/ledger?market={m}")["open_orders"]
                                             for m in ("perp", "spot")), 10), self.daemon.log_tail(40))
        self.assertEqual(self.daemon.stop(), 0)
        log = self.daemon.log_text()
        self.assertNotIn("zombie order", log)
        # A cancel whose answer takes over a second (a loaded machine) is sent again, and the venue
        # may answer the second "not found" once the first has done its work: only that may show.
        ours = {perp_order["client_order_id"], spot_order["client_order_id"]}
        for line in (l for l in log.splitlines() if "cancel order error" in l):
            self.assertIn("error=OrderNotFound", line)
            self.assertTrue(any(f"client_order_id={c}" in line for c in ours), line)


if __name__ == "__main__":
    common.main()
