"""A simulated venue as a peer of `corvanite check`: the venue as a child process, a data directory
with the test's exchange entries, and the command run through the binary.

Subclasses set `script` (the venue's run_sim.py, relative to tests/sim) and `entries`
({entry name: (key, secret[, passphrase[, testnet]])}).
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

SIM_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "sim")
sys.path.insert(0, SIM_DIR)
from e2e_common import Venue  # noqa: E402


def config_text(entries):
    # A JSON string is a TOML basic string: values holding quotes or backslashes stay whole.
    text = ""
    for name, (key, secret, *more) in entries.items():
        text += f'[exchanges.{name}]\nenabled = true\napi_key = {json.dumps(key)}\napi_secret = {json.dumps(secret)}\n'
        if more and more[0] is not None:
            text += f'api_passphrase = {json.dumps(more[0])}\n'
        if len(more) > 1 and more[1]:
            text += "testnet = true\n"
        text += "\n"
    return text


class CheckCase(unittest.TestCase):
    script = None
    entries = {}

    def setUp(self):
        self.binary = os.environ.get("CORVANITE_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            self.skipTest("CORVANITE_BIN must name the built executable")
        self.tmp = tempfile.TemporaryDirectory(prefix="cv-check-sim")
        self.addCleanup(self.tmp.cleanup)
        # The simulator's own pace: a quote every 200 ms, real minutes.
        self.venue = Venue(self.tmp.name, os.path.join(SIM_DIR, self.script), seed=3,
                           extra_args=("--tick-ms", "200", "--minute-ms", "0"))
        self.addCleanup(self.venue.close)
        self.data = os.path.join(self.tmp.name, "data")
        os.makedirs(self.data, mode=0o700)
        self.write_entries(self.entries)

    def write_entries(self, entries):
        path = os.path.join(self.data, "config.toml")
        with open(path, "w") as f:
            f.write(config_text(entries))
        os.chmod(path, 0o600)

    def run_check(self, *args):
        """(exit status, the report parsed, standard error)."""
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.venue.endpoints,
                   HOME=self.tmp.name)
        p = subprocess.run([self.binary, "check", *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=60)
        self.last_stdout = p.stdout
        try:
            report = json.loads(p.stdout)
        except ValueError:
            self.fail(f"not a JSON report (status {p.returncode}):\n{p.stdout}\n{p.stderr}")
        return p.returncode, report, p.stderr

    def check_ok(self, *args):
        rc, report, err = self.run_check(*args)
        self.assertEqual((rc, err), (0, ""), report)
        return report

    def rest(self, path=None):
        """The REST requests the venue saw, as (method, path, status), of one path when named."""
        got = [(e["method"], e["path"], e.get("status", 200)) for e in self.venue.get("/_sim/requests")["rest"]]
        return [g for g in got if path is None or g[1] == path]

    def unhandled(self):
        return self.venue.get("/_sim/unhandled")

    def by_exchange(self, rows):
        out = {}
        for row in rows:
            out.setdefault(row["exchange"], []).append(row)
        return out

    def assert_listing_shape(self, report, key):
        self.assertEqual(list(report), [key, "count", "ok"] if key == "instruments" else ["count", key])
        self.assertEqual(report["count"], len(report[key]))
        for rows in self.by_exchange(report[key]).values():
            symbols = [r.get("symbol", "") for r in rows if "error" not in r]
            if key == "instruments":
                self.assertEqual(symbols, sorted(symbols, key=lambda s: s.encode()))
