"""End to end: the real daemon against the OKX v5 simulator, SWAP and SPOT, live and demo.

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
import e2e_spot_holding as spot_holding  # noqa: E402
from e2e_common import wait_for  # noqa: E402

LIVE = ("985d5b66-57ce-40fb-b714-afc0b9787083", "22582BD0CFF14C41EDBF1AB98506286D", "123456")
DEMO = ("5f1c0a7e-2b3d-4c8e-9f10-demo00000001", "6A1B2C3D4E5F60718293A4B5C6D7E8F9", "Demo-Pass1", True)
SWAP, SPOT = "okx-swap", "okx-spot"
# Requests sent together with one that gets a 429 reach the venue within this many milliseconds of it.
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {SWAP: 40.0, SPOT: 40.0}
    fee_markets = ("swap",)
    symbol = None

    def credentials(self):
        return LIVE

    def venue_symbol(self):
        return self.inst_id


class Swap(EndToEnd):
    entry, market, symbol, inst_id = SWAP, "swap", "BTC-USDT-SWAP", "BTC-USDT-SWAP"

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.inst_id, "0"))


class SwapMaker(Swap):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assertTrue(any(o["type"] == "post_only" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), ticket["executed_position"], places=9)
        self.assertAlmostEqual(self.position(), 5, places=9)
        # The account's pushes also carry FUTURES -40 and MARGIN 0.3 on the pair: not the swap position.
        self.assertEqual(ticket["init_position"], 0)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SwapMakerRebate(Swap):
    def test_a_maker_rebate_is_a_negative_maker_fee(self):
        self.venue.post("/_sim/account", {"fees": {"market": "swap", "maker": "-0.0001"}})
        self.ready()
        ticket = self.place(5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertEqual(ticket["status"], "COMPLETE", ticket)
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertLess(tca["maker_fill_fee"], 0, tca)
        # OKX writes the rebate rate positive; the account's rate reads as a negative maker rate.
        self.assertEqual(tca["maker_fee_rate"], -0.0001, tca)
        self.assertEqual(self.daemon.stop(), 0)


class SwapDemo(Swap):
    def credentials(self):
        return DEMO

    def test_demo_keys_trade_on_the_demo_hosts(self):
        self.ready()
        ticket = self.place(-3, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -3, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        # Every private connection came in on the demo host.
        self.assertTrue(all(c["logged_on"] for c in self.venue.get("/_sim/connections") if c["market"] == "private"))
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SwapSteps(Swap):
    def test_cancel_by_id_supersede_taker_and_stop(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        # Cancel by id: the record ends canceled and its resting child leaves the venue.
        first = self.place(4)
        self.resting()
        got = self.daemon.call("ticket.cancel", {"ticket_id": first["ticket_id"]})
        self.assertIn("result", got, got)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        self.gone()

        # A newer ticket supersedes the active one; a taker ticket then replaces a resting maker.
        old = self.place(4)
        self.resting()
        new = self.place(-2, strategy="taker", constraint_ms=60000)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        old_now = self.query(old["ticket_id"])
        self.assertEqual((old_now["status"], old_now["cancel_reason"]), ("CANCEL", "superseded"), old_now)
        self.gone()
        self.wait_complete(new["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -2, places=9)
        ioc = [o for o in self.ledger()["orders"] if o["type"] in ("ioc", "market", "fok")]
        self.assertTrue(ioc, self.ledger()["orders"])

        # `corvanite stop` with an order resting: the daemon is gone, nothing left open.
        self.place(3)
        self.resting()
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)  # bounds a daemon that does not end
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders(), [])


class SwapLateFillAfterSupersede(Swap):
    def test_the_replaced_tickets_late_fill_stays_its_own(self):
        """The resting child of a maker ticket fills while the venue holds its private pushes back,
        and a newer ticket replaces the old one before they come: the fill is the old ticket's, in
        its TCA and executed size, and the new ticket starts from the position it leaves."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        old = self.place(5)["ticket_id"]
        child = self.resting()[0]
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": True})
        self.addCleanup(self.venue.post, "/_sim/hold", {"what": "user_stream", "on": False})
        price = Decimal(child["price"])
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.inst_id,
                                         "bid": str(price - Decimal("0.1")), "ask": str(price)})
        filled = sum(float(f["qty"]) for f in self.ledger()["fills"] if f["order_id"] == child["order_id"])
        self.assertGreater(filled, 0, self.ledger())
        new = self.place(8)
        self.assertEqual(new.get("_superseded_ticket_id"), old, new)
        new = new["ticket_id"]
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": False})

        finished = lambda tid: wait_for(lambda: self.tca(tid).get("complete_ts_ms"), 15, step_s=0.2)  # noqa: E731
        self.assertTrue(finished(old), self.daemon.log_tail(40))
        self.assertAlmostEqual(self.tca(old)["fill_size"], filled, places=9, msg=self.tca(old))
        self.assertAlmostEqual(self.query(old)["executed_position"], filled, places=9, msg=self.query(old))
        self.assertTrue(wait_for(lambda: abs(self.query(new)["init_position"] - filled) < 1e-9, 10, step_s=0.2),
                        f"{self.query(new)}\n{self.daemon.log_tail(30)}")
        got = self.daemon.call("ticket.cancel", {"ticket_id": new})
        self.assertIn("result", got, got)
        self.assertTrue(finished(new), self.daemon.log_tail(40))
        own = sum(float(f["qty"]) for f in self.ledger()["fills"] if f["order_id"] != child["order_id"])
        self.assertAlmostEqual(self.tca(new)["fill_size"], own, places=9, msg=self.tca(new))
        self.assertEqual(self.tca(new)["wrong_side_fills"], [], self.tca(new))


class SwapDrops(Swap):
    def test_drops_mid_ticket_and_a_fill_while_the_private_stream_is_down(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(5, constraint_ms=60000)
        tid = ticket["ticket_id"]
        self.resting()
        # Order entry dropped: the session comes back and the ticket goes on.
        self.venue.post("/_sim/drop", {"what": "trading"})
        conns = lambda kind: [c for c in self.venue.get("/_sim/connections") if c["kind"] == kind]  # noqa: E731
        self.assertTrue(wait_for(lambda: conns("trading") and all(c["logged_on"] for c in conns("trading")), 20),
                        self.daemon.log_tail())
        # The private stream goes quiet, the resting child fills unseen, then the stream drops and
        # its first login is refused.
        resting = self.resting()[0]
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price = float(resting["price"])
        tick = 0.1
        if resting["side"] == "BUY":
            self.venue.post("/_sim/market", {"market": "swap", "symbol": self.inst_id, "bid": f"{price - 2 * tick:.1f}",
                                             "ask": f"{price - tick:.1f}"})
        else:
            self.venue.post("/_sim/market", {"market": "swap", "symbol": self.inst_id, "bid": f"{price + tick:.1f}",
                                             "ask": f"{price + 2 * tick:.1f}"})
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.venue.post("/_sim/login", {"refuse": 1})
        self.refuse_first_trade_read("/api/v5/trade/fills")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.assertAlmostEqual(self.position(), 5, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 5, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        # The order-entry session logged in again, and the refused re-login was seen as one.
        log = self.daemon.log_text()
        self.assertGreaterEqual(log.count("ws_api login successful"), 2, self.daemon.log_tail(40))
        self.assertIn("60009", log)
        self.assert_tca_is_ledger(tid)
        self.assertEqual(self.daemon.stop(), 0)


class SwapRateLimit(Swap):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS)
        status = self.daemon.call("system.status")["result"]
        self.assertIn(SWAP, status["ready_exchanges"], f"{status}\n{self.daemon.log_tail()}")
        # Recovered without a restart: a ticket's child reaches the venue.
        self.venue.post("/_sim/market", {"walk": False})
        self.place(2, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class Spot(EndToEnd):
    entry, market, symbol, inst_id = SPOT, "spot", "ETH-BTC", "ETH-BTC"

    def eth(self):
        return float(self.ledger()["balances"]["ETH"]["free"]) + float(self.ledger()["balances"]["ETH"]["locked"])


class SpotMaker(Spot):
    def test_a_maker_ticket_on_a_btc_quoted_pair_completes(self):
        self.ready()
        ticket = self.place(20.5, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assertTrue(any(o["type"] == "post_only" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        # The position is the base balance, fees (paid in ETH on a buy) included.
        self.assertAlmostEqual(self.eth(), ticket["init_position"] + ticket["executed_position"], places=9)
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        # Fees in the quote asset: a buy's fee, paid in ETH, counts at its fill price.
        fills = [f for f in ledger["fills"] if f["symbol"] == self.inst_id]
        quote_fees = sum(float(f["fee"]) * (float(f["price"]) if f["fee_asset"] == "ETH" else 1) for f in fills)
        # TCA rounds each fill's fee to 1e-8.
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], quote_fees, delta=1e-8 * len(fills),
                               msg=f"{tca}\n{fills}")
        self.assertEqual(self.daemon.stop(), 0)


class SpotTaker(Spot):
    def test_a_taker_ticket_completes(self):
        self.ready()
        taker = self.place(19.5, strategy="taker", constraint_ms=60000)
        taker = self.wait_complete(taker["ticket_id"], 80)
        self.assertAlmostEqual(self.eth(), 19.5, places=6)
        self.assertTrue(self.ledger()["orders"])
        self.assertTrue(all(o["type"] in ("ioc", "fok", "market") for o in self.ledger()["orders"]))
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(taker["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class SpotDrops(Spot):
    def test_drops_mid_ticket_and_a_fill_while_the_private_stream_is_down(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start_eth = self.eth()
        ticket = self.place(21, constraint_ms=60000)
        tid = ticket["ticket_id"]
        self.resting()
        # Order entry dropped: the session comes back and the ticket goes on.
        self.venue.post("/_sim/drop", {"what": "trading"})
        conns = lambda kind: [c for c in self.venue.get("/_sim/connections") if c["kind"] == kind]  # noqa: E731
        self.assertTrue(wait_for(lambda: conns("trading") and all(c["logged_on"] for c in conns("trading")), 20),
                        self.daemon.log_tail())
        # The private stream goes quiet, the resting buy of ETH-BTC fills unseen, then the stream
        # drops and its first login is refused.
        resting = self.resting()[0]
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price = float(resting["price"])
        tick = 0.00001
        if resting["side"] == "BUY":
            bid, ask = price - 2 * tick, price - tick
        else:
            bid, ask = price + tick, price + 2 * tick
        self.venue.post("/_sim/market", {"market": "spot", "symbol": self.inst_id, "bid": f"{bid:.5f}",
                                         "ask": f"{ask:.5f}"})
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.venue.post("/_sim/login", {"refuse": 1})
        self.refuse_first_trade_read("/api/v5/trade/fills")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.venue.post("/_sim/market", {"walk": False})
        self.gone()
        # The position is the base balance: within one minimum order of the target, a buy's fee
        # being paid in ETH.
        self.assertLess(abs(self.eth() - 21), 0.001)
        self.assertAlmostEqual(self.eth(), start_eth + ticket["executed_position"], places=9)
        log = self.daemon.log_text()
        self.assertGreaterEqual(log.count("ws_api login successful"), 2, self.daemon.log_tail(40))
        self.assertIn("60009", log)
        tca = self.assert_tca_is_ledger(tid)
        # The fill read back over REST pays its fee in ETH like a pushed one: counted at its price.
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.inst_id]
        quote_fees = sum(float(f["fee"]) * (float(f["price"]) if f["fee_asset"] == "ETH" else 1) for f in fills)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], quote_fees, delta=1e-8 * len(fills),
                               msg=f"{tca}\n{fills}")
        self.assertEqual(self.daemon.stop(), 0)


class SpotRateLimit(Spot):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS)
        status = self.daemon.call("system.status")["result"]
        self.assertIn(SPOT, status["ready_exchanges"], f"{status}\n{self.daemon.log_tail()}")
        # Recovered without a restart: a ticket's child reaches the venue.
        self.venue.post("/_sim/market", {"walk": False})
        self.place(20.5, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class SpotSteps(Spot):
    def test_cancel_supersede_and_stop(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        first = self.place(20.5)
        self.resting()
        got = self.daemon.call("ticket.cancel", {"ticket_id": first["ticket_id"]})
        self.assertIn("result", got, got)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        self.gone()

        # A newer maker ticket supersedes the active one and ends exactly on its own target: the
        # old ticket's child neither stays beside the new ones nor fills on top of them.
        old = self.place(20.5)
        self.resting()
        new = self.place(20.8, constraint_ms=60000)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        old_now = self.query(old["ticket_id"])
        self.assertEqual((old_now["status"], old_now["cancel_reason"]), ("CANCEL", "superseded"), old_now)
        self.venue.post("/_sim/market", {"walk": True})
        self.wait_complete(new["ticket_id"], 80)
        self.venue.post("/_sim/market", {"walk": False})
        time.sleep(1)
        self.assertEqual(self.open_orders(), [])
        # Within the minimum order size: a buy's fee, paid in ETH, may leave less than one order short.
        self.assertLess(abs(self.eth() - 20.8), 0.001)

        self.place(20.5)
        self.resting()
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)  # bounds a daemon that does not end
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders(), [])


class SpotZeroHolding(spot_holding.SpotHolding, EndToEnd):
    """ETH-USDT on an account that holds no ETH."""

    entry, market, symbol, inst_id = SPOT, "spot", "ETH-USDT", "ETH-USDT"
    sp_symbol, sp_tick, sp_balance_path = "ETH-USDT", Decimal("0.01"), "/api/v5/account/balance"

    def before_start(self):
        self.venue_args = ["--balance", "ETH=0"]

    def sp_base_asset(self):
        return "ETH"

    def sp_place(self, target):
        return self.place(target)

    def sp_query(self, ticket_id):
        return self.query(ticket_id)


class SpotSupersedeAfterPoll(SpotZeroHolding):
    def test_the_polled_balance_does_not_count_the_fill_twice(self):
        self.ready()
        self.run_supersede_after_poll(0.05, 0.002, parts=1)


class SpotSupersedeAfterPollInParts(SpotZeroHolding):
    def test_a_poll_between_the_pieces_of_the_fill(self):
        self.ready()
        self.run_supersede_after_poll(0.05, 0.002, parts=2)


class SpotBuyFeeInCoin(SpotZeroHolding):
    def test_a_buy_grossed_up_for_its_fee_is_no_over_fill(self):
        self.ready()
        # Five children and one for the fees paid in ETH, which is at least the minimum order.
        self.run_buy_with_base_fee(0.15)


if __name__ == "__main__":
    common.main()
