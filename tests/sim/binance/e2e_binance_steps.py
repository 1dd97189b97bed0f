"""End to end on spot, through the command line: cancels, supersession, stop, a 429 storm, a proxy.

Spot is ready in well under a second, so each case gets its own simulator and daemon. Run by CTest
with CORVANITE_BIN naming the built executable; a case skips while the entry never gets ready.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

from e2e_binance import DOC_KEY, DOC_SECRET, EndToEnd, wait_for
import e2e_common as common  # noqa: E402

SPOT = "binance-spot"
# Requests sent together with one that gets a 429 reach the venue within this many milliseconds of it.
IN_FLIGHT_MS = 500


class SpotSteps(EndToEnd):
    entry, market = SPOT, "spot"

    def ledger(self):
        return self.venue.get("/_sim/ledger?market=spot")

    def open_orders(self, symbol=None):
        return [o for o in self.ledger()["open_orders"] if symbol is None or o["symbol"] == symbol]

    def place(self, symbol, target, strategy="maker", constraint_ms=600000):
        rc, ticket = self.daemon.cli("ticket", "place", "--exchange", SPOT, "--symbol", symbol, "--target-position",
                                     str(target), "--strategy", strategy, "--time-constraint-ms", str(constraint_ms))
        self.assertEqual(rc, 0, ticket)
        return ticket

    def query(self, ticket_id):
        rc, out = self.daemon.cli("ticket", "query", "--ticket-id", ticket_id)
        self.assertEqual(rc, 0, out)
        self.assertEqual(out["count"], 1, out)
        return out["tickets"][0]

    def resting(self, symbol):
        """Waits for a maker child to rest at the venue."""
        got = wait_for(lambda: self.open_orders(symbol), 10)
        self.assertTrue(got, f"no resting order on {symbol}\n{self.daemon.log_tail()}")
        return got



class SpotTicketSteps(SpotSteps):
    def test_taker_cancel_by_id_cancel_all_and_supersede(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)

        # A still book keeps maker children resting until they are canceled.
        self.venue.post("/_sim/market", {"walk": False})
        # A taker ticket, worked off over its minute while the other steps run beside it.
        taker = self.place("ETHUSDT", 20.02, strategy="taker", constraint_ms=60000)
        self.assertEqual(taker["status"], "OPEN", taker)

        # Cancel by id: the record ends canceled and its resting child leaves the venue; a second
        # cancel finds it terminal.
        first = self.place("BTCUSDT", 2.5)
        self.resting("BTCUSDT")
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", first["ticket_id"])
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.query(first["ticket_id"])["status"], "CANCEL")
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", first["ticket_id"])
        self.assertEqual(rc, 0, out)
        rc, out = self.daemon.cli("ticket", "cancel", "--ticket-id", "tkt_0")
        self.assertEqual(rc, 13, out)

        # A newer ticket on the symbol supersedes the active one.
        old = self.place("BTCUSDT", 2.5)
        self.resting("BTCUSDT")
        new = self.place("BTCUSDT", 2.6)
        self.assertEqual(new.get("_superseded_ticket_id"), old["ticket_id"], new)
        old_now = self.query(old["ticket_id"])
        self.assertEqual((old_now["status"], old_now["cancel_reason"]), ("CANCEL", "superseded"), old_now)
        self.assertEqual(self.query(new["ticket_id"])["status"], "OPEN")

        done = wait_for(lambda: self.daemon.ticket_status(taker["ticket_id"]) == "COMPLETE", 70, step_s=0.2)
        self.assertTrue(done, f"{self.query(taker['ticket_id'])}\n{self.daemon.log_tail()}")
        eth_orders = [o for o in self.ledger()["orders"] if o["symbol"] == "ETHUSDT"]
        self.assertTrue(eth_orders)
        self.assertTrue(all(o["time_in_force"] == "IOC" for o in eth_orders), eth_orders)

        # Cancel-all ends every active ticket, on both symbols, and nothing stays at the venue.
        other = self.place("ETHUSDT", 19.5)
        self.resting("ETHUSDT")
        rc, out = self.daemon.cli("ticket", "cancel", "--all")
        self.assertEqual(rc, 0, out)
        for tid in (new["ticket_id"], other["ticket_id"]):
            self.assertEqual(self.query(tid)["status"], "CANCEL")
        # A canceled ticket's resting children leave the venue with it, not a minute later.
        self.assertTrue(wait_for(lambda: self.open_orders() == [], 10, step_s=0.2), self.open_orders())

        # `corvanite stop`: the daemon is gone and nothing is left open.
        other = self.place("ETHUSDT", 19.5)
        self.resting("ETHUSDT")
        started = time.monotonic()
        rc, out = self.daemon.cli("stop")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.daemon.proc.wait(30), 0)  # bounds a daemon that does not end
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual(self.open_orders(), [])


class SpotDeclinedReplacement(SpotSteps):
    def test_a_declined_replacement_leaves_the_older_ticket_trading(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        self.venue.post("/_sim/market", {"walk": False})
        older = self.place("BTCUSDT", 2.5)
        self.assertEqual(older["status"], "OPEN", older)
        self.resting("BTCUSDT")

        # A newer ticket at the position held: nothing to trade, so the executor declines it, and
        # the older one goes on.
        held = self.query(older["ticket_id"])["init_position"]
        newer = self.place("btcusdt", held)
        self.assertEqual((newer["status"], newer["cancel_reason"]), ("CANCEL", "min_notional"), newer)
        self.assertNotIn("_superseded_ticket_id", newer)
        self.assertIn(f"ticket {older['ticket_id']} on btcusdt goes on", newer.get("_note", ""), newer)

        now = self.query(older["ticket_id"])
        self.assertEqual((now["status"], now["cancel_reason"]), ("OPEN", None), now)
        rc, listed = self.daemon.cli("ticket", "query", "--status", "OPEN")
        self.assertEqual(rc, 0, listed)
        self.assertEqual([t["ticket_id"] for t in listed["tickets"]], [older["ticket_id"]], listed)
        rc, status = self.daemon.cli("status")
        self.assertEqual(rc, 0, status)
        self.assertEqual(status["active_tickets"], 1, status)
        self.assertTrue(self.open_orders("BTCUSDT"), "the older ticket's order left the venue")

        # Reachable by its symbol: the cancel ends it and its order leaves the venue.
        rc, out = self.daemon.cli("ticket", "cancel", "--symbol", "BTCUSDT")
        self.assertEqual((rc, out), (0, "canceled 1 ticket(s).\n"))
        self.assertEqual(self.query(older["ticket_id"])["status"], "CANCEL")
        self.assertTrue(wait_for(lambda: self.open_orders() == [], 10, step_s=0.2), self.open_orders())


class CancelMeetsPlacement(SpotSteps):
    """A placement and a cancel on one entry, each on its own connection. The daemon holds every
    cancel between marking the tickets it counts and forwarding it to the executor
    (CORVANITE_CANCEL_PAUSE_MS). Every other round a ticket is open on the symbol, the cancel
    counts it, and a second placement is sent while the cancel is held: the cancel does not count
    that one, which must reach the executor after the cancel and trade untouched. In the rounds
    between, the placement goes just ahead of the cancel, which may count it: a ticket the cancel
    counts never trades."""
    cancel = None  # (method, params)
    rounds = 30
    # Long enough for the placement sent on seeing the hold to reach the daemon on a busy machine.
    pause_ms = 400
    held_line = "cancel marked, forwarding paused"
    placement = {"exchange": SPOT, "symbol": "BTCUSDT", "strategy": "maker", "target_position": 2.5,
                 "time_constraint_ms": 600000}

    def before_start(self):
        self.daemon_env = {"CORVANITE_CANCEL_PAUSE_MS": str(self.pause_ms)}

    def rpc_line(self, method, params):
        return (json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}) + "\n").encode()

    def connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(15)
        s.connect(self.daemon.sock)
        return s

    def answer(self, s):
        buf = b""
        while not buf.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
        s.close()
        return json.loads(buf)

    def holds(self):
        return self.daemon.log_text().count(self.held_line)

    def together(self, held):
        """One placement and one cancel: with `held`, the placement is sent once the cancel is held
        between its marking and its forwarding; else just ahead of the cancel."""
        place_conn, cancel_conn = self.connect(), self.connect()
        place = self.rpc_line("ticket.place", self.placement)
        cancel = self.rpc_line(*self.cancel)
        if held:
            before = self.holds()
            cancel_conn.sendall(cancel)
            self.assertTrue(wait_for(lambda: self.holds() > before, 15, step_s=0.005), self.daemon.log_tail())
            place_conn.sendall(place)
        else:
            place_conn.sendall(place)
            cancel_conn.sendall(cancel)
        placed, canceled = self.answer(place_conn), self.answer(cancel_conn)
        self.assertIn("result", placed, placed)
        # Both requests have reached the executor once a later one is answered.
        self.daemon.call("position.list")
        return placed["result"]["ticket_id"], canceled["result"]["canceled"]

    def record(self, tid):
        return self.daemon.call("ticket.query", {"ticket_id": tid})["result"]["tickets"][0]

    def trades_untouched(self, tid, record):
        """A ticket no cancel counted is open until it is cancelled by its id; a fault otherwise."""
        if (record["status"], record["cancel_reason"]) != ("OPEN", None):
            return f"not counted, and now {record}"
        got = self.daemon.call("ticket.cancel", {"ticket_id": tid})["result"]
        return None if got["canceled"] == 1 else f"not counted, then {got} for {record}"

    def test_a_counted_ticket_never_trades(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        # A still book: a resting child fills only if a ticket lives on.
        self.venue.post("/_sim/market", {"walk": False})
        counted, faults = [], []
        for i in range(self.rounds):
            if i % 2 == 0:
                got = self.daemon.call("ticket.place", self.placement)
                self.assertEqual(got["result"]["status"], "OPEN", got)
                first = got["result"]["ticket_id"]
                tid, n = self.together(held=True)
                counted.append(first)
                record = self.record(first)
                if n != 1 or record["status"] != "CANCEL":
                    faults.append(f"round {i} (held): {n} counted, the open ticket now {record}")
                fault = self.trades_untouched(tid, self.record(tid))
            else:
                tid, n = self.together(held=False)
                record = self.record(tid)
                if n == 1:
                    counted.append(tid)
                    fault = None if record["status"] == "CANCEL" else f"counted, and now {record}"
                elif n == 0:
                    fault = self.trades_untouched(tid, record)
                else:
                    fault = f"{n} counted, and now {record}"
            if fault:
                faults.append(f"round {i}: {fault}")
        common.trace(f"{len(counted)} counted in {self.rounds} rounds")
        self.assertEqual(len(faults), 0, f"{len(faults)} faults in {self.rounds} rounds:\n" + "\n".join(faults[:20]))

        # Every ticket settles canceled, none having traded, and nothing is left at the venue.
        def settled():
            tickets = self.daemon.call("ticket.query", {"limit": -1})["result"]["tickets"]
            return tickets if all("tca" in t for t in tickets) else None
        tickets = wait_for(settled, 30, step_s=0.2)
        self.assertTrue(tickets, self.daemon.log_tail(20))
        self.assertEqual(len(tickets), self.rounds + (self.rounds + 1) // 2)
        self.assertEqual([t for t in tickets if (t["status"], t["executed_position"]) != ("CANCEL", 0.0)], [])
        ledger = self.ledger()
        self.assertEqual((ledger["open_orders"], ledger["fills"]), ([], []))
        self.assertEqual(self.daemon.stop(), 0)


class SpotCancelBySymbolMeetsPlacement(CancelMeetsPlacement):
    cancel = ("ticket.cancel", {"symbol": "BTCUSDT"})


class SpotCancelAllMeetsPlacement(CancelMeetsPlacement):
    cancel = ("ticket.cancel_all", {})


class SpotRateLimit(SpotSteps):
    def test_a_429_storm_is_waited_out_and_the_daemon_recovers(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        # The account poll runs every few seconds: a Retry-After longer than its period must hold
        # the next poll back.
        rest = self.assert_429_burst_waited_out(IN_FLIGHT_MS)
        # Recovered without a restart: still ready, and a ticket is worked off.
        status = self.daemon.call("system.status")["result"]
        self.assertIn(SPOT, status["ready_exchanges"], f"{status}\n{rest}\n{self.daemon.log_tail()}")
        self.venue.post("/_sim/market", {"walk": False})
        self.place("BTCUSDT", 2.5)
        # Placements the venue refused count too: the order reached it.
        sent = wait_for(lambda: self.ledger()["orders"] or self.ledger()["rejections"], 15)
        self.assertTrue(sent, self.daemon.log_tail())
        self.assertEqual(self.daemon.stop(), 0)


class SpotTestnetAfterBackOff(SpotSteps):
    """An entry whose key the venue refuses backs off; stop, new credentials on testnet, start: the
    next attempt runs the entry as config.toml now holds it, without sitting out the back-off."""

    def credentials(self):
        return "not" + DOC_KEY[3:], DOC_SECRET

    def before_start(self):
        # A back-off longer than any case: the start below always meets it, however slow the steps
        # before it run, and the attempt after it can only be the one the start asked for.
        self.daemon_env = {"CORVANITE_RESTART_DELAY_MS": "3600000"}

    def test_executor_start_runs_the_saved_testnet_entry_at_once(self):
        failed = "supervisor: executor init failed, restarting in 3600000ms"
        self.assertTrue(wait_for(lambda: failed in self.daemon.log_text(), 60, step_s=0.2), self.daemon.log_tail())
        self.assertIn("initializing binance_spot_v1 executor... exchange=binance-spot testnet=false",
                      self.daemon.log_text())

        self.daemon.cli("executor", "stop", "--exchange", SPOT)  # nothing runs: it only marks the entry stopped
        env = dict(self.daemon.cli_env, CORVANITE_ENDPOINTS=self.venue.endpoints)
        saved = subprocess.run([self.daemon.binary, "set-credentials", "--exchange", SPOT, "--testnet",
                                "--api-key", DOC_KEY, "--api-secret", DOC_SECRET],
                               env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(saved.returncode, 0, saved.stdout + saved.stderr)
        rc, out = self.daemon.cli("executor", "start", "--exchange", SPOT)
        self.assertEqual((rc, out), (0, {"exchange": SPOT, "status": "started"}), self.daemon.log_tail())

        status, ready = self.daemon.wait_ready(SPOT, 60)
        self.assertTrue(ready, f"{status}\n{self.daemon.log_tail()}")
        log = self.daemon.log_text()
        self.assertIn("supervisor: start requested, not waiting out the back-off exchange=binance-spot", log)
        self.assertIn("initializing binance_spot_v1 executor... exchange=binance-spot testnet=true", log)
        self.assertEqual(self.daemon.stop(), 0)


class Tinyproxy:
    """tinyproxy on a free loopback port, logging every connection it makes."""

    def __init__(self, workdir):
        self.log_path = os.path.join(workdir, "tinyproxy.log")
        conf = os.path.join(workdir, "tinyproxy.conf")
        self.proc = None
        for _ in range(3):  # a port lost to another test's race makes the proxy exit at once
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                self.port = s.getsockname()[1]
            with open(conf, "w") as f:
                f.write(f'Port {self.port}\nListen 127.0.0.1\nTimeout 30\nLogFile "{self.log_path}"\n'
                        "LogLevel Connect\nMaxClients 50\nAllow 127.0.0.1\nDisableViaHeader Yes\n")
            proc = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", conf], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_for(lambda: self.can_connect() or proc.poll() is not None, 3) and proc.poll() is None:
                self.proc = proc
                return
            proc.kill()
            proc.wait()
        raise RuntimeError("tinyproxy did not start listening")

    def can_connect(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
            return True
        except OSError:
            return False

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@unittest.skipUnless(shutil.which("tinyproxy") or os.path.exists("/usr/bin/tinyproxy"), "tinyproxy not installed")
class SpotThroughProxy(SpotSteps):
    def before_start(self):
        # Only TLS WebSocket connections are tunnelled, so the venue serves them on a TLS port under a
        # certificate for 127.0.0.1 that the daemon is told to trust.
        cert, key = os.path.join(self.tmp.name, "venue.pem"), os.path.join(self.tmp.name, "venue.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        self.venue_args = ["--tls-cert", cert, "--tls-key", key]
        self.daemon_env = {"SSL_CERT_FILE": cert}
        self.proxy = Tinyproxy(self.tmp.name)
        self.addCleanup(self.proxy.close)
        self.daemon_config = f'\n[proxy]\nurl = "http://127.0.0.1:{self.proxy.port}"\n'

    def test_ready_and_a_maker_ticket_on_a_btc_quoted_pair_through_the_proxy(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        ticket = self.place("ETHBTC", 20.5, constraint_ms=60000)
        done = wait_for(lambda: self.daemon.ticket_status(ticket["ticket_id"]) == "COMPLETE", 80, step_s=0.2)
        ticket = self.query(ticket["ticket_id"])
        self.assertTrue(done, f"{ticket}\n{self.daemon.log_tail()}")
        ledger = self.ledger()
        self.assertTrue(any(o["type"] == "LIMIT_MAKER" for o in ledger["orders"]), ledger["orders"])
        self.assertEqual(ledger["open_orders"], [])
        # The position is the base balance, commissions (paid in ETH on a buy) included.
        eth = ledger["balances"]["ETH"]
        self.assertAlmostEqual(float(eth["free"]) + float(eth["locked"]), 20 + ticket["executed_position"], places=9)
        self.assertAlmostEqual(ticket["tca"]["fill_size"], sum(float(f["qty"]) for f in ledger["fills"]), places=9)

        # Every REST request the venue saw came through the proxy, and so did every WebSocket
        # connection (trading, user data, market data) it holds.
        log = self.proxy.log()
        rest_port = self.venue.base.rsplit(":", 1)[1]
        for r in self.venue.get("/_sim/requests")["rest"]:
            self.assertIn(f"{r['method']} http://127.0.0.1:{rest_port}{r['path']}", log)
        with open(self.venue.endpoints) as f:
            tls_port = f.read().split("wss://127.0.0.1:", 1)[1].split('"', 1)[0]
        conns = self.venue.get("/_sim/connections")
        self.assertEqual(sorted(c["kind"] for c in conns), ["market", "trading", "user_stream"], conns)
        self.assertGreaterEqual(log.count(f"CONNECT 127.0.0.1:{tls_port} HTTP/1.1"), len(conns), log)
        self.assertEqual(self.daemon.stop(), 0)


if __name__ == "__main__":
    common.main()
