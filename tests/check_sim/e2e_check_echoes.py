#!/usr/bin/python3
"""Peers that echo what they were sent: `corvanite check credentials` through the binary against a
loopback venue that answers every request with the values of its headers (no names), as JSON
and as text, and through a proxy that refuses with the Proxy-Authorization it got. No
configured secret may reach the command's output, whatever form the echo takes.

  e2e_check_echoes.py             (CORVANITE_BIN: the binary)
"""

import base64
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sim_check import config_text  # noqa: E402

PASSPHRASE = "pass-CANARY-okx-7f3a"
SECRET = "secret-CANARY-9c1e55d0"
BG_PASSPHRASE = "pass-CANARY-bitget-2b"
KC_PASSPHRASE = "pass-CANARY-kucoin-v1"
PROXY_PASSWORD = "proxy-CANARY-pw-41"
CANARIES = (PASSPHRASE, SECRET, BG_PASSPHRASE, KC_PASSPHRASE, PROXY_PASSWORD,
            base64.b64encode(f"pxuser:{PROXY_PASSWORD}".encode()).decode())


class Echo(http.server.BaseHTTPRequestHandler):
    """Answers 401 with the request's header values only, in a shape chosen by the path's venue."""

    def log_message(self, *args):
        pass

    def answer(self):
        values = " ".join(v for _, v in self.headers.items())
        if "Proxy-Authorization" in self.headers:
            body = f"403 Forbidden: you sent {self.headers['Proxy-Authorization']}".encode()
            self.send_response(403)
            self.send_header("Content-Type", "text/plain")
        else:
            quoted = ",".join('"' + v.replace('"', "") + '"' for _, v in self.headers.items())
            body = ('{"code":"50113","msg":"invalid credentials: ' + values.replace('"', "") +
                    '","reason":[' + quoted + "]}").encode()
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

    def check(self, proxy):
        text = config_text({"okx-swap": ("okx-key-1", SECRET, PASSPHRASE),
                            "bitget-futures": ("bg-key-1", SECRET, BG_PASSPHRASE),
                            "kucoin-futures": ("kc-key-1", SECRET, KC_PASSPHRASE)})
        text = text.replace('api_passphrase = "pass-CANARY-kucoin-v1"\n',
                            'api_passphrase = "pass-CANARY-kucoin-v1"\nkucoin_key_version = "1"\n')
        if proxy:
            text += f'[proxy]\nurl = "{self.proxy}"\n'
        path = os.path.join(self.data, "config.toml")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o600)
        env = dict(os.environ, CORVANITE_DATA_DIR=self.data, CORVANITE_ENDPOINTS=self.endpoints, HOME=self.tmp.name,
                   CORVANITE_LOG="trace")
        for var in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            env.pop(var, None)
        p = subprocess.run([self.binary, "check", "credentials"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
        return p.stdout + p.stderr

    def assert_no_canary(self, out):
        for canary in CANARIES:
            self.assertNotIn(canary, out)
        self.assertNotIn("CANARY", out)

    def test_values_echoed_without_names_are_masked(self):
        out = self.check(proxy=False)
        self.assertIn("okx-swap", out)  # the venues answered and were reported
        self.assert_no_canary(out)

    def test_a_proxy_echoing_its_authorization_shows_nothing_of_it(self):
        out = self.check(proxy=True)
        self.assertIn("okx-swap", out)
        self.assert_no_canary(out)


if __name__ == "__main__":
    unittest.main()
