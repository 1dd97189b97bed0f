"""End to end on spot, over the daemon's socket: what the error messages show of what a client sent.

Each refusal names the field, lists what it takes, shows a long value by its first bytes and its
length, and writes control characters as escapes a terminal shows. Run by CTest with CORVANITE_BIN
naming the built executable.
"""

import json
import socket

from e2e_binance import EndToEnd
import e2e_common as common  # noqa: E402

SPOT = "binance-spot"


class SpotMessages(EndToEnd):
    entry, market = SPOT, "spot"

    def raw_call(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(15)
            s.connect(self.daemon.sock)
            s.sendall(line.encode() + b"\n")
            buf = b""
            while not buf.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
        return json.loads(buf)

    def place(self, **params):
        return self.daemon.call("ticket.place", dict({"exchange": SPOT, "symbol": "BTCUSDT", "strategy": "maker",
                                                      "target_position": 2.5, "time_constraint_ms": 600000}, **params))

    def assert_printable(self, message):
        controls = [c for c in message if ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0]
        self.assertEqual(controls, [], message)

    def test_refusals_name_the_field_and_show_values_cut_and_visible(self):
        self.check_ready("/api/v3/exchangeInfo", stop=False)
        self.venue.post("/_sim/market", {"walk": False})
        older = self.place()["result"]
        self.assertEqual(older["status"], "OPEN", older)

        # A target no order could state: invalid params like every other bad target, and nothing placed.
        for target in (1e300, -1.7e308):
            got = self.place(target_position=target)
            self.assertIn("error", got, got)
            self.assertEqual(got["error"]["code"], -32602, got)
            self.assertRegex(got["error"]["message"], r"^target_position \S+ is beyond any order: ", got)
        tickets = self.daemon.call("ticket.query", {"limit": -1})["result"]["tickets"]
        self.assertEqual([(t["ticket_id"], t["status"]) for t in tickets], [(older["ticket_id"], "OPEN")])

        name = "n" * 250000
        rows = [
            ('{"jsonrpc":"2.0","method":"system.status","params":{"%s":1,"%s":2},"id":1}' % (name, name), -32700,
             'parse error: duplicate member "' + "n" * 64 + '"\u2026 (250000 bytes) at line 1 column 500059'),
            (json.dumps({"jsonrpc": "2.0", "method": "ticket.place", "id": 1,
                         "params": {"exchange": SPOT, "symbol": "BTCUSDT", "strategy": "Maker", "target_position": 1}}),
             -32602, 'invalid strategy: Maker \u2014 must be "maker", "taker" or "twap"'),
            (json.dumps({"jsonrpc": "2.0", "method": "ticket.place", "id": 1,
                         "params": {"exchange": "binance\x1b[2J\x9b31m", "symbol": "BTCUSDT"}}),
             -32602, "exchange not configured: binance\\u001b[2J\\u009b31m"),
        ]
        for line, code, message in rows:
            got = self.raw_call(line)
            self.assertEqual(got["error"], {"code": code, "message": message})
            self.assert_printable(got["error"]["message"])

        self.assertEqual(self.daemon.stop(), 0)


if __name__ == "__main__":
    common.main()
