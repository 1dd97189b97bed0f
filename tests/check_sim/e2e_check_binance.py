#!/usr/bin/python3
"""`corvanite check credentials` through the binary against the Binance simulator, run as a peer.

  e2e_check_binance.py            (CORVANITE_BIN: the binary; SIM_BINANCE: the simulator's run_sim.py)

The report for a futures and a spot entry must match what the venue holds, and the venue's
account switches (hedge mode, no trading permission) must show as the report's failures.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "sim"))
from e2e_common import Venue  # noqa: E402

DOC_KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
DOC_SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"
HEDGE = "Hedge Mode - corvanite only supports One-way Mode"


class BinanceSimCase(unittest.TestCase):
    """A Binance simulator and a data directory with a futures and a spot entry on its documented key."""

    def setUp(self):
        binary = os.environ.get("CORVANITE_BIN")
        run_sim = os.environ.get("SIM_BINANCE")
        if not binary or not run_sim or not os.path.exists(run_sim):
            self.skipTest("CORVANITE_BIN and SIM_BINANCE must name the binary and the simulator")
        self.tmp = tempfile.TemporaryDirectory(prefix="cv-check-sim")
        self.addCleanup(self.tmp.cleanup)
        # The simulator's own pace: a quote every 200 ms, real minutes.
        self.venue = Venue(self.tmp.name, run_sim, seed=3, extra_args=("--tick-ms", "200", "--minute-ms", "0"))
        self.addCleanup(self.venue.close)
        self.data = os.path.join(self.tmp.name, "data")
        os.makedirs(self.data, mode=0o700)
        entries = "".join(f'[exchanges.{name}]\nenabled = true\napi_key = "{DOC_KEY}"\napi_secret = "{DOC_SECRET}"\n'
                          for name in ("binance-futures", "binance-spot"))
        path = os.path.join(self.data, "config.toml")
        with open(path, "w") as f:
            f.write(entries)
        os.chmod(path, 0o600)
        self.binary = binary


class CheckAgainstSimulator(BinanceSimCase):
    def check(self):
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.venue.endpoints,
                   HOME=self.tmp.name)
        p = subprocess.run([self.binary, "check", "credentials"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        return json.loads(p.stdout), p.stdout

    def venue_counts(self):
        futures = self.venue.get("/_sim/ledger?market=futures")["wallet"]
        spot = self.venue.get("/_sim/ledger?market=spot")["balances"]
        n_futures = sum(1 for v in futures.values() if float(v) != 0)
        n_spot = sum(1 for v in spot.values() if float(v["free"]) + float(v["locked"]) != 0)
        return n_futures, n_spot

    def test_report_matches_the_venue(self):
        report, text = self.check()
        n_futures, n_spot = self.venue_counts()
        self.assertEqual(report, {
            "credentials": [
                {"exchange": "binance-futures", "ok": True, "detail": f"{n_futures} asset balances returned",
                 "tradfi_perps": "signed", "position_mode": "one-way"},
                {"exchange": "binance-spot", "ok": True, "detail": f"{n_spot} asset balances returned (spot)"},
            ],
            "ok": True,
            "proxy": None,
        })
        # Member order is part of the report.
        self.assertLess(text.index('"detail"'), text.index('"tradfi_perps"'))
        self.assertLess(text.index('"tradfi_perps"'), text.index('"position_mode"'))
        seen = [(e["method"], e["path"], e.get("status", 200)) for e in self.venue.get("/_sim/requests")["rest"]]
        self.assertEqual(seen, [("GET", "/fapi/v3/balance", 200), ("POST", "/fapi/v1/stock/contract", 200),
                                ("GET", "/fapi/v1/positionSide/dual", 200), ("GET", "/api/v3/account", 200),
                                ("GET", "/api/v3/account", 200)])

    def test_account_switches_fail_their_entries(self):
        self.venue.post("/_sim/account", {"dual_side": True, "can_trade": False})
        report, _ = self.check()
        self.assertFalse(report["ok"])
        futures, spot = report["credentials"]
        self.assertEqual(list(futures), ["exchange", "ok", "detail", "tradfi_perps", "position_mode", "error"])
        self.assertEqual((futures["ok"], futures["position_mode"], futures["error"]), (False, HEDGE, HEDGE))
        self.assertEqual(spot, {"exchange": "binance-spot", "ok": False,
                                "error": "API error 0: binance spot account canTrade=false "
                                         "(key lacks SPOT trading permission)"})
        spot_reads = [e for e in self.venue.get("/_sim/requests")["rest"] if e["path"] == "/api/v3/account"]
        self.assertEqual(len(spot_reads), 1)


if __name__ == "__main__":
    unittest.main()
