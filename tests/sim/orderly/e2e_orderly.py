"""End to end: the real daemon against the Orderly simulator, USDC-settled perpetuals.

Run by CTest with CORVANITE_BIN naming the built executable; one case per CTest so that they run
side by side. A case skips while its entry never gets ready, saying what it saw.
"""

import os
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_common import wait_for  # noqa: E402
from sim_orderly import account_id, default_key, evm  # noqa: E402

KEY = default_key()
ENTRY = f"orderly-{KEY.broker}"
IN_FLIGHT_MS = 500


class EndToEnd(common.TicketCase):
    script = os.path.join(HERE, "run_sim.py")
    ready_wait_s = {ENTRY: 60.0}
    entry, market = ENTRY, "futures"
    symbol = "PERP_BTC_USDC"
    fee_markets = ("futures",)  # fees are paid in USDC, the settle coin

    def credentials(self):
        return (KEY.account_id, KEY.secret, KEY.broker)

    def setUp(self):
        super().setUp()
        keep = os.environ.get("E2E_KEEP_LOGS")
        if keep:
            self.addCleanup(lambda: os.system(f"cp {self.daemon.log_path} {keep}/{type(self).__name__}.log"))

    def ready(self):
        super().ready()
        quoting = lambda: [c for c in self.venue.get("/_sim/connections")  # noqa: E731
                           if c["kind"] == "market" and f"{self.symbol}@bbo" in c["streams"]]
        self.assertTrue(wait_for(quoting, 20), self.daemon.log_tail())
        time.sleep(1.0)

    def position(self):
        return float(self.ledger().get("positions", {}).get(self.symbol, "0"))

    def assert_fees_within(self, tid, per_fill=1e-8):
        """TCA fees equal the venue's fees within 1e-8 per fill."""
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.symbol]
        tca = self.tca(tid)
        total = tca["maker_fill_fee"] + tca["taker_fill_fee"]
        self.assertLessEqual(abs(total - sum(float(f["fee"]) for f in fills)), per_fill * len(fills), f"{tca}\n{fills}")

    def cross(self, resting):
        """Moves the book through a resting order so that it fills as a maker."""
        price = float(resting["price"])
        tick = 0.1
        if resting["side"] == "BUY":
            bid, ask = price - 2 * tick, price - tick
        else:
            bid, ask = price + tick, price + 2 * tick
        self.venue.post("/_sim/market", {"market": "futures", "symbol": self.symbol, "bid": f"{bid:.1f}",
                                         "ask": f"{ask:.1f}"})


class PerpMaker(EndToEnd):
    def test_a_maker_ticket_completes_and_its_tca_is_the_ledger(self):
        self.ready()
        ticket = self.place(0.05, constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        ledger = self.ledger()
        self.assertTrue(any(o["type"] == "POST_ONLY" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(self.position(), 0.05, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.05, places=9)
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assert_fees_within(ticket["ticket_id"])
        self.assertNotIn(KEY.secret, self.daemon.log_text())
        # Both sockets answered the venue's 10 s pings.
        conns = self.venue.get("/_sim/connections")
        self.assertEqual(sorted(c["kind"] for c in conns), ["market", "user_stream"], conns)
        self.assertTrue(all(c["pongs"] >= 1 and c["missed_pongs"] <= 1 for c in conns), conns)
        # One-minute bars stay current through the venue's kline pushes, beside the book.
        market = [c for c in conns if c["kind"] == "market"]
        self.assertTrue(all(f"{self.symbol}@kline_1m" in c["streams"] for c in market), market)
        self.assertEqual(self.daemon.stop(), 0)


class PerpTaker(EndToEnd):
    symbol = "PERP_ETH_USDC"

    def test_a_taker_ticket_completes(self):
        self.ready()
        ticket = self.place(-0.4, strategy="taker", constraint_ms=60000)
        ticket = self.wait_complete(ticket["ticket_id"], 80)
        self.assertAlmostEqual(self.position(), -0.4, places=9)
        orders = [o for o in self.ledger()["orders"] if o["symbol"] == self.symbol]
        self.assertTrue(all(o["type"] in ("IOC", "FOK") for o in orders), orders)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assert_tca_is_ledger(ticket["ticket_id"])
        self.assert_fees_within(ticket["ticket_id"])
        self.assertEqual(self.daemon.stop(), 0)


class PerpTakerMinimum(EndToEnd):
    symbol = "PERP_ETH_USDC"

    def test_a_reduce_below_the_minimum_is_not_sent_again_and_again(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        first = self.place(-0.01, strategy="taker", constraint_ms=60000)
        self.wait_complete(first["ticket_id"], 80)
        held = self.position()
        self.assertLess(held, 0)
        # Ten lots back, worth far less than the venue's 10 USDC minimum: the schedule wants one lot
        # at a time, each a reduce-only buy the venue refuses.
        ticket = self.place(round(held + 0.001, 4), strategy="taker", constraint_ms=60000)
        self.assertEqual(self.query(ticket["ticket_id"])["status"], "OPEN")
        time.sleep(8.0)
        small = [r for r in self.ledger()["rejections"] if r["code"] == -1102]
        self.assertLessEqual(len(small), 1, small)
        got = self.daemon.call("ticket.cancel", {"ticket_id": ticket["ticket_id"]})
        self.assertIn("result", got, got)
        self.assertEqual(self.ledger()["open_orders"], [])
        self.assertAlmostEqual(self.position(), held, places=9)
        self.assertEqual(self.daemon.stop(), 0)


class PerpSteps(EndToEnd):
    def test_cancel_leaves_nothing_open_and_stop_cancels_a_resting_order(self):
        self.cancel_then_stop(0.04, 0.03)
        cancels = [r for r in self.venue.get("/_sim/requests")["rest"] if r["method"] == "DELETE"]
        self.assertTrue(cancels and all(r["path"] == "/v1/client/order" for r in cancels), cancels)


class PerpDrops(EndToEnd):
    def test_a_fill_while_the_private_stream_is_down_is_read_back_once(self):
        # Orders go over REST: the connections to lose are the private stream and the market one.
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(0.05, constraint_ms=60000)
        tid = ticket["ticket_id"]
        resting = self.resting()[0]
        # The private stream goes quiet, the resting child fills unseen, then the stream drops.
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": True})
        self.cross(resting)
        self.assertTrue(any(f["order_id"] == resting["order_id"] for f in self.ledger()["fills"]))
        self.refuse_first_trade_read("/v1/trades")
        self.venue.post("/_sim/silence", {"what": "user_stream", "on": False})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/drop", {"what": "market"})
        self.venue.post("/_sim/market", {"walk": True})
        ticket = self.wait_complete(tid, 100)
        self.assert_trade_read_asked_again()
        self.assertAlmostEqual(self.position(), 0.05, places=9)
        self.assertAlmostEqual(ticket["executed_position"], 0.05, places=9)
        self.assertEqual(self.ledger()["open_orders"], [])
        rest = self.venue.get("/_sim/requests")["rest"]
        # Read back over either documented trade history (the account's or the order's).
        read_back = [r for r in rest if r["path"] == "/v1/trades" or
                     (r["path"].startswith("/v1/order/") and r["path"].endswith("/trades"))]
        self.assertTrue(read_back, self.daemon.log_tail(40))
        self.assert_tca_is_ledger(tid)
        self.assert_fees_within(tid)
        self.assertEqual(self.daemon.stop(), 0)


class PerpRateLimit(EndToEnd):
    def test_a_429_burst_is_waited_out(self):
        self.ready()
        self.assert_429_burst_waited_out(IN_FLIGHT_MS, common.NO_WAIT_STORM_S)
        status = self.daemon.call("system.status")["result"]
        self.assertIn(ENTRY, status["ready_exchanges"], f"{status}\n{self.daemon.log_tail()}")
        self.venue.post("/_sim/market", {"walk": False})
        self.place(0.02, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class PerpLoginRefused(EndToEnd):
    def test_a_refused_auth_backs_off_and_the_stream_comes_back(self):
        self.ready()
        before = len(self.venue.get("/_sim/auths"))
        self.venue.post("/_sim/login", {"refuse": 2})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        back = lambda: [a for a in self.venue.get("/_sim/auths")[before:] if a["ok"]]  # noqa: E731
        self.assertTrue(wait_for(back, 40, step_s=0.5), f"{self.venue.get('/_sim/auths')}\n{self.daemon.log_tail(30)}")
        auths = self.venue.get("/_sim/auths")[before:]
        self.assertEqual([a["ok"] for a in auths], [False, False, True], auths)
        gaps = [b["time_ms"] - a["time_ms"] for a, b in zip(auths, auths[1:])]
        # Never faster than once a second, and longer after each refusal.
        self.assertGreaterEqual(gaps[0], 950, gaps)
        self.assertGreater(gaps[1], gaps[0], gaps)
        warned = [line for line in self.daemon.log_text().splitlines() if "auth failed" in line]
        self.assertTrue(warned and all("WARN" in line for line in warned), self.daemon.log_tail(30))
        self.assertNotIn(KEY.secret, self.daemon.log_text())
        # Orders still flow after the stream came back.
        self.venue.post("/_sim/market", {"walk": False})
        self.place(0.02, constraint_ms=60000)
        self.resting()
        self.assertEqual(self.daemon.stop(), 0)


class Onboarding(unittest.TestCase):
    """`register-orderly` against the simulator: the account is registered and a fresh access key
    delegated with the wallet's signatures; the stored entry then trades."""

    WALLET_KEY = "0x" + "42" * 32

    def setUp(self):
        self.binary = os.environ.get("CORVANITE_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            self.skipTest("CORVANITE_BIN does not name the built executable")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.venue = common.Venue(self.tmp.name, EndToEnd.script)
        self.addCleanup(self.venue.close)

    def test_register_delegate_store_and_trade(self):
        data = os.path.join(self.tmp.name, "cli-data")
        env = dict(os.environ, CORVANITE_DATA_DIR=data, CORVANITE_ENDPOINTS=self.venue.endpoints, HOME=self.tmp.name)
        p = subprocess.run([self.binary, "register-orderly", "--broker-id", "woofi_pro", "--secret-key",
                                   self.WALLET_KEY, "--testnet"], env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=120)
        out = p.stdout + p.stderr
        self.assertEqual(p.returncode, 0, out)
        self.assertIn("[2/2] access key delegated (scope=read,trading, expires in 364 days)", out)
        self.assertNotIn(self.WALLET_KEY[2:], out)
        config_path = os.path.join(data, "config.toml")
        self.assertEqual(os.stat(config_path).st_mode & 0o777, 0o600)
        with open(config_path) as f:
            config = f.read()
        self.assertNotIn(self.WALLET_KEY[2:], config)
        entry = tomllib.loads(config)["exchanges"]["orderly-woofi_pro"]
        wallet = evm.address_of_key(self.WALLET_KEY)
        self.assertEqual(entry["api_key"], account_id(wallet, "woofi_pro"))
        self.assertEqual(entry["api_passphrase"], "woofi_pro")
        self.assertEqual(self.venue.get("/_sim/unhandled"), [])
        # The stored access key signs the daemon's requests and streams.
        offset = common.clock_offset_ms()
        self.venue.post("/_sim/clock", {"offset_ms": offset})
        daemon = common.Daemon(self.binary, self.tmp.name, self.venue.endpoints,
                               {ENTRY: (entry["api_key"], entry["api_secret"], entry["api_passphrase"], True)},
                               offset_ms=offset)
        self.addCleanup(daemon.stop)
        status, ready = daemon.wait_ready(ENTRY, 40)
        self.assertTrue(ready, f"{status}\n{daemon.log_tail(30)}")
        self.assertIn("testnet=true", daemon.log_text())
        self.assertEqual(self.venue.get("/_sim/unhandled"), [], daemon.log_tail(30))
        self.assertEqual(daemon.stop(), 0)


if __name__ == "__main__":
    common.main()
