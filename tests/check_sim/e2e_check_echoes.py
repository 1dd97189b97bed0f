#!/usr/bin/python3
"""Peers that echo what they were sent: `corvanite check credentials`, `set-credentials` and the
daemon through the binary against a loopback venue that answers every request with the values
of its headers (no names), as JSON with its escapes (a quote as \\", '<' as \\u003c, as servers
that write HTML-safe JSON do) and as text, and through a proxy that refuses with the
Proxy-Authorization it got. The passphrases hold a quote, '<' and a backslash. No configured
secret may reach the commands' output or the daemon's log, whatever form the echo takes.

  e2e_check_echoes.py             (CORVANITE_BIN: the binary)
"""

import base64
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_check import config_text  # noqa: E402

PASSPHRASE = 'pass"CANARY<okx\\7f3a'
SECRET = "secret-CANARY-9c1e55d0"
BG_PASSPHRASE = 'pass"CANARY<bitget\\2b'
KC_PASSPHRASE = 'pass"CANARY<kucoin\\v1'
PROXY_PASSWORD = "proxy-CANARY-pw-41"
CANARIES = (PASSPHRASE, SECRET, BG_PASSPHRASE, KC_PASSPHRASE, PROXY_PASSWORD,
            base64.b64encode(f"pxuser:{PROXY_PASSWORD}".encode()).decode())
ENTRIES = {"okx-swap": ("okx-key-1", SECRET, PASSPHRASE),
           "bitget-futures": ("bg-key-1", SECRET, BG_PASSPHRASE),
           "kucoin-futures": ("kc-key-1", SECRET, KC_PASSPHRASE)}


def html_safe(text):
    """JSON as HTML-safe writers give it: '<', '>' and '&' as \\u escapes."""
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


class Echo(http.server.BaseHTTPRequestHandler):
    """Answers 401 with the request's header values only: as one text (JSON-escaped) and as a
    list in "reason" (HTML-safe JSON)."""

    def log_message(self, *args):
        pass

    def answer(self):
        values = [v for _, v in self.headers.items()]
        self.server.seen.extend(values)
        if "Proxy-Authorization" in self.headers:
            body = f"403 Forbidden: you sent {self.headers['Proxy-Authorization']}".encode()
            self.send_response(403)
            self.send_header("Content-Type", "text/plain")
        else:
            # OKX's error reader shows "msg"; Bitget's and KuCoin's show the whole body when it
            # has none, escapes and all.
            text = "msg" if self.path.startswith("/api/v5/") else "detail"
            body = ('{"code":"50113","' + text + '":' + json.dumps("invalid credentials: " + " ".join(values)) +
                    ',"reason":' + html_safe(json.dumps(values)) + "}").encode()
            self.send_response(401)
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_POST = answer


class Echoes(unittest.TestCase):
    def setUp(self):
        self.binary = os.environ.get("CORVANITE_BIN")
        if not self.binary or not os.access(self.binary, os.X_OK):
            self.skipTest("CORVANITE_BIN must name the built executable")
        self.tmp = tempfile.TemporaryDirectory(prefix="cv-check-echo")
        self.addCleanup(self.tmp.cleanup)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Echo)
        self.server.seen = []
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        base = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.endpoints = os.path.join(self.tmp.name, "endpoints.toml")
        with open(self.endpoints, "w") as f:
            for key in ("okx.live.rest", "bitget.live.rest", "kucoin.futures.rest", "kucoin.spot.rest"):
                f.write(f'{key} = "{base}"\n')
        self.data = os.path.join(self.tmp.name, "data")
        os.makedirs(self.data, mode=0o700)
        self.proxy = f"http://pxuser:{PROXY_PASSWORD}@127.0.0.1:{self.server.server_address[1]}"
        self.env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.endpoints,
                        HOME=self.tmp.name, CORVANITE_LOG="trace")
        for var in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            self.env.pop(var, None)

    def write_config(self, proxy, extra=""):
        text = config_text(ENTRIES)
        kc = f"api_passphrase = {json.dumps(KC_PASSPHRASE)}\n"
        text = text.replace(kc, kc + 'kucoin_key_version = "1"\n')
        if proxy:
            text += f'[proxy]\nurl = "{self.proxy}"\n'
        path = os.path.join(self.data, "config.toml")
        with open(path, "w") as f:
            f.write(text + extra)
        os.chmod(path, 0o600)

    def run_cli(self, *args):
        p = subprocess.run([self.binary, *args], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=60)
        return p.stdout + p.stderr

    def check(self, proxy):
        self.write_config(proxy)
        return self.run_cli("check", "credentials")

    def assert_echoed(self):
        """The passphrases did go out, so the venue's answers held them."""
        for passphrase in (PASSPHRASE, BG_PASSPHRASE, KC_PASSPHRASE):
            self.assertIn(passphrase, self.server.seen)

    def assert_no_canary(self, out):
        for canary in CANARIES:
            self.assertNotIn(canary, out)
        self.assertNotIn("CANARY", out)

    def test_values_echoed_without_names_are_masked(self):
        out = self.check(proxy=False)
        self.assertIn("okx-swap", out)  # the venues answered and were reported
        self.assert_echoed()
        self.assert_no_canary(out)

    def test_a_proxy_echoing_its_authorization_shows_nothing_of_it(self):
        out = self.check(proxy=True)
        self.assertIn("okx-swap", out)
        self.assert_no_canary(out)

    def test_set_credentials_shows_nothing_of_an_echoed_passphrase(self):
        self.write_config(proxy=False)
        out = self.run_cli("set-credentials", "--exchange", "okx-swap", "--api-key", "okx-key-2", "--api-secret",
                           SECRET, "--api-passphrase", PASSPHRASE)
        self.assertIn(PASSPHRASE, self.server.seen, out)  # saved, then checked against the venue
        self.assert_no_canary(out)

    def test_the_daemon_logs_nothing_of_an_echoed_passphrase(self):
        self.write_config(proxy=False, extra=f'[trading_logger]\ndata_dir = "{os.path.join(self.tmp.name, "tl")}"\n')
        log_path = os.path.join(self.tmp.name, "daemon.log")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([self.binary, "run"], env=dict(self.env, CORVANITE_SPIN_US="0"),
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            try:
                # Each venue's answer to the credential read, logged as the executor's start failure.
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and proc.poll() is None:
                    if all(p in self.server.seen for p in (PASSPHRASE, BG_PASSPHRASE, KC_PASSPHRASE)) and \
                            self.logged_failures(log_path) >= 3:
                        break
                    time.sleep(0.1)
            finally:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        with open(log_path, "rb") as f:
            text = f.read().decode(errors="replace")
        self.assert_echoed()
        self.assertGreaterEqual(self.logged_failures(log_path), 3, text[-3000:])
        self.assert_no_canary(text)

    @staticmethod
    def logged_failures(path):
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
        return sum(1 for exchange in ENTRIES if any("50113" in l and exchange in l for l in lines))


if __name__ == "__main__":
    unittest.main()
