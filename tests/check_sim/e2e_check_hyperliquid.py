#!/usr/bin/python3
"""`corvanite check` through the binary against the Hyperliquid simulator, run as a peer.

  e2e_check_hyperliquid.py   (CORVANITE_BIN: the binary; SIM_HYPERLIQUID: the simulator's run_sim.py;
                              CORVANITE_BUILDER_ADDRESS: the build's builder address, may be empty)

The credentials report of a perpetual and a spot entry must match what the venue holds, every
signature the binary sent must recover to the configured wallet, and a key the venue does not
know must fail its entry before any balance read.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "sim")
sys.path.insert(0, SIM)
sys.path.insert(0, os.path.join(SIM, "hyperliquid"))
import evm  # noqa: E402
from e2e_common import Venue  # noqa: E402

OWNER_KEY = "0x0123456789012345678901234567890123456789012345678901234567890123"
OWNER = "0x14791697260e4c9a71f18484c9f997b308e59325"
AGENT_KEY = "0x" + "0" * 63 + "1"
AGENT = "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"
STRANGER_KEY = "0x" + "2" * 64


class HyperliquidSimCase(unittest.TestCase):
    def setUp(self):
        self.binary = os.environ.get("CORVANITE_BIN")
        run_sim = os.environ.get("SIM_HYPERLIQUID")
        if not self.binary or not run_sim or not os.path.exists(run_sim):
            self.skipTest("CORVANITE_BIN and SIM_HYPERLIQUID must name the binary and the simulator")
        self.builder = os.environ.get("CORVANITE_BUILDER_ADDRESS", "")
        self.tmp = tempfile.TemporaryDirectory(prefix="cv-check-hl")
        self.addCleanup(self.tmp.cleanup)
        self.venue = Venue(self.tmp.name, run_sim, seed=5,
                           extra_args=("--tick-ms", "200", "--minute-ms", "0", "--account", OWNER,
                                       "--agent", f"{AGENT}={OWNER}"))
        self.addCleanup(self.venue.close)
        self.data = os.path.join(self.tmp.name, "data")
        os.makedirs(self.data, mode=0o700)

    def configure(self, key, names=("hyperliquid-perp", "hyperliquid-spot"), testnet=False):
        path = os.path.join(self.data, "config.toml")
        with open(path, "w") as f:
            for name in names:
                f.write(f'[exchanges.{name}]\nenabled = true\napi_key = ""\napi_secret = ""\n'
                        f'private_key = "{key}"\ntestnet = {"true" if testnet else "false"}\n')
        os.chmod(path, 0o600)

    def run_check(self, *args):
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.venue.endpoints,
                   HOME=self.tmp.name)
        p = subprocess.run([self.binary, "check", *args], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.stderr, "")
        return p.returncode, json.loads(p.stdout)

    def requests(self):
        return [(e["path"], (e.get("body") or {}).get("action", e.get("body", {})).get("type"), e.get("signer"))
                for e in self.venue.get("/_sim/requests")["rest"]]


class CredentialsAgainstSimulator(HyperliquidSimCase):
    def test_owner_key_passes_both_entries(self):
        self.configure(OWNER_KEY)
        code, report = self.run_check("credentials")
        self.assertEqual(code, 0)
        perp, spot = report["credentials"]
        self.assertEqual((perp["exchange"], perp["ok"], perp["detail"]),
                         ("hyperliquid-perp", True, "agent signature accepted; 1 asset balances"))
        self.assertEqual((spot["exchange"], spot["ok"], spot["detail"]),
                         ("hyperliquid-spot", True, "agent signature accepted; 2 asset balances"))
        if self.builder:
            self.assertEqual(perp["builder_fee"], "approved just now at 0.015% (was 0 tenths bp)")
            self.assertEqual(spot["builder_fee"], "approved (15 tenths bp >= 15 required)")
        else:
            self.assertEqual(perp["builder_fee"], "n/a (no builder address in this build)")
        self.assertTrue(report["ok"])
        seen = self.requests()
        self.assertEqual(seen[0], ("/info", "userRole", None))
        self.assertEqual(seen[1], ("/exchange", "cancel", OWNER))
        self.assertEqual(seen[2][:2], ("/info", "clearinghouseState"))
        self.assertIn(("/info", "spotClearinghouseState", None), seen)
        self.assertEqual(self.venue.get("/_sim/unhandled"), [])

    def test_agent_key_is_refused_naming_its_owner(self):
        # An API wallet's key would trade the owner's account while the checks read its own.
        self.configure(AGENT_KEY, names=("hyperliquid-perp",))
        code, report = self.run_check("credentials")
        self.assertEqual(code, 0)
        (perp,) = report["credentials"]
        self.assertFalse(perp["ok"])
        self.assertEqual(perp["error"], f"hyperliquid key address {AGENT} is an API wallet of {OWNER}: "
                                        "configure the account owner's key")
        self.assertFalse(report["ok"])
        self.assertEqual(self.requests(), [("/info", "userRole", None)])

    def test_unknown_key_fails_before_any_balance_read(self):
        self.configure(STRANGER_KEY, names=("hyperliquid-spot",))
        code, report = self.run_check("credentials")
        self.assertEqual(code, 0)
        (spot,) = report["credentials"]
        self.assertFalse(spot["ok"])
        self.assertTrue(spot["error"].startswith("agent signing check failed: API error 0: User or API Wallet 0x"),
                        spot["error"])
        self.assertFalse(report["ok"])
        self.assertEqual([p for p, _, _ in self.requests()], ["/info", "/exchange"])

    def test_testnet_entries_sign_for_the_testnet(self):
        self.configure(OWNER_KEY, names=("hyperliquid-perp",), testnet=True)
        code, report = self.run_check("credentials")
        (perp,) = report["credentials"]
        self.assertTrue(perp["ok"], perp)
        self.assertNotIn("builder_fee", perp)
        paths = [e["path"] for e in self.venue.get("/_sim/requests")["rest"]]
        self.assertEqual(paths, ["/testnet/info", "/testnet/exchange", "/testnet/info"])
        self.assertEqual(self.venue.get("/_sim/unhandled"), [])


class ListingsAgainstSimulator(HyperliquidSimCase):
    def test_instruments_and_open_orders(self):
        self.configure(OWNER_KEY)
        code, report = self.run_check("instrument", "")
        self.assertEqual(code, 0)
        rows = [(r["exchange"], r["symbol"], r["kind"]) for r in report["instruments"]]
        self.assertEqual(rows, [("hyperliquid-perp", "BTC", "Perpetual"), ("hyperliquid-perp", "ETH", "Perpetual"),
                                ("hyperliquid-spot", "HFUN/USDC", "Spot"), ("hyperliquid-spot", "HYPE/USDC", "Spot"),
                                ("hyperliquid-spot", "PURR/USDC", "Spot")])
        code, orders = self.run_check("open-orders")
        self.assertEqual((code, orders), (0, {"count": 0, "open_orders": []}))

        # A resting spot order placed by the account's agent is listed under the spot entry only.
        self.venue.post("/_sim/market", {"walk": False})
        cloid = "0x" + "0" * 31 + "9"
        action = {"type": "order", "orders": [{"a": 10000, "b": True, "p": "0.1", "s": "100", "r": False,
                                               "t": {"limit": {"tif": "Gtc"}}, "c": cloid}], "grouping": "na"}
        nonce = int(time.time() * 1000)
        r, s, v = evm.sign_digest(AGENT_KEY, evm.l1_digest(evm.msgpack(action), nonce, None, None, True))
        body = json.dumps({"action": action, "nonce": nonce, "signature": {"r": hex(r), "s": hex(s), "v": v},
                           "vaultAddress": None}).encode()
        req = urllib.request.Request(self.venue.base + "/exchange", data=body, method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as answer:
            self.assertIn("resting", json.loads(answer.read())["response"]["data"]["statuses"][0])
        code, orders = self.run_check("open-orders")
        self.assertEqual(code, 0)
        self.assertEqual(orders["count"], 1)
        rows = [{k: o[k] for k in ("exchange", "symbol", "client_order_id", "side", "size", "price", "status",
                                   "time_in_force")} for o in orders["open_orders"]]
        want = {"symbol": "purrusdc", "client_order_id": cloid, "side": "BUY", "size": 100.0, "price": 0.1,
                "status": "New", "time_in_force": "Gtc"}
        self.assertEqual(rows, [dict(want, exchange="hyperliquid-spot")])
        self.assertEqual(self.venue.get("/_sim/unhandled"), [])


if __name__ == "__main__":
    unittest.main()
