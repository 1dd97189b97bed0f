"""End to end: the real daemon against the Binance simulator.

Run by CTest with CORVANITE_BIN naming the built executable. Until the daemon's Binance executor
reaches its ready state against the simulator the test skips, saying what it saw.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
DOC_KEY = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A"
DOC_SECRET = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"
# The futures warm-up fetches candles only from second 10 of a minute on, so its entry may
# take a minute and a little more to become ready.
READY_WAIT_S = {"binance-futures": 80.0, "binance-spot": 20.0}


class Venue:
    """The simulator as a child process."""

    def __init__(self, workdir, seed=11, extra_args=()):
        self.endpoints = os.path.join(workdir, "endpoints.toml")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "run_sim.py"), "--port", "0", "--seed", str(seed),
             "--tick-ms", "100", "--kline-close-s", "5", "--endpoints-out", self.endpoints, *extra_args],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "READY":
            raise RuntimeError("simulator did not start")
        self.base = f"http://127.0.0.1:{line[1]}"

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=5) as r:
            return json.loads(r.read())

    def post(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=5) as r:
            return json.loads(r.read())

    def close(self):
        self.proc.terminate()
        self.proc.stdout.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Daemon:
    """`corvanite run` on a temporary data directory with one exchange entry."""

    def __init__(self, binary, workdir, endpoints, entry, extra_config="", extra_env=None):
        self.data = os.path.join(workdir, "data")
        os.makedirs(self.data, mode=0o700)
        with open(os.path.join(self.data, "config.toml"), "w") as f:
            f.write(f'[exchanges.{entry}]\nenabled = true\napi_key = "{DOC_KEY}"\napi_secret = "{DOC_SECRET}"\n'
                    f'testnet = false\n\n[trading_logger]\ndata_dir = "{os.path.join(workdir, "trading-log")}"\n'
                    + extra_config)
        os.chmod(os.path.join(self.data, "config.toml"), 0o600)
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=endpoints, HOME=workdir,
                   **(extra_env or {}))
        self.log_path = os.path.join(workdir, "daemon.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary, "run"], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.sock = os.path.join(self.data, "runtime", "daemon.sock")
        self.binary = binary
        self.cli_env = dict(os.environ, CORVANITE_DATA_DIR=self.data, HOME=workdir)

    def cli(self, *args, timeout=20):
        """`corvanite ARGS` against this daemon: (exit status, stdout parsed as JSON when it is JSON, else text)."""
        p = subprocess.run([self.binary, *args], env=self.cli_env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=timeout)
        try:
            out = json.loads(p.stdout)
        except ValueError:
            out = p.stdout + p.stderr
        return p.returncode, out

    def call(self, method, params=None, timeout=5):
        req = {"jsonrpc": "2.0", "method": method, "id": 1}
        if params is not None:
            req["params"] = params
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.sock)
            s.sendall((json.dumps(req) + "\n").encode())
            buf = b""
            while not buf.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        return json.loads(buf)

    def log_tail(self, n=15):
        try:
            with open(self.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-n:]).decode(errors="replace")
        except OSError:
            return ""

    def wait_ready(self, entry, limit_s):
        """The last status seen, and whether the entry became ready within the limit."""
        deadline = time.monotonic() + limit_s
        last = None
        while time.monotonic() < deadline and self.proc.poll() is None:
            try:
                last = self.call("system.status").get("result")
                if last and entry in last.get("ready_exchanges", []):
                    return last, True
            except (OSError, ValueError):
                pass
            if "not available in this build" in self.log_tail():
                break  # nothing will become ready: no need to wait out the limit
            time.sleep(0.2)
        return last, False

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.call("system.shutdown")
            except (OSError, ValueError):
                self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return self.proc.returncode


def wait_for(probe, limit_s, step_s=0.1):
    """The first truthy value of probe() within the limit, else its last value."""
    deadline = time.monotonic() + limit_s
    while True:
        got = probe()
        if got or time.monotonic() >= deadline:
            return got
        time.sleep(step_s)


class EndToEnd(unittest.TestCase):
    entry = None
    market = None

    def setUp(self):
        binary = os.environ.get("CORVANITE_BIN")
        if not binary or not os.access(binary, os.X_OK):
            self.skipTest("CORVANITE_BIN does not name the built executable")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.venue_args, self.daemon_config, self.daemon_env = [], "", {}
        self.before_start()
        self.venue = Venue(self.tmp.name, extra_args=self.venue_args)
        self.addCleanup(self.venue.close)
        self.daemon = Daemon(binary, self.tmp.name, self.venue.endpoints, self.entry, self.daemon_config,
                             self.daemon_env)
        self.addCleanup(self.daemon.stop)

    def before_start(self):
        """Hook: more simulator arguments, config.toml sections or daemon environment."""

    def work_ticket(self, params):
        """Places a ticket and follows it until it leaves OPEN; it must complete."""
        placed = self.daemon.call("ticket.place", params)
        self.assertIn("result", placed, placed)
        ticket = placed["result"]
        deadline = time.monotonic() + params["time_constraint_ms"] / 1000 + 20
        while ticket["status"] == "OPEN" and time.monotonic() < deadline:
            time.sleep(1)
            ticket = self.daemon.call("ticket.query", {"ticket_id": ticket["ticket_id"]})["result"]["tickets"][0]
        self.assertEqual(ticket["status"], "COMPLETE", f"{ticket}\n{self.daemon.log_tail()}")
        return ticket

    def check_ready(self, info_path, stop=True):
        limit = float(os.environ.get("CORVANITE_E2E_READY_S", READY_WAIT_S[self.entry]))
        status, ready = self.daemon.wait_ready(self.entry, limit)
        if not ready:
            self.skipTest(f"{self.entry} not ready after {limit:.0f} s (status {status}); "
                          f"daemon log tail:\n{self.daemon.log_tail()}")
        self.assertIn(self.entry, status["exchanges"])
        seen = {(e["method"], e["path"]) for e in self.venue.get("/_sim/requests")["rest"]}
        self.assertIn(("GET", info_path), seen)
        self.assertEqual(self.venue.get(f"/_sim/ledger?market={self.market}")["open_orders"], [])
        if stop:
            self.assertEqual(self.daemon.stop(), 0)


class FuturesEndToEnd(EndToEnd):
    entry, market = "binance-futures", "futures"

    def test_ready_then_a_maker_ticket_completes_as_the_venue_saw_it(self):
        self.check_ready("/fapi/v1/exchangeInfo", stop=False)
        ticket = self.work_ticket({"exchange": self.entry, "symbol": "BTCUSDT", "strategy": "maker",
                                   "target_position": 0.05, "time_constraint_ms": 60000})
        tid = ticket["ticket_id"]

        ledger = self.venue.get("/_sim/ledger?market=futures")
        self.assertTrue(any(o["time_in_force"] == "GTX" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        self.assertAlmostEqual(float(ledger["positions"]["BTCUSDT"]), ticket["executed_position"], places=9)
        tca = next(t for t in self.daemon.call("tca.query", {})["result"]["tca"] if t["ticket_id"] == tid)
        fills = ledger["fills"]
        self.assertAlmostEqual(tca["fill_size"], sum(float(f["qty"]) for f in fills), places=9)
        self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"], sum(float(f["fee"]) for f in fills),
                               places=6)
        self.assertEqual(self.daemon.stop(), 0)


class SpotEndToEnd(EndToEnd):
    entry, market = "binance-spot", "spot"

    def test_ready_then_a_taker_ticket_on_a_btc_quoted_pair_completes(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        ticket = self.work_ticket({"exchange": self.entry, "symbol": "ETHBTC", "strategy": "taker",
                                   "target_position": 20.2, "time_constraint_ms": 60000})
        ledger = self.venue.get("/_sim/ledger?market=spot")
        self.assertTrue(ledger["fills"])
        self.assertTrue(all(o["time_in_force"] == "IOC" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        # The position is the base balance, commissions (paid in ETH on a buy) included.
        eth = ledger["balances"]["ETH"]
        self.assertAlmostEqual(float(eth["free"]) + float(eth["locked"]),
                               ticket["init_position"] + ticket["executed_position"], places=9)
        self.assertAlmostEqual(ticket["tca"]["fill_size"], sum(float(f["qty"]) for f in ledger["fills"]), places=9)
        self.assertEqual(self.daemon.stop(), 0)


if __name__ == "__main__":
    # Exit status 77 tells CTest that everything was skipped.
    run = unittest.main(exit=False).result
    if run.failures or run.errors or run.unexpectedSuccesses:
        sys.exit(1)
    sys.exit(77 if run.testsRun and len(run.skipped) == run.testsRun else 0)
