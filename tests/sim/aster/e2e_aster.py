"""End to end: the real daemon against the Aster simulator, futures v1 (HMAC) and v3 (wallet-signed).

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name; one case per
CTest so that they run side by side. Every case ends with nothing unhandled or mis-signed at the venue.
"""

import os
import sys
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402

HMAC = ("aster-e2e-key-0001", "ASTERSECRETFORTESTS0123456789abcdef0123456789abcdef0123456789ab")
WALLET_KEY = "0x0123456789012345678901234567890123456789012345678901234567890123"
WALLET = "0x14791697260e4c9a71f18484c9f997b308e59325"
V1, V3, SPOT = "aster-perp-v1", "aster-perp", "aster-spot"


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    # As generous for spot as for futures: a loaded machine slows every warm-up.
    ready_wait_s = {V1: 80.0, V3: 80.0, SPOT: 80.0}
    market, symbol = "futures", "BTCUSDT"
    entry = V1

    def credentials(self):
        if self.entry in (V3, SPOT):
            return {"private_key": WALLET_KEY, "wallet_address": WALLET, "testnet": False}
        return HMAC

    def setUp(self):
        if self.entry in (V3, SPOT):
            self.entries = {self.entry: self.credentials()}
        super().setUp()

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))

    def assert_tca_is_ledger_to_1e8(self, tid):
        """TCA size and fees equal the venue's fills: each fill counted once, fees within 1e-8 a fill."""
        tca = self.assert_tca_is_ledger(tid)
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.symbol]
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], sum(float(f["fee"]) for f in fills),
                               delta=1e-8 * len(fills), msg=f"{tca}\n{fills}")
        return tca

    def maker_to_target(self):
        self.ready()
        ticket = self.place(0.05, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 90)
        ledger = self.ledger()
        self.assert_post_only_sent("GTX")
        self.assertEqual(ledger["open_orders"], [])
        why = f"{ticket}\n{ledger['orders']}\n{ledger['fills']}\n{self.daemon.log_tail(60)}"
        self.assertAlmostEqual(self.position(), 0.05, places=9, msg=why)
        self.assertAlmostEqual(ticket["executed_position"], 0.05, places=9, msg=why)
        self.assert_tca_is_ledger_to_1e8(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)

    def spot_maker_to_target(self, target):
        """A spot maker ticket completes: the position is the base balance whatever the quote, the TCA
        holds every fill once with its fees in the quote asset, and nothing stays open."""
        self.ready()
        ticket = self.place(target, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 90)
        ledger = self.ledger()
        self.assertEqual(ledger["open_orders"], [])
        # The position is the base balance, commissions (paid in the base on a buy) included.
        base = self.symbol[:-len(self.quote)]
        held = ledger["balances"][base]
        self.assertAlmostEqual(float(held["free"]) + float(held["locked"]),
                               ticket["init_position"] + ticket["executed_position"], places=9)
        # No run-away: the holding ends at the target, short of it by at most the commission on the way.
        holding = ticket["init_position"] + ticket["executed_position"]
        self.assertLessEqual(holding, target + 1e-9, ticket)
        self.assertGreater(holding, target - 0.01, ticket)
        fills = [f for f in ledger["fills"] if f["symbol"] == self.symbol]
        tca = self.assert_tca_is_ledger(ticket["ticket_id"])
        fee = sum(float(f["fee"]) * (float(f["price"]) if f["fee_asset"] == base else 1.0) for f in fills)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], fee, delta=1e-8 * len(fills),
                               msg=f"{tca}\n{fills}")
        self.assertEqual(self.daemon.stop(), 0)


class V1Maker(EndToEnd):
    def test_a_maker_ticket_reaches_its_target_and_tca_is_the_ledger(self):
        self.maker_to_target()


class V1MakerPartialFills(EndToEnd):
    def test_a_ticket_done_while_its_child_is_half_filled_counts_every_fill_and_leaves_nothing(self):
        self.ready()
        # Every resting order fills half of what is left of it at each step: the ticket reaches a
        # rest below the minimum while its last child still works.
        self.venue.post("/_sim/account", {"partial_fills": True})
        ticket = self.place(0.05, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 90)
        ledger = self.ledger()
        why = f"{ticket}\n{ledger['orders']}\n{ledger['fills']}\n{self.daemon.log_tail(60)}"
        # Reported only once its children were closed: nothing works any more.
        self.assertEqual([o for o in ledger["open_orders"] if o["symbol"] == self.symbol], [], why)
        filled = sum(float(f["qty"]) * (1 if f["side"] == "BUY" else -1) for f in ledger["fills"]
                     if f["symbol"] == self.symbol)
        self.assertAlmostEqual(ticket["executed_position"], filled, places=9, msg=why)
        self.assertAlmostEqual(self.position(), filled, places=9, msg=why)
        self.assert_tca_is_ledger_to_1e8(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class V3Maker(EndToEnd):
    entry = V3

    def test_a_wallet_signed_maker_ticket_reaches_its_target_and_tca_is_the_ledger(self):
        self.maker_to_target()
        signed = [r for r in self.venue.get("/_sim/requests")["rest"] if r["path"].startswith("/fapi/v3/")]
        self.assertTrue(any(r["path"] == "/fapi/v3/order" for r in signed), signed)


class SpotMaker(EndToEnd):
    entry, market, symbol, quote = SPOT, "spot", "ETHUSDT", "USDT"

    def test_a_wallet_signed_spot_maker_ticket_reaches_its_target(self):
        self.spot_maker_to_target(21.5)


class SpotBtcQuotedMaker(EndToEnd):
    # A pair quoted in BTC: its position is the ETH balance as on ETHUSDT, and its fees are in BTC.
    entry, market, symbol, quote = SPOT, "spot", "ETHBTC", "BTC"

    def test_a_spot_maker_ticket_on_a_btc_quoted_pair_reaches_its_target(self):
        self.spot_maker_to_target(21.5)


class V1Taker(EndToEnd):
    def test_a_taker_ticket_completes(self):
        self.ready()
        ticket = self.place(-0.03, strategy="taker", constraint_ms=60000)
        self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -0.03, places=9)
        self.assertTrue(all(o["time_in_force"] in ("IOC", "FOK") for o in self.ledger()["orders"]),
                        self.ledger()["orders"])
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger_to_1e8(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class V1Steps(EndToEnd):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(0.02, -0.02)


class V1FillWhileStreamDown(EndToEnd):
    def test_a_fill_missed_by_the_user_stream_reaches_tca_once(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(0.05, constraint_ms=60000)
        order = self.resting()[0]

        # The stream goes quiet, the child fills, then the stream drops: the push never reaches the daemon.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        price, tick = Decimal(order["price"]), Decimal("0.1")
        bid, ask = (price - tick, price) if order["side"] == "BUY" else (price, price + tick)
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.symbol, "bid": str(bid),
                                         "ask": str(ask)})
        self.assertTrue([f for f in self.ledger()["fills"] if f["order_id"] == order["order_id"]], self.ledger())
        # The first read of the trade list is refused with the venue's 429 and a Retry-After.
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": 2, "path": "/fapi/v1/userTrades"})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})

        trade_reads = lambda: [r for r in self.venue.get("/_sim/requests")["rest"]  # noqa: E731
                               if r["path"] == "/fapi/v1/userTrades"]
        reads = lambda: [r for r in trade_reads() if r["status"] == 200]  # noqa: E731
        self.assertTrue(wait_for(reads, 30, step_s=0.5), f"trades never read\n{self.daemon.log_tail(30)}")
        self.assertEqual(trade_reads()[0]["status"], 429, trade_reads())
        early = common.sent_inside_known_wait(self.venue.get("/_sim/requests")["rest"],
                                             daemon_log=self.daemon.log_text())
        self.assertEqual(early, [], "a request inside the venue's wait")
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(ticket["ticket_id"], 100)
        self.assertEqual(self.open_orders(), [])
        self.assertAlmostEqual(self.position(), ticket["executed_position"], places=9)
        self.assert_tca_is_ledger_to_1e8(ticket["ticket_id"])
        self.assertIn("missed fill recovered", self.daemon.log_text())
        self.assertEqual(self.daemon.stop(), 0)


class V1RateLimit(EndToEnd):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out()
        self.assertEqual(self.daemon.stop(), 0)


if __name__ == "__main__":
    common.main()
