"""End to end: the real daemon against the Bybit simulator, one unified account running both
`bybit-perp` (linear) and `bybit-spot`, so that every run also shows that neither executor takes
the other's orders or fills from the all-category private topics.

Run by CTest with CORVANITE_BIN naming the built executable and the case's class name; a case
skips while the entries never get ready. Every case ends with the venue's list of unhandled or
mis-signed requests empty.
"""

import os
import sys
import time
import unittest
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
import e2e_spot_holding as spot_holding  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from run_sim import SIM_KEY, SIM_SECRET  # noqa: E402

PERP, SPOT = "bybit-perp", "bybit-spot"
# Requests sent together with one that gets refused reach the venue within this many milliseconds of it.
IN_FLIGHT_MS = 500


class BybitCase(common.EndToEnd):
    script = os.path.join(HERE, "run_sim.py")
    entries = {PERP: (SIM_KEY, SIM_SECRET), SPOT: (SIM_KEY, SIM_SECRET)}
    ready_wait_s = {PERP: 80.0, SPOT: 20.0}

    def setUp(self):
        super().setUp()
        self.wait_entries_ready(list(self.entries))
        self.addCleanup(self.check_nothing_unhandled)

    def check_nothing_unhandled(self):
        if self.venue.proc.poll() is None:
            self.assertEqual(self.venue.get("/_sim/unhandled"), [], self.daemon.log_tail())

    # ---- venue ----------------------------------------------------------------------------

    def ledger(self, market):
        return self.venue.get(f"/_sim/ledger?market={market}")

    def open_orders(self, market, symbol=None):
        return [o for o in self.ledger(market)["open_orders"] if symbol is None or o["symbol"] == symbol]

    def set_book(self, market, symbol, bid, ask):
        self.venue.post("/_sim/market", {"market": market, "symbol": symbol, "bid": bid, "ask": ask})

    def book(self, market, symbol):
        rows = self.venue.get(f"/v5/market/tickers?category={market}&symbol={symbol}")["result"]["list"]
        return Decimal(rows[0]["bid1Price"]), Decimal(rows[0]["ask1Price"])

    # ---- daemon ---------------------------------------------------------------------------

    def place(self, entry, symbol, target, strategy="maker", constraint_ms=600000):
        # Bybit's warm-up reads no quotes: a ticket waits for the stream's first of its symbol.
        quote = next(q for q in ("USDT", "USDC", "BTC") if symbol.endswith(q))
        common.wait_quoted(self.daemon, entry, f"{symbol[:-len(quote)]}-{quote}".lower())
        rc, ticket = self.daemon.cli("ticket", "place", "--exchange", entry, "--symbol", symbol, "--target-position",
                                     str(target), "--strategy", strategy, "--time-constraint-ms", str(constraint_ms))
        self.assertEqual(rc, 0, ticket)
        return ticket

    def query(self, ticket_id):
        rc, out = self.daemon.cli("ticket", "query", "--ticket-id", ticket_id)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out["count"], 1, out)
        return out["tickets"][0]

    def wait_status(self, ticket_id, status, limit_s):
        done = wait_for(lambda: self.daemon.ticket_status(ticket_id) == status, limit_s, step_s=0.2)
        ticket = self.query(ticket_id)
        self.assertTrue(done, f"{ticket}\n{self.daemon.log_tail(30)}")
        return ticket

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

    def resting(self, market, symbol):
        got = wait_for(lambda: self.open_orders(market, symbol), 10)
        self.assertTrue(got, f"no resting order on {symbol}\n{self.daemon.log_tail()}")
        return got

    # ---- checks ---------------------------------------------------------------------------

    def check_fills_match(self, ticket, market, symbol):
        """The ticket's TCA fill size and fees are the venue's, each fill counted once (also one made
        while the private stream was down)."""
        fills = [f for f in self.ledger(market)["fills"] if f["symbol"] == symbol]
        self.assertTrue(fills)
        tca = self.tca_of(ticket["ticket_id"])
        self.assertAlmostEqual(tca["fill_size"], sum(float(f["qty"]) for f in fills), places=9, msg=tca)
        # Fees in the quote: a spot buy pays in the base asset, which counts at its fill price.
        base = symbol[:3]
        fee = sum(float(f["fee"]) * (float(f["price"]) if f["fee_asset"] == base else 1.0) for f in fills)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], fee, places=7, msg=tca)
        return tca

    def check_executed_is_ledger(self, ticket, market, symbol):
        """The ticket's executed size (its record, `ticket query`) and its TCA are the venue's fills on
        the symbol, each counted once: for a ticket that alone traded it."""
        fills = [f for f in self.ledger(market)["fills"] if f["symbol"] == symbol]
        net = sum(Decimal(f["qty"]) * (1 if f["side"] == "BUY" else -1) for f in fills)
        shown = f"{ticket}\nfills {fills}\n{self.daemon.log_tail(40)}"
        self.assertAlmostEqual(self.query(ticket["ticket_id"])["executed_position"], float(net), places=9, msg=shown)
        self.check_fills_match(ticket, market, symbol)


class PerpMakerAndTaker(BybitCase):
    def test_maker_and_taker_tickets_side_by_side(self):
        maker = self.place(PERP, "BTCUSDT", 0.05, constraint_ms=60000)
        # A taker ticket on the other contract at the same time, worked off with IOC children only.
        taker = self.place(PERP, "ETHUSDT", -0.5, strategy="taker", constraint_ms=60000)
        maker = self.wait_status(maker["ticket_id"], "COMPLETE", 80)
        taker = self.wait_status(taker["ticket_id"], "COMPLETE", 80)
        led = self.ledger("linear")
        btc = [o for o in led["orders"] if o["symbol"] == "BTCUSDT"]
        eth = [o for o in led["orders"] if o["symbol"] == "ETHUSDT"]
        self.assertTrue(any(o["time_in_force"] == "PostOnly" for o in btc), btc)
        self.assertTrue(eth and all(o["time_in_force"] == "IOC" for o in eth), eth)
        self.assertEqual(led["open_orders"], [])
        self.assertAlmostEqual(float(led["positions"]["BTCUSDT"]), maker["executed_position"], places=9)
        self.assertAlmostEqual(float(led["positions"]["ETHUSDT"]), -0.5, places=9)
        self.check_fills_match(maker, "linear", "BTCUSDT")
        self.check_fills_match(taker, "linear", "ETHUSDT")
        # The spot executor of the same account sent nothing.
        self.assertEqual(self.ledger("spot")["orders"], [])
        self.assertEqual(self.daemon.stop(), 0)


class PerpWideListing(PerpMakerAndTaker):
    """The same tickets on a venue-sized listing: USDC perpetuals beside the USDT ones and more
    than a thousand contracts, whose quiet market streams the daemon subscribes as well."""

    def before_start(self):
        self.venue_args = ["--extra-listings", "1200"]


class SpotMakerAndTaker(BybitCase):
    def test_maker_ticket_on_a_btc_quoted_pair_and_a_taker_ticket(self):
        maker = self.place(SPOT, "ETHBTC", 20.5, constraint_ms=60000)
        taker = self.place(SPOT, "BTCUSDT", 1.9, strategy="taker", constraint_ms=60000)
        maker = self.wait_status(maker["ticket_id"], "COMPLETE", 80)
        taker = self.wait_status(taker["ticket_id"], "COMPLETE", 80)
        led = self.ledger("spot")
        pair = [o for o in led["orders"] if o["symbol"] == "ETHBTC"]
        btc = [o for o in led["orders"] if o["symbol"] == "BTCUSDT"]
        self.assertTrue(any(o["time_in_force"] == "PostOnly" for o in pair), pair)
        self.assertTrue(btc and all(o["time_in_force"] == "IOC" for o in btc), btc)
        self.assertEqual(led["open_orders"], [])
        # Positions are balances, commissions included (BTC also pays for the ETH bought, so only
        # the ETH balance belongs to one ticket alone).
        eth = led["balances"]["ETH"]
        self.assertAlmostEqual(float(eth["free"]) + float(eth["locked"]),
                               maker["init_position"] + maker["executed_position"], places=8)
        self.check_fills_match(maker, "spot", "ETHBTC")
        self.check_fills_match(taker, "spot", "BTCUSDT")
        self.assertEqual(self.ledger("linear")["orders"], [])
        self.assertEqual(self.daemon.stop(), 0)


class PerpTicketSteps(BybitCase):
    def test_cancel_by_id_supersede_and_stop(self):
        self.venue.post("/_sim/market", {"walk": False})
        # Cancel by id: the ticket ends canceled and its resting child leaves the venue.
        first = self.place(PERP, "BTCUSDT", 0.05)
        self.resting("linear", "BTCUSDT")
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", first["ticket_id"])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        self.assertTrue(wait_for(lambda: self.open_orders("linear") == [], 10, step_s=0.2),
                        self.open_orders("linear"))

        # A taker ticket supersedes a resting maker ticket: the maker's child leaves at once.
        old = self.place(PERP, "BTCUSDT", 0.05)
        resting = self.resting("linear", "BTCUSDT")
        new = self.place(PERP, "BTCUSDT", 0.03, strategy="taker", constraint_ms=60000)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        old_now = self.query(old["ticket_id"])
        self.assertEqual((old_now["status"], old_now["cancel_reason"]), ("CANCEL", "superseded"), old_now)
        gone = wait_for(lambda: not any(o["order_id"] == resting[0]["order_id"]
                                        for o in self.open_orders("linear")), 10, step_s=0.2)
        self.assertTrue(gone, self.open_orders("linear"))
        new = self.wait_status(new["ticket_id"], "COMPLETE", 80)
        self.assertAlmostEqual(float(self.ledger("linear")["positions"]["BTCUSDT"]), 0.03, places=9)

        # `corvanite stop` with an order resting: it is canceled and the daemon is gone.
        self.place(PERP, "ETHUSDT", 0.5)
        self.resting("linear", "ETHUSDT")
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)  # bounds a daemon that does not end
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders("linear"), [])


class SpotTicketSteps(BybitCase):
    def test_cancel_by_id_supersede_and_stop(self):
        self.venue.post("/_sim/market", {"walk": False})
        first = self.place(SPOT, "ETHBTC", 21)
        self.resting("spot", "ETHBTC")
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", first["ticket_id"])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        self.assertTrue(wait_for(lambda: self.open_orders("spot") == [], 10, step_s=0.2), self.open_orders("spot"))

        old = self.place(SPOT, "ETHBTC", 21)
        self.resting("spot", "ETHBTC")
        new = self.place(SPOT, "ETHBTC", 20.3, strategy="taker", constraint_ms=60000)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        gone = wait_for(lambda: self.open_orders("spot") == [], 10, step_s=0.2)
        self.assertTrue(gone, self.open_orders("spot"))
        new = self.wait_status(new["ticket_id"], "COMPLETE", 80)
        eth = self.ledger("spot")["balances"]["ETH"]
        self.assertAlmostEqual(float(eth["free"]) + float(eth["locked"]), 20 + new["executed_position"],
                               places=8)

        self.place(SPOT, "BTCUSDT", 1.5)
        self.resting("spot", "BTCUSDT")
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)  # bounds a daemon that does not end
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders("spot"), [])


class DropsMidTicket(BybitCase):
    """The private stream and the order-entry connection dropped under a resting maker child; one
    fill happens while the private stream is down (its re-login refused meanwhile)."""

    def run_drops(self, entry, market, symbol, target, size_step):
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(entry, symbol, target, constraint_ms=60000)
        order = self.resting(market, symbol)[0]
        # The order-entry connection goes first; the child stays, and the ticket goes on.
        self.venue.post("/_sim/drop", {"what": "trading", "abrupt": True})
        # Private stream down, its next logins refused: the resting child fills meanwhile.
        self.venue.post("/_sim/login", {"refuse": 2})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        price = Decimal(order["price"])
        tick = size_step
        if order["side"] == "BUY":
            self.set_book(market, symbol, str(price - tick), str(price))
        else:
            self.set_book(market, symbol, str(price), str(price + tick))
        filled = [f for f in self.ledger(market)["fills"] if f["order_id"] == order["order_id"]]
        self.assertTrue(filled, self.ledger(market))
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_status(ticket["ticket_id"], "COMPLETE", 110)
        self.assertEqual(self.open_orders(market), [])
        self.check_fills_match(ticket, market, symbol)
        return ticket


class PerpDrops(DropsMidTicket):
    def test_fill_while_the_private_stream_is_down_reaches_tca_once(self):
        ticket = self.run_drops(PERP, "linear", "BTCUSDT", 0.05, Decimal("0.1"))
        self.assertAlmostEqual(float(self.ledger("linear")["positions"]["BTCUSDT"]), ticket["executed_position"],
                               places=9)
        self.assertEqual(self.daemon.stop(), 0)


class SpotDrops(DropsMidTicket):
    def test_fill_while_the_private_stream_is_down_reaches_tca_once(self):
        self.run_drops(SPOT, "spot", "ETHBTC", 20.5, Decimal("0.000001"))
        self.assertEqual(self.daemon.stop(), 0)


class LateFillAfterSupersede(BybitCase):
    """A maker ticket's resting child fills while the venue holds its private pushes back; a newer
    ticket on the symbol replaces it before the fill's pushes arrive. The fill is the old ticket's:
    in its TCA and executed size, never in the new ticket's, which starts from the position the
    fill leaves."""

    def run_late_fill(self, entry, market, symbol, old_target, new_target, tick):
        self.venue.post("/_sim/market", {"walk": False})
        old = self.place(entry, symbol, old_target)
        child = self.resting(market, symbol)[0]
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": True})
        self.addCleanup(self.venue.post, "/_sim/hold", {"what": "user_stream", "on": False})
        price = Decimal(child["price"])
        self.set_book(market, symbol, str(price - tick), str(price))
        fills = [f for f in self.ledger(market)["fills"] if f["order_id"] == child["order_id"]]
        self.assertTrue(fills, self.ledger(market))
        filled = sum(Decimal(f["qty"]) for f in fills)
        # A spot buy pays its fee in the asset bought: the holding moves by the rest, which the
        # executed size shows once the balance push has come (it may settle on the trade before).
        base_fee = float(sum(Decimal(f["fee"]) for f in fills if f["fee_asset"] == symbol[:3]))
        moved = float(filled) - base_fee

        new = self.place(entry, symbol, new_target)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        # The replaced ticket's cancel meets an order that is gone; its pushes are still held.
        cancel_sent = wait_for(lambda: [r for r in self.venue.get("/_sim/requests")["ws_api"]
                                        if r["method"] == "order.cancel" and r["params"]
                                        and r["params"].get("orderLinkId") == child["client_order_id"]], 10)
        self.assertTrue(cancel_sent, self.daemon.log_tail(30))
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": False})

        old_tca = self.tca_of(old["ticket_id"])
        self.assertAlmostEqual(old_tca["fill_size"], float(filled), places=9, msg=f"{old_tca}\n{self.daemon.log_tail(40)}")
        old_now = self.query(old["ticket_id"])
        self.assertEqual((old_now["status"], old_now["cancel_reason"]), ("CANCEL", "superseded"), old_now)
        base = float(old_now["init_position"])
        self.assertLessEqual(abs(old_now["executed_position"] - moved), base_fee + 1e-9, old_now)
        self.assertTrue(wait_for(lambda: abs(self.query(new["ticket_id"])["init_position"] - base - moved) <= base_fee + 1e-9,
                                 10, step_s=0.2), f"{self.query(new['ticket_id'])}\n{self.daemon.log_tail(30)}")

        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", new["ticket_id"])
        self.assertEqual(rc, 0, out)
        new_tca = self.tca_of(new["ticket_id"])
        own = [f for f in self.ledger(market)["fills"] if f["symbol"] == symbol and f["order_id"] != child["order_id"]]
        self.assertAlmostEqual(new_tca["fill_size"], sum(float(f["qty"]) for f in own), places=9,
                               msg=f"{new_tca}\n{self.daemon.log_tail(40)}")
        self.assertEqual(new_tca["wrong_side_fills"], [], new_tca)
        self.assertNotIn("TCA on_fill: wrong side fill", self.daemon.log_text())
        self.assertEqual(self.daemon.stop(), 0)


class PerpLateFillAfterSupersede(LateFillAfterSupersede):
    def test_the_replaced_tickets_late_fill_stays_its_own(self):
        self.run_late_fill(PERP, "linear", "BTCUSDT", 0.05, 0.08, Decimal("0.1"))


class SpotLateFillAfterSupersede(LateFillAfterSupersede):
    def test_the_replaced_tickets_late_fill_stays_its_own(self):
        self.run_late_fill(SPOT, "spot", "ETHBTC", 20.5, 20.8, Decimal("0.000001"))


class SpotZeroHolding(spot_holding.SpotHolding, BybitCase):
    """The spot entry alone, on an account that holds no BTC."""

    entries = {SPOT: (SIM_KEY, SIM_SECRET)}
    sp_symbol, sp_tick, sp_balance_path = "BTCUSDT", Decimal("0.01"), "/v5/account/wallet-balance"

    def before_start(self):
        self.venue_args = ["--balance", "BTC=0"]

    def sp_base_asset(self):
        return "BTC"

    def sp_place(self, target):
        return self.place(SPOT, "BTCUSDT", target)

    def sp_query(self, ticket_id):
        return self.query(ticket_id)


class SpotSupersedeAfterPoll(SpotZeroHolding):
    def test_the_polled_balance_does_not_count_the_fill_twice(self):
        self.run_supersede_after_poll(0.03, 0.002, parts=1)


class SpotSupersedeAfterPollInParts(SpotZeroHolding):
    def test_a_poll_between_the_pieces_of_the_fill(self):
        self.run_supersede_after_poll(0.03, 0.002, parts=2)


class SpotBuyFeeInCoin(SpotZeroHolding):
    def test_a_buy_grossed_up_for_its_fee_is_no_over_fill(self):
        self.run_buy_with_base_fee(0.05)


class StreamRefusedMidTicket(BybitCase):
    """The private stream dropped and its logins refused for half a minute under a maker ticket: no
    order acknowledgement and no fill reaches the executor meanwhile (Bybit acknowledges an order on
    the private stream alone, so every child placed in the outage goes unacknowledged), but its
    account snapshots see the fills. It must not go on buying blind far past its target, and once
    the stream is back its executed size and TCA are every trade its children made, also those of
    children left unacknowledged."""

    outage_s = 30

    def test_a_long_private_stream_outage_does_not_run_the_position_past_the_target(self):
        ticket = self.place(PERP, "BTCUSDT", 0.05, constraint_ms=60000)
        wait_for(lambda: self.ledger("linear")["orders"], 10)
        before = {o["order_id"] for o in self.ledger("linear")["orders"]}
        self.venue.post("/_sim/login", {"refuse": -1})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        # The market moves on, and whatever the executor rests meanwhile is filled soon after.
        until = time.monotonic() + self.outage_s
        while time.monotonic() < until:
            buys = [Decimal(o["price"]) for o in self.open_orders("linear", "BTCUSDT") if o["side"] == "BUY"]
            if buys:
                self.set_book("linear", "BTCUSDT", str(max(buys) - Decimal("0.1")), str(max(buys)))
            time.sleep(1.5)
        self.venue.post("/_sim/login", {"refuse": 0})
        ticket = self.wait_status(ticket["ticket_id"], "COMPLETE", 90)
        fills = self.ledger("linear")["fills"]
        # What the case is about: children placed in the outage, left unacknowledged, traded.
        self.assertTrue([f for f in fills if f["order_id"] not in before], f"no child of the outage traded: {fills}")
        self.assertIn("placement unanswered, its symbol waits for the answer", self.daemon.log_text())
        # Only this ticket traded the contract: its executed size and TCA are the venue's fills.
        self.check_executed_is_ledger(ticket, "linear", "BTCUSDT")
        # The venue's position along its fills: never far past the target, and right at the end.
        running, peak = Decimal(0), Decimal(0)
        for f in fills:
            running += Decimal(f["qty"]) * (1 if f["side"] == "BUY" else -1)
            peak = max(peak, running)
        self.assertLessEqual(peak, Decimal("0.07"), f"{fills}\n{self.daemon.log_tail(30)}")
        self.assertAlmostEqual(float(self.ledger("linear")["positions"]["BTCUSDT"]), 0.05, places=9,
                               msg=f"{ticket}\n{self.daemon.log_text()}")
        self.assertEqual(self.open_orders("linear"), [])
        self.assertEqual(self.daemon.stop(), 0)


class StreamRefused20sMidTicket(StreamRefusedMidTicket):
    """The same with a 20 s outage: children placed early in it have timed out unacknowledged and
    traded long before the stream is back."""

    outage_s = 20


class PerpCancelledInOutage(common.TicketCase):
    """A maker ticket's resting child trades while the private stream is down and its logins are
    refused; the user cancels the ticket before the stream is back, and the venue answers the
    child's cancel that it holds no such order. The ticket ends with its child's trade: its record,
    its end report and its TCA, once the stream is back and the trade is read."""

    script = os.path.join(HERE, "run_sim.py")
    entries = {PERP: (SIM_KEY, SIM_SECRET)}
    entry, market, symbol, fee_markets = PERP, "linear", "BTCUSDT", ("linear",)
    ready_wait_s = {PERP: 80.0}
    record_service = True

    def place(self, target, strategy="maker", constraint_ms=600000):
        common.wait_quoted(self.daemon, PERP, "btc-usdt")
        return super().place(target, strategy, constraint_ms)

    def holding(self):
        return float(self.ledger()["positions"].get(self.symbol, "0"))

    def stream_back(self):
        return [c for c in self.venue.get("/_sim/connections") if c["kind"] == "user_stream" and c["logged_on"]]

    def test_the_ticket_keeps_its_childs_trade(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        tid = self.place(start + 0.05)["ticket_id"]
        child = self.resting()[0]
        self.venue.post("/_sim/login", {"refuse": -1})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        price = Decimal(child["price"])
        self.venue.post("/_sim/market", {"market": self.market, "symbol": self.symbol,
                                         "bid": str(price - Decimal("0.1")), "ask": str(price)})
        fills = [f for f in self.ledger()["fills"] if f["order_id"] == child["order_id"]]
        self.assertTrue(fills, self.ledger())
        traded = float(sum(Decimal(f["qty"]) for f in fills))

        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        self.assertEqual(self.query(tid)["status"], "CANCEL")
        # The stream stays away until the ticket has reported its end, or longer than an ending
        # ticket waits for its orders.
        wait_for(lambda: self.service_reports(tid, "TicketCancel"), 8, step_s=0.2)
        self.venue.post("/_sim/login", {"refuse": 0})
        self.assertTrue(wait_for(self.stream_back, 40, step_s=0.2), self.daemon.log_tail(30))
        # The stream's return brings the trade back, and the record shows it once it is read.
        wait_for(lambda: abs(self.query(tid)["executed_position"] - traded) < 1e-9, 15, step_s=0.2)
        self.assert_ended_with(tid, traded, 0.05)
        self.gone()
        self.assertAlmostEqual(self.holding(), start + traded, places=9)


class RateLimitStorm(BybitCase):
    def storm(self, mode, retry_after):
        """Two requests refused in the venue's `mode`; returns the requests from the storm on once a
        request has been answered again."""
        self.venue.post("/_sim/account", {"storm_mode": mode})
        seen = len(self.venue.get("/_sim/requests")["rest"])
        self.venue.post("/_sim/rate_limit", {"count": 2, "retry_after": retry_after})

        def after_storm():
            rest = self.venue.get("/_sim/requests")["rest"][seen:]
            refused = [r for r in rest if r.get("limited")]
            return len(refused) >= 2 and any(r.get("code") == 0 for r in rest[rest.index(refused[-1]):])

        self.assertTrue(wait_for(after_storm, 40, step_s=0.5),
                        f"{self.venue.get('/_sim/requests')['rest'][seen:]}\n{self.daemon.log_tail()}")
        return self.venue.get("/_sim/requests")["rest"][seen:]

    def check_none_early(self, rest):
        sent_early = common.sent_inside_known_wait(rest, IN_FLIGHT_MS, self.daemon.log_text())
        self.assertEqual(sent_early, [], f"{rest}\n{self.daemon.log_tail()}")

    def test_too_many_visits_and_the_ip_limit_are_waited_out(self):
        # retCode 10006 with its reset time: every client of the host holds back until then.
        self.check_none_early(self.storm("retcode", 4))
        status = self.daemon.call("system.status")["result"]
        self.assertEqual(sorted(status["ready_exchanges"]), [PERP, SPOT], f"{status}\n{self.daemon.log_tail()}")
        self.venue.post("/_sim/market", {"walk": False})
        self.place(PERP, "BTCUSDT", 0.05)
        self.resting("linear", "BTCUSDT")
        # The IP limit: a bare 403 "access too frequent", after which Bybit bans the address for
        # minutes. Nothing but what was already in flight reaches the host while the daemon
        # waits that out; the stop's cancels still go.
        self.venue.post("/_sim/account", {"storm_mode": "ip403"})
        seen = len(self.venue.get("/_sim/requests")["rest"])
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": 600})

        def refused():
            return [r for r in self.venue.get("/_sim/requests")["rest"][seen:] if r.get("limited")]

        self.assertTrue(wait_for(refused, 40, step_s=0.5), self.daemon.log_tail())
        opened = refused()[0]["time_ms"]
        time.sleep(12)
        after = [r for r in self.venue.get("/_sim/requests")["rest"][seen:] if r["time_ms"] - opened > IN_FLIGHT_MS]
        self.assertEqual(after, [], f"sent inside the IP ban\n{self.daemon.log_tail()}")
        self.assertEqual(self.daemon.stop(), 0)
        self.assertEqual(self.open_orders("linear"), [])


if __name__ == "__main__":
    common.main()
