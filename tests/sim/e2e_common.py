"""Building blocks of the end-to-end tests: a simulated venue as a child process, `corvanite run`
on a temporary data directory, RPC over the daemon's socket, and a unittest base class.

Both peers run on one shifted wall clock when CTest names the clock-shift library
(SIM_CLOCK_SHIFT_LIB): the offset puts them a few seconds before second 10 of a minute, where a
futures warm-up would otherwise wait for its candle window.
"""

import contextlib
import datetime
import decimal
import fcntl
import http.server
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from decimal import ROUND_DOWN, Decimal

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
_T0 = time.monotonic()


def trace(what):
    """With CORVANITE_E2E_TRACE set, a timestamped step on stderr: where a case's time goes."""
    if os.environ.get("CORVANITE_E2E_TRACE"):
        print(f"[e2e {time.monotonic() - _T0:7.2f} s] {what}", file=sys.stderr, flush=True)
# The shifted clock stands this far into a minute when the daemon starts. The daemon reaches its
# candle window wait a few tenths of a second later, even in a full parallel pass, and then waits
# whole seconds for second 10: two from here, and it may take up to 3 s to get there (a minute more
# after that).
SHIFT_TARGET_MS = 8000

# How long a case waits for something that must happen (an answer, an order at the venue, a
# report). A loaded two-core machine can take many seconds for what takes milliseconds alone; a
# wait ends as soon as its condition holds, so only a failing case waits this long.
PATIENCE_S = 60


def clock_offset_ms():
    """An offset that puts the wall clock at SHIFT_TARGET_MS into a minute now; 0 without the shim."""
    if not os.environ.get("SIM_CLOCK_SHIFT_LIB"):
        return 0
    return (SHIFT_TARGET_MS - int(time.time() * 1000) % 60000) % 60000


class StartSlot:
    """One of a few slots shared by the cases of one build while they start their simulator and
    daemon: a parallel pass starts many cases at once, and their start-ups together (the CPU-heavy
    part of a case) would starve one another's readiness waits on a small machine. Two slots per
    core this process may use, or CORVANITE_E2E_START_SLOTS (0: no limit)."""

    def __init__(self):
        self.fd = None
        count = int(os.environ.get("CORVANITE_E2E_START_SLOTS", 2 * len(os.sched_getaffinity(0))))
        binary = os.environ.get("CORVANITE_BIN")
        if count <= 0 or not binary:
            return
        folder = os.path.join(os.path.dirname(os.path.abspath(binary)), "e2e-start-slots")
        os.makedirs(folder, exist_ok=True)
        deadline = time.monotonic() + 120  # a stuck holder must not stop the pass
        while self.fd is None and time.monotonic() < deadline:
            for i in range(count):
                fd = os.open(os.path.join(folder, f"slot-{i}"), os.O_RDWR | os.O_CREAT, 0o600)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except OSError:
                    os.close(fd)
                    continue
                self.fd = fd
                break
            else:
                time.sleep(0.05)
        trace("start slot taken" if self.fd is not None else "start slot not taken")

    def release(self):
        if self.fd is not None:
            os.close(self.fd)  # closing the only descriptor drops the lock
            self.fd = None


class Venue:
    """A simulator (`script`, a run_sim.py) as a child process."""

    def __init__(self, workdir, script, seed=11, extra_args=(), offset_ms=0):
        self.endpoints = os.path.join(workdir, "endpoints.toml")
        self.proc = subprocess.Popen(
            [sys.executable, script, "--port", "0", "--seed", str(seed), "--tick-ms", "100",
             "--minute-ms", "5000", "--clock-offset-ms", str(offset_ms), "--endpoints-out", self.endpoints,
             *extra_args],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "READY":
            raise RuntimeError("simulator did not start")
        self.base = f"http://127.0.0.1:{line[1]}"
        trace(f"venue {os.path.basename(os.path.dirname(script))} up")

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=PATIENCE_S) as r:
            return json.loads(r.read())

    def post(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=PATIENCE_S) as r:
            return json.loads(r.read())

    def close(self):
        trace("venue closing")
        self.proc.terminate()
        self.proc.stdout.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class ServiceRecorder:
    """The product's web service on loopback: every request is answered 200, and each ticket
    report's JSON body is kept in the order the reports arrived."""

    REPORT_PATH = "/public/v1/tickets/report"

    def __init__(self):
        self.lock = threading.Lock()
        self.received = []
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):  # noqa: N802
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                try:
                    report = json.loads(body)
                except ValueError:
                    report = {"unreadable": body.decode(errors="replace")}
                with recorder.lock:
                    recorder.received.append(dict(report, path=self.path, received_s=time.monotonic()))
                self.answer()

            def do_GET(self):  # noqa: N802
                self.answer()

            def answer(self):
                out = b"{}"
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(out)))
                self.end_headers()
                self.wfile.write(out)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def reports(self, ticket_ids=None):
        """The ticket reports so far, oldest first; only those of `ticket_ids` when given."""
        with self.lock:
            got = [r for r in self.received if r["path"] == self.REPORT_PATH]
        return [r for r in got if ticket_ids is None or r.get("ticket_id") in ticket_ids]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# For a venue whose 429 names no wait: the daemon then holds off for its own 5 s, so the
# simulator's storm must wait less, or a request inside it would count as sent too early.
NO_WAIT_STORM_S = 4


# The daemon's line before a warm-up waits for second 10 of a minute to fetch its candles.
KLINE_WINDOW_WAIT = re.compile(r"waiting for safe kline fetch window wait_secs=(\d+)")


class Daemon:
    """`corvanite run` on a temporary data directory with exchange entries {name: (key, secret[, passphrase[,
    testnet]])}."""

    def __init__(self, binary, workdir, endpoints, entries, extra_config="", extra_env=None, offset_ms=0,
                 spins=False):
        self.data = os.path.join(workdir, "data")
        os.makedirs(self.data, mode=0o700)
        config = ""
        # An entry is (key, secret), or (key, secret, passphrase) and then (…, testnet); a dict at the
        # end holds more keys of the entry (a wallet's private_key, say); an entry that is a dict alone
        # is written as its own members (wallet entries).
        for name, spec in entries.items():
            if isinstance(spec, dict):
                config += f"[exchanges.{name}]\nenabled = true\n"
                config += "".join(f"{k} = {json.dumps(v)}\n" for k, v in spec.items()) + "\n"
                continue
            key, secret, *more = spec
            extra = more.pop() if more and isinstance(more[-1], dict) else {}
            config += f'[exchanges.{name}]\nenabled = true\napi_key = "{key}"\napi_secret = "{secret}"\n'
            if more:
                config += f'api_passphrase = "{more[0]}"\n'
            config += f"testnet = {'true' if len(more) > 1 and more[1] else 'false'}\n"
            config += "".join(f"{k} = {json.dumps(v)}\n" for k, v in extra.items()) + "\n"
        config += f'[trading_logger]\ndata_dir = "{os.path.join(workdir, "trading-log")}"\n' + extra_config
        with open(os.path.join(self.data, "config.toml"), "w") as f:
            f.write(config)
        os.chmod(os.path.join(self.data, "config.toml"), 0o600)
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=endpoints, HOME=workdir,
                   **(extra_env or {}))
        # The loop spins while it has work (the shipped default, for latency), holding a core for
        # the whole ticket; most cases wait on timers and the venue instead, so they run without
        # the spin and many fit side by side on a small machine. CORVANITE_SPIN_US set around the
        # tests, or `spins`, keeps the daemon's own choice.
        if not spins and "CORVANITE_SPIN_US" not in os.environ:
            env["CORVANITE_SPIN_US"] = "0"
        # The line wait_quoted looks for, beside whatever filter the case sets.
        env["CORVANITE_LOG"] = ",".join(filter(None, (env.get("CORVANITE_LOG"), FIRST_QUOTE_LOG)))
        shim = os.environ.get("SIM_CLOCK_SHIFT_LIB")
        if shim and offset_ms:
            env["LD_PRELOAD"] = shim
            env["SIM_CLOCK_OFFSET_MS"] = str(offset_ms)
        self.log_path = os.path.join(workdir, "daemon.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([binary, "run"], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.sock = os.path.join(self.data, "runtime", "daemon.sock")
        self.binary = binary
        self.cli_env = dict(os.environ, CORVANITE_DATA_DIR=self.data, HOME=workdir)
        if shim and offset_ms:
            # A command that signs its own requests (`check`) must read the daemon's clock: a
            # nonce taken from the real one falls behind the daemon's by the whole offset.
            self.cli_env.update(LD_PRELOAD=shim, SIM_CLOCK_OFFSET_MS=str(offset_ms))

    def cli(self, *args, timeout=20):
        """`corvanite ARGS` against this daemon: (exit status, stdout parsed as JSON when it is JSON, else text)."""
        p = subprocess.run([self.binary, *args], env=self.cli_env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=timeout)
        try:
            out = json.loads(p.stdout)
        except ValueError:
            out = p.stdout + p.stderr
        return p.returncode, out

    def call(self, method, params=None, timeout=15):
        if method in ("ticket.place", "ticket.cancel", "system.shutdown"):
            trace(f"{method} {params or ''}")
        req = {"jsonrpc": "2.0", "method": method, "id": 1}
        if params is not None:
            req["params"] = params
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(self.sock)
            s.sendall((json.dumps(req) + "\n").encode())
            buf = b""
            while not buf.endswith(b"\n"):
                try:
                    chunk = s.recv(65536)
                except TimeoutError:
                    raise AssertionError(f"{method}: no answer within {timeout} s; daemon log tail:\n"
                                         f"{self.log_tail(40)}") from None
                if not chunk:
                    break
                buf += chunk
        return json.loads(buf)

    def ticket_status(self, ticket_id):
        """The ticket's status over the socket: cheap enough to poll, unlike a `corvanite` process
        per look, which on a small machine costs more than the daemon itself."""
        return self.call("ticket.query", {"ticket_id": ticket_id})["result"]["tickets"][0]["status"]

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def log_tail(self, n=15):
        return "\n".join(self.log_text().splitlines()[-n:])

    def wait_ready(self, entries, limit_s):
        """The last status seen, and whether every entry became ready within the limit. A warm-up
        that reached its candle window after second 10 of the minute (a slow start on a busy
        machine) waits for the next one, up to a minute: the limit grows by the wait the daemon
        announces."""
        if isinstance(entries, str):
            entries = [entries]
        started = time.monotonic()
        last = None
        while self.proc.poll() is None:
            window_s = max(map(int, KLINE_WINDOW_WAIT.findall(self.log_text())), default=0)
            if time.monotonic() >= started + limit_s + window_s:
                break
            try:
                last = self.call("system.status").get("result")
                if last and all(e in last.get("ready_exchanges", []) for e in entries):
                    window = [l for l in self.log_text().splitlines() if "safe kline fetch window" in l]
                    trace(f"ready {entries}" + (f" after {window[0].strip()}" if window else ""))
                    return last, True
            except (OSError, ValueError):
                pass
            if "not available in this build" in self.log_tail():
                break  # nothing will become ready: no need to wait out the limit
            time.sleep(0.2)
        return last, False

    def stop(self):
        trace("daemon stopping")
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
        trace("daemon stopped")
        return self.proc.returncode

    def end(self):
        """Ends the daemon at once once a case is over. Its clean stop holds the executors for a
        grace period of seconds; the cases that check the stop call stop() themselves."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def wait_for(probe, limit_s, step_s=0.1):
    """The first truthy value of probe() within the limit, else its last value."""
    deadline = time.monotonic() + limit_s
    while True:
        got = probe()
        if got or time.monotonic() >= deadline:
            return got
        time.sleep(step_s)


FIRST_QUOTE_LOG = "executor::ticket_executor::first_quote=debug"


def wait_quoted(daemon, entry, pair, limit_s=PATIENCE_S):
    """Waits until the executor of `entry` holds a quote of `pair` (as "btc-usdt"). The kinds whose
    warm-up reads no quotes (Bybit, Bitget, KuCoin, Kraken spot) get each symbol's first from the
    market stream after they are ready; until then a ticket on it is declined ("rejected")."""
    line = re.compile(rf"first book ticker exchange={re.escape(entry)} symbol={re.escape(pair)}$", re.M)
    if not wait_for(lambda: line.search(daemon.log_text()), limit_s):
        raise AssertionError(f"no quote of {pair} on {entry} within {limit_s} s; daemon log tail:\n"
                             f"{daemon.log_tail(30)}")


class EndToEnd(unittest.TestCase):
    """One venue and one daemon per test. Subclasses set `script` (the venue's run_sim.py),
    `entries` ({entry: (key, secret)}), `entry`, `market` and `ready_wait_s` ({entry: seconds});
    `daemon_spins` runs the daemon with its loop spinning while it works, as it ships;
    `record_service` points the daemon's service address at a ServiceRecorder."""

    script = None
    daemon_spins = False
    record_service = False  # ticket reports go to a ServiceRecorder (self.service)
    entries = {}
    entry = None
    market = None
    ready_wait_s = {}

    def setUp(self):
        binary = os.environ.get("CORVANITE_BIN")
        if not binary or not os.access(binary, os.X_OK):
            self.skipTest("CORVANITE_BIN does not name the built executable")
        trace(f"setUp {self.id()}")
        self.addCleanup(trace, "cleaned up")
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.venue_args, self.daemon_config, self.daemon_env = [], "", {}
        self.before_start()
        slot = StartSlot()
        self.addCleanup(slot.release)
        self.venue = Venue(self.tmp.name, self.script, extra_args=self.venue_args)
        self.addCleanup(self.venue.close)
        # Fixed only now: the venue's own start may take seconds on a busy machine.
        offset = clock_offset_ms()
        self.venue.post("/_sim/clock", {"offset_ms": offset})
        entries = self.entries or {self.entry: self.credentials()}
        endpoints = self.venue.endpoints
        if self.record_service:
            self.service = ServiceRecorder()
            self.addCleanup(self.service.close)
            endpoints = os.path.join(self.tmp.name, "endpoints-with-service.toml")
            with open(self.venue.endpoints) as f, open(endpoints, "w") as out:
                # First, ahead of any table the venue's block may open.
                out.write(f'service.base = "{self.service.url}"\n' + f.read())
        self.daemon = Daemon(binary, self.tmp.name, endpoints, entries, self.daemon_config,
                             self.daemon_env, offset_ms=offset, spins=self.daemon_spins)
        self.addCleanup(self.daemon.end)
        slot.release()
        trace("daemon spawned")

    def tearDown(self):
        trace("test body done")

    def credentials(self):
        raise NotImplementedError

    @contextlib.contextmanager
    def known_fault(self, what):
        """A check that fails today because of a fault being mended elsewhere: its failure is shown and
        tolerated, and the test fails once the check passes, so that the marker is removed."""
        try:
            yield
        except AssertionError as e:
            print(f"\nKNOWN FAULT, still present ({what}): {str(e)[:600]}", file=sys.stderr)
            return
        self.fail(f"known fault no longer shows ({what}): remove its known_fault marker")

    def before_start(self):
        """Hook: more simulator arguments, config.toml sections or daemon environment."""

    def work_ticket(self, params):
        """Places a ticket and follows it until it leaves OPEN; it must complete."""
        placed = self.daemon.call("ticket.place", params)
        self.assertIn("result", placed, placed)
        ticket = placed["result"]
        deadline = time.monotonic() + params["time_constraint_ms"] / 1000 + 20
        while ticket["status"] == "OPEN" and time.monotonic() < deadline:
            time.sleep(0.2)
            ticket = self.daemon.call("ticket.query", {"ticket_id": ticket["ticket_id"]})["result"]["tickets"][0]
        self.assertEqual(ticket["status"], "COMPLETE", f"{ticket}\n{self.daemon.log_tail()}")
        return ticket

    def check_open_orders(self):
        """`corvanite check open-orders` on the daemon's entries, against this venue."""
        env = dict(self.daemon.cli_env, CORVANITE_ENDPOINTS=self.venue.endpoints)
        p = subprocess.run([self.daemon.binary, "check", "open-orders"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return json.loads(p.stdout)

    def wait_entries_ready(self, entries):
        entries = [entries] if isinstance(entries, str) else list(entries)
        limit = float(os.environ.get("CORVANITE_E2E_READY_S", max(self.ready_wait_s[e] for e in entries)))
        status, ready = self.daemon.wait_ready(entries, limit)
        # A daemon that never gets ready is a fault, not a reason to skip what the case proves.
        self.assertTrue(ready, f"{entries} not ready after {limit:.0f} s (status {status}); "
                               f"daemon log tail:\n{self.daemon.log_tail()}")
        for e in entries:
            self.assertIn(e, status["exchanges"])
        return status

    def cross(self, order):
        """Moves the book of `self.market` onto a resting order (`self.tick` its tick), which fills
        at its own price; the order's fills in the simulator's ledger."""
        price = decimal.Decimal(order["price"])
        bid, ask = (price - self.tick, price) if order["side"] == "BUY" else (price, price + self.tick)
        self.venue.post("/_sim/market", {"market": self.market, "symbol": order["symbol"], "bid": str(bid),
                                         "ask": str(ask)})
        fills = [f for f in self.venue.get(f"/_sim/ledger?market={self.market}")["fills"]
                 if f["order_id"] == order["order_id"]]
        self.assertTrue(fills, f"{order} did not fill")
        return fills

    def assert_429_burst_waited_out(self, in_flight_ms=500, retry_after=7):
        """Two REST requests are answered 429 with a `retry_after` s wait (7 s by default); waits
        until one is answered again and checks that nothing was sent inside a wait the daemon knew
        of. A request already on its way when the 429 that opened the wait came back arrives inside
        the wait too. Returns the requests from the burst on. A venue that names no wait in its
        answer passes a wait no longer than the daemon's own default back-off."""
        seen = len(self.venue.get("/_sim/requests")["rest"])
        self.venue.post("/_sim/rate_limit", {"count": 2, "retry_after": retry_after})

        def after_storm():
            rest = self.venue.get("/_sim/requests")["rest"][seen:]
            refused = [r for r in rest if r["status"] == 429]
            return len(refused) >= 2 and any(r["status"] == 200 for r in rest[rest.index(refused[-1]):])

        self.assertTrue(wait_for(after_storm, 40, step_s=0.5),
                        f"{self.venue.get('/_sim/requests')['rest'][seen:]}\n{self.daemon.log_tail()}")
        rest = self.venue.get("/_sim/requests")["rest"][seen:]
        self.assertEqual(sent_inside_known_wait(rest, in_flight_ms, self.daemon.log_text()), [],
                         f"{rest}\n{self.daemon.log_tail()}")
        return rest

    def assert_post_only_sent(self, tif, ledger=None):
        """A maker child reached the venue as post-only (`tif`, as the ledger names it): it rested
        or filled, or the venue refused it as crossing. On a busy machine the quote a child is
        priced from can lag the venue's book: the venue's refusals are the product working, and
        a maker ticket whose every child was refused goes taker when its time runs short."""
        ledger = self.ledger() if ledger is None else ledger
        rested = [o for o in ledger["orders"] if o["time_in_force"] == tif]
        refused = [r for r in ledger["rejections"] if r["reason"] == "post_only_cross"]
        self.assertTrue(rested or refused, f"{ledger['orders']}\n{ledger['rejections']}")


BACKING_OFF = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z .*venue host backing off", re.M)


def backoff_times_ms(daemon_log):
    """When the daemon took each venue wait it logged, in milliseconds of its own clock."""
    return [datetime.datetime.fromisoformat(t + "+00:00").timestamp() * 1000 for t in BACKING_OFF.findall(daemon_log)]


POSITION_MOVED = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z .*position (?:changed|closed)\b", re.M)


HELD_SIZES = re.compile(r"position (?:changed|taken from snapshot)\b.* new=(-?[0-9.e+-]+)")


def held_sizes(daemon_log):
    """Every size the daemon's held position took, in the order it logged them."""
    return [float(v) for v in HELD_SIZES.findall(daemon_log)]


MISMATCH_SEEN = re.compile(r"position mismatch\b.* snapshot=(-?[0-9.e+-]+)")
TAKEN_FROM_SNAPSHOT = re.compile(r"position taken from snapshot\b.* new=(-?[0-9.e+-]+)")


def snapshots_until_taken(daemon_log, size):
    """How many account snapshots showing `size` the daemon read before it took `size` from one
    (that one counted), by its own log; None while it has not taken it."""
    seen = 0
    for line in daemon_log.splitlines():
        m = MISMATCH_SEEN.search(line)
        if m and abs(float(m.group(1)) - size) < 1e-9:
            seen += 1
        t = TAKEN_FROM_SNAPSHOT.search(line)
        if t and abs(float(t.group(1)) - size) < 1e-9:
            return seen
    return None


def position_moved_times_ms(daemon_log):
    """When the daemon's held position last moved, each time it logged, in milliseconds of its own
    clock (the simulated venue's too)."""
    return [datetime.datetime.fromisoformat(t + "+00:00").timestamp() * 1000
            for t in POSITION_MOVED.findall(daemon_log)]


def sent_inside_known_wait(rest, in_flight_ms=500, daemon_log=None):
    """The requests of `rest` the daemon sent into a venue's wait: those that arrived inside the wait
    (`early`) and were sent after the daemon had the refusal that opened it, which is when its log
    says it began to back off (`daemon_log`), else when the venue answered the refusal. A request
    already on its way by then arrives inside the wait too and is not counted: a signed request is
    judged by the time it was signed (`signed_ms`), one that carries no time of its own (an
    unsigned read) by its arrival, `in_flight_ms` being its way to the venue."""
    backoffs = sorted(backoff_times_ms(daemon_log)) if daemon_log else []
    sent = []
    for r in rest:
        if not r.get("early"):
            continue
        answered = r.get("wait_opened_ms")
        if answered is None:
            sent.append(r)
            continue
        had = next((t for t in backoffs if t >= answered), answered)
        if r.get("signed_ms") is not None:
            if r["signed_ms"] > had:
                sent.append(r)
        elif r["time_ms"] - had > in_flight_ms:
            sent.append(r)
    return sent


class TicketCase(EndToEnd):
    """One entry trading one instrument: subclasses also set `symbol` (as the daemon names it) and
    `fee_markets` (the markets whose fees are paid in the quote asset, compared with the ledger as
    they are) and, on spot, `base` (the coin bought, whose fee a holding pays from what it
    receives); `venue_symbol()` is the instrument as the simulator's ledger names it."""

    symbol = None
    fee_markets = ()
    base = None

    def setUp(self):
        super().setUp()
        self.addCleanup(self.check_unhandled)

    def venue_symbol(self):
        return self.symbol

    def check_unhandled(self):
        self.assertEqual(self.venue.get("/_sim/unhandled"), [], self.daemon.log_tail(30))

    def ready(self):
        self.wait_entries_ready(self.entry)
        self.assertEqual(self.ledger()["open_orders"], [])

    def refuse_first_trade_read(self, path, retry_after=2):
        """The venue answers the next read of its trade list (`path`) with its rate-limit refusal,
        whose wait then holds every request, as the venue's limit does."""
        self.trade_path = path
        self.venue.post("/_sim/rate_limit", {"count": 1, "retry_after": retry_after, "path": path})

    def assert_trade_read_asked_again(self):
        """The refused read of the trade list was asked again and answered, and no request went
        out inside the venue's wait."""
        log = self.venue.get("/_sim/requests")["rest"]
        reads = [r for r in log if r["path"] == self.trade_path]
        self.assertTrue(reads and reads[0].get("limited"), f"{reads}\n{self.daemon.log_tail(30)}")
        self.assertTrue(any(r["status"] == 200 for r in reads[1:]), f"{reads}\n{self.daemon.log_tail(30)}")
        self.assertEqual(sent_inside_known_wait(log, daemon_log=self.daemon.log_text()), [],
                         "a request inside the venue's wait")

    def ledger(self):
        return self.venue.get(f"/_sim/ledger?market={self.market}")

    def open_orders(self):
        return [o for o in self.ledger()["open_orders"] if o["symbol"] == self.venue_symbol()]

    def place(self, target, strategy="maker", constraint_ms=600000):
        got = self.daemon.call("ticket.place", {"exchange": self.entry, "symbol": self.symbol, "strategy": strategy,
                                                "target_position": target, "time_constraint_ms": constraint_ms})
        self.assertIn("result", got, got)
        return got["result"]

    def query(self, tid):
        return self.daemon.call("ticket.query", {"ticket_id": tid})["result"]["tickets"][0]

    def tca(self, tid):
        """The ticket's TCA record; an empty one while it has none."""
        got = [t for t in self.daemon.call("tca.query", {})["result"]["tca"] if t["ticket_id"] == tid]
        return got[0] if got else {"ticket_id": tid, "fill_size": 0.0, "maker_fill_fee": 0.0, "taker_fill_fee": 0.0}

    def gone(self):
        """Waits until nothing of the instrument rests at the venue; says what went out if something does."""
        ok = wait_for(lambda: self.open_orders() == [], 10, step_s=0.2)
        self.assertTrue(ok, f"{self.open_orders()}\n{self.venue.get('/_sim/requests')}\n{self.daemon.log_tail(40)}")

    def resting(self):
        got = wait_for(self.open_orders, PATIENCE_S)
        self.assertTrue(got, f"no resting order on {self.venue_symbol()}\n{self.daemon.log_tail()}")
        return got

    def wait_complete(self, tid, limit_s):
        done = wait_for(lambda: self.query(tid)["status"] != "OPEN", limit_s, step_s=0.2)
        ticket = self.query(tid)
        trace(f"ticket {tid} {ticket['status']}")
        self.assertTrue(done, f"{ticket}\n{self.daemon.log_tail()}")
        self.assertEqual(ticket["status"], "COMPLETE", f"{ticket}\n{self.daemon.log_tail()}")
        return ticket

    def cancel_then_stop(self, first, second):
        """A resting ticket of `first` cancelled leaves nothing open; then `corvanite stop` with a
        ticket of `second` resting ends the daemon, cancelling the order. The daemon waits at most
        5 s for its executors; the bound here only catches a daemon that does not end, and leaves
        a loaded machine room for the command's own start and the exit."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        ticket = self.place(first)
        self.resting()
        got = self.daemon.call("ticket.cancel", {"ticket_id": ticket["ticket_id"]})
        self.assertIn("result", got, got)
        self.assertEqual(self.query(ticket["ticket_id"])["status"], "CANCEL")
        self.gone()

        self.place(second)
        self.resting()
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders(), [])

    # ---- a venue whose private pushes lag ------------------------------------------------------

    def holding(self):
        """The venue's holding of the instrument: the position, or on spot the base coin's balance."""
        raise NotImplementedError

    def cancels_sent(self, order):
        """How many cancels naming the ledger order `order` reached the venue."""
        raise NotImplementedError

    def service_reports(self, tid, kind):
        """The reports of one ticket and one type the service has received, oldest first."""
        return [r for r in self.service.reports([tid]) if r.get("type") == kind]

    def lag_pushes(self):
        """From now the private stream's answers and pushes wait, in order, until the returned call."""
        self.venue.post("/_sim/hold", {"what": "user_stream", "on": True})
        release = lambda: self.venue.post("/_sim/hold", {"what": "user_stream", "on": False})  # noqa: E731
        self.addCleanup(release)
        return release

    def wait_cancel_refused_again(self, order):
        """Waits until the executor's sweep sent the cancel of `order` again and handled the venue's
        refusal of it (the order is gone)."""
        line = re.compile(r"cancel order error.*" + re.escape(order["client_order_id"]))
        ok = wait_for(lambda: self.cancels_sent(order) >= 2 and line.search(self.daemon.log_text()), PATIENCE_S)
        self.assertTrue(ok, f"{self.cancels_sent(order)} cancels of {order}\n{self.daemon.log_tail(40)}")
        self.assertNotIn(order["order_id"], [o["order_id"] for o in self.open_orders()])

    def settled(self, tid, kind="TicketCancel"):
        """The ticket's end report to the service (it goes out once the ticket settled)."""
        got = wait_for(lambda: self.service_reports(tid, kind), PATIENCE_S)
        self.assertTrue(got, f"no {kind} of {tid}: {self.service.reports()}\n{self.daemon.log_tail(40)}")
        self.assertEqual(len(got), 1, got)
        return got[0]

    def assert_ended_with(self, tid, executed, size, status="CANCEL", filled=None):
        """The ticket's record, its end report and its TCA all hold `executed`, its orders' trades
        (TCA's fill size `filled`, gross of a fee in the coin bought, when given); its TCA's ticket
        size is `size` (what it set out to trade from its start)."""
        report = self.settled(tid, "TicketCancel" if status == "CANCEL" else "TicketComplete")
        tca = self.settled(tid, "TicketTca")["tca"]
        ticket = self.query(tid)
        log = self.daemon.log_tail(40)
        self.assertEqual(ticket["status"], status, f"{ticket}\n{log}")
        self.assertAlmostEqual(ticket["executed_position"], executed, places=9, msg=f"{ticket}\n{log}")
        self.assertAlmostEqual(report["executed_position"], executed, places=9, msg=f"{report}\n{log}")
        filled = abs(executed) if filled is None else filled
        for got in (tca, self.tca(tid)):
            self.assertAlmostEqual(got["fill_size"], filled, places=9, msg=f"{got}\n{log}")
        self.assertAlmostEqual(tca["ticket_size"], size, places=9, msg=f"{tca}\n{log}")
        self.assertAlmostEqual(tca["unfilled_size"], size - filled, places=9, msg=f"{tca}\n{log}")
        return ticket

    def assert_starts_at(self, tid, start):
        """The ticket's start, in its record and in its activation report to the service."""
        got = wait_for(lambda: self.service_reports(tid, "TicketActivated"), PATIENCE_S)
        self.assertTrue(got, f"no TicketActivated of {tid}: {self.service.reports()}\n{self.daemon.log_tail(40)}")
        self.assertAlmostEqual(got[0]["init_position"], start, places=9, msg=f"{got}\n{self.daemon.log_tail(40)}")
        self.assertAlmostEqual(self.query(tid)["init_position"], start, places=9, msg=self.daemon.log_tail(40))

    def cancel_meets_late_push(self, target):
        """A maker child rests uncrossed while the private pushes lag, and its ticket is cancelled:
        the venue cancels the order at once, the executor's sweep sends the cancel again a second
        later and the venue refuses it as an order it does not hold, and only then does its word
        that the order was cancelled arrive: while the ticket waits for its order, or after the
        ticket has ended. Nothing traded: each ticket ends CANCEL with 0 in its record, its report
        and its TCA, and the next ticket on the symbol starts where the first one did."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        before = self.holding()
        for push_after_end in (False, True):
            with self.subTest(push_after_end=push_after_end):
                tid = self.place(target)["ticket_id"]
                order = self.resting()[0]
                self.assert_starts_at(tid, before)
                release = self.lag_pushes()
                self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
                self.wait_cancel_refused_again(order)
                if push_after_end:
                    self.settled(tid)
                release()
                self.assert_ended_with(tid, 0.0, abs(target - before))
                ledger = self.ledger()
                self.assertEqual([f for f in ledger["fills"] if f["order_id"] == order["order_id"]], [],
                                 ledger["fills"])
                self.assertEqual([o["status"] for o in ledger["orders"] if o["order_id"] == order["order_id"]],
                                 ["CANCELED"])
                self.assertAlmostEqual(self.holding(), before, places=9)
        # The next ticket starts from the holding the venue left unchanged.
        tid = self.place(target)["ticket_id"]
        self.assert_starts_at(tid, before)
        self.resting()
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        self.assert_ended_with(tid, 0.0, abs(target - before))
        self.gone()

    def supersede_meets_late_push(self, target, lot):
        """The old ticket's child fills in part while the private pushes lag, a new ticket with the
        same target replaces it, and the venue refuses the repeated cancel of the child before its
        pushes arrive: the old ticket's size is what its child traded (net of a fee paid in the coin
        bought), and the new one starts from the old one's start plus those trades, its activation
        reported after the old one's end, and works the rest with an order of its own."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        start = self.holding()
        old = self.place(target)["ticket_id"]
        order = self.resting()[0]
        self.assert_starts_at(old, start)
        release = self.lag_pushes()
        part = (Decimal(order["qty"]) / 2 / lot).to_integral_value(ROUND_DOWN) * lot
        got = self.venue.post("/_sim/fill", {"market": self.market, "order_id": order["order_id"], "qty": str(part)})
        self.assertEqual(Decimal(got["filled"]), part, got)
        self.assertGreater(Decimal(got["remaining"]), 0, got)
        new = self.place(target)["ticket_id"]
        self.wait_cancel_refused_again(order)
        release()
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        self.assertEqual([f["order_id"] for f in fills], [order["order_id"]], fills)
        sign = 1 if order["side"] == "BUY" else -1
        net = sum(Decimal(f["qty"]) - (Decimal(f["fee"]) if f["fee_asset"] == self.base else 0) for f in fills)
        traded = float(sign * net)
        self.assert_ended_with(old, traded, abs(target - start), filled=float(part))
        self.assert_starts_at(new, start + traded)
        reports = [(r["type"], r["ticket_id"]) for r in self.service.reports()]
        self.assertLess(reports.index(("TicketCancel", old)), reports.index(("TicketActivated", new)), reports)
        rest = self.resting()
        self.assertEqual({o["side"] for o in rest}, {order["side"]}, rest)
        self.assertNotIn(order["order_id"], [o["order_id"] for o in rest])
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": new}))
        # TCA states what is left in whole lots.
        left = float((Decimal(str(abs(target - start - traded))) / lot).to_integral_value() * lot)
        self.assert_ended_with(new, 0.0, left)
        self.gone()
        self.assertAlmostEqual(self.holding(), start + traded, places=9)

    def assert_position_follows_venue(self, pushed, moved_to, target, is_poll, refuse_login=False):
        """A position the stream pushed (`pushed`, a taker ticket's), then the venue's position
        moved to `moved_to` with no push (a trade elsewhere, a liquidation; with `refuse_login` the
        private stream is down and refused at every login meanwhile) under a resting ticket of
        `target`: the held position (`check position`) and the ticket's executed position follow
        within two account polls (`is_poll` tells one from the venue's request log). The ticket's
        executed position stays what its own orders traded: nothing."""
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        first = self.place(pushed, strategy="taker", constraint_ms=60000)
        self.wait_complete(first["ticket_id"], 80)
        tid = self.place(target, constraint_ms=600000)["ticket_id"]
        self.resting()
        if refuse_login:
            self.venue.post("/_sim/login", {"refuse": -1})
            self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        self.venue.post("/_sim/position", {"market": self.market, "symbol": self.venue_symbol(), "size": moved_to})
        seen = len(self.venue.get("/_sim/requests")["rest"])
        def held():
            rows = self.daemon.call("position.list")["result"]["positions"]
            key = lambda text: "".join(ch for ch in text.upper() if ch.isalnum())  # noqa: E731
            got = [p["size"] for p in rows if p["exchange"] == self.entry and key(p["symbol"]) == key(self.venue_symbol())]
            return got[0] if got else None
        followed = wait_for(lambda: held() is not None and abs(held() - moved_to) < 1e-9, 60, step_s=0.2)
        self.assertTrue(followed, f"{held()}\n{self.daemon.log_tail(30)}")
        self.assertEqual(self.query(tid)["executed_position"], 0.0, self.query(tid))
        # Counted by what the daemon read, not by when the venue was asked: on a loaded machine the
        # next poll may go out before the answer that shows the move is read.
        polls = [r for r in self.venue.get("/_sim/requests")["rest"][seen:] if is_poll(r)]
        taken_at = snapshots_until_taken(self.daemon.log_text(), moved_to)
        self.assertIsNotNone(taken_at, self.daemon.log_tail(40))
        self.assertLessEqual(taken_at, 2, f"{polls}\n{self.daemon.log_tail(40)}")
        # A trade the stream pushed and a read-back lists again moves the held position once: it
        # only ever held what the venue held, the taker's steps and then the move.
        strays = [v for v in held_sizes(self.daemon.log_text())
                  if not (0 <= v <= pushed + 1e-9 or abs(v - moved_to) < 1e-9)]
        self.assertEqual(strays, [], self.daemon.log_tail(40))
        rc, listed = self.daemon.cli("check", "position")
        self.assertEqual(rc, 0, listed)
        held = [p["size"] for p in listed["positions"]
                if p["exchange"] == self.entry and p["symbol"] == self.venue_symbol()]
        self.assertEqual(held, [moved_to], listed)
        log = self.daemon.log_text()
        self.assertIn("position mismatch", log)
        self.assertIn("position taken from snapshot", log)
        self.assertIn("result", self.daemon.call("ticket.cancel", {"ticket_id": tid}))
        self.gone()
        if refuse_login:
            self.venue.post("/_sim/login", {"refuse": 0})
        self.assertEqual(self.daemon.stop(), 0)

    def assert_tca_is_ledger(self, tid):
        """The ticket's TCA holds every fill the venue made on the instrument, once, and its fees."""
        fills = [f for f in self.ledger()["fills"] if f["symbol"] == self.venue_symbol()]
        self.assertTrue(fills)
        size = sum(float(f["qty"]) for f in fills)
        tca = wait_for(lambda: (lambda t: t if abs(t["fill_size"] - size) < 1e-9 else None)(self.tca(tid)), PATIENCE_S,
                       step_s=0.5) or self.tca(tid)
        self.assertAlmostEqual(tca["fill_size"], size, places=9, msg=f"{tca}\n{fills}")
        if self.market in self.fee_markets:
            self.assertAlmostEqual(tca["maker_fill_fee"] + tca["taker_fill_fee"],
                                   sum(float(f["fee"]) for f in fills), places=6, msg=f"{tca}\n{fills}")
        return tca


def main():
    """Runs the named test classes; exit status 77 tells CTest that everything was skipped."""
    run = unittest.main(exit=False).result
    if run.failures or run.errors or run.unexpectedSuccesses:
        sys.exit(1)
    sys.exit(77 if run.testsRun and len(run.skipped) == run.testsRun else 0)
