"""End to end on the Binance futures simulator: what the daemon asks one venue host, and when.

Sixty synthetic perpetuals each get a maker ticket whose one child the venue books but never
answers; its order gateway then falls silent, so that no cancel acts. Past the client's time-out
each of the sixty orders is of unknown fate, and only the venue's REST answers can tell it. The
first ten of those questions are refused 429 with the venue's 5 s IP-wide Retry-After, and every
answered one leaves half a second late. By the simulator's own count: no request is sent into a
wait the venue announced, and none arrives inside one behind the first refusal; no more than four
questions are in flight at once; each order's fate is told once the venue answers; and the daemon
WARNs at most once a minute about an order.

A refused read-back of the trade list of one symbol holds only that symbol: a ticket on another
symbol places its order as soon as the host's wait is over.

Every case ends with nothing unhandled or mis-signed at the venue. Run by CTest with CORVANITE_BIN
naming the built executable and the case's class name. The figures each case measured go to stderr.
"""

import collections
import datetime
import json
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import e2e_common as common  # noqa: E402
from e2e_binance_outage import FuturesCase  # noqa: E402
from e2e_common import trace, wait_for  # noqa: E402
from sim_load import QUESTIONS  # noqa: E402

ORDERS = 60
BOUND = 4  # questions in flight at once to one host
RETRY_AFTER_S = 5
TRADES = "/fapi/v1/userTrades"
WARN_GAP_S = 59  # once a minute, less a timer's jitter
WARN_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z\s+WARN (.*)$", re.M)
FOUND_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z .*(order found working, its ticket's child again.*)$",
                        re.M)
# WARN lines that tell what made an order's fate unknown (its placement's or its cancel's failure)
# or the trading connection's state: none of them is about asking the venue.
NOT_ASKING = ("timed out", "place order error", "cancel order error", "connection error", "disconnected")


def log_ms(stamp):
    return datetime.datetime.fromisoformat(stamp + "+00:00").timestamp() * 1000


def figures(name, got):
    print(f"\n{name} figures: {json.dumps(got, sort_keys=True)}", file=sys.stderr, flush=True)


class HostLoadCase(FuturesCase):

    def load(self, body=None):
        return self.venue.post("/_sim/load", body or {})

    def placements(self):
        return [c for c in self.venue.get("/_sim/requests")["ws_api"] if c["method"] == "order.place"]


class FuturesUnknownFatesBehindRateLimit(HostLoadCase):
    """Sixty orders of unknown fate behind ten 429s: no herd at the end of a wait, a bounded number
    of questions in flight, every fate told, and no WARN per ask."""

    def before_start(self):
        self.venue_args = ["--extra-futures", str(ORDERS)]

    def test_the_host_is_asked_a_few_questions_at_a_time(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        # The synthetic perpetuals, all but the two the simulator always lists; the warm-up read
        # every symbol's quote.
        symbols = [i["symbol"] for i in self.venue.get("/fapi/v1/exchangeInfo")["symbols"]
                   if i["symbol"] not in ("BTCUSDT", "ETHUSDT")]
        self.assertEqual(len(symbols), ORDERS)

        self.venue.post("/_sim/account", {"unanswered_placements": -1})
        self.load({"reset": True, "gateway_quiet_after": ORDERS, "slow_ms": {k: 500 for k in QUESTIONS},
                   "limit_first": {"count": 10, "retry_after": RETRY_AFTER_S, "kinds": list(QUESTIONS)},
                   "ban_s": 120})
        for symbol in symbols:
            got = self.daemon.call("ticket.place", {"exchange": self.entry, "symbol": symbol, "strategy": "maker",
                                                    "target_position": 1, "time_constraint_ms": 600000})
            self.assertIn("result", got, got)
        def booked():
            got = [c for c in self.placements() if c.get("unanswered")]
            return got if len(got) >= ORDERS else None

        taken = wait_for(booked, common.PATIENCE_S, step_s=0.2)
        self.assertTrue(taken, f"{self.placements()}\n{self.daemon.log_tail(30)}")
        coids = {c["params"]["newClientOrderId"] for c in taken}
        self.assertEqual(len(coids), ORDERS)
        self.assertEqual({c["params"]["symbol"] for c in taken}, set(symbols))
        trace("sixty placements booked unanswered")

        # Ten waits of 5 s, each question's pause after them, and sixty answers half a second late.
        done = wait_for(lambda: len(self.told(coids)) == ORDERS, 240, step_s=1)
        log = self.daemon.log_text()
        report = self.load()
        rest = self.venue.get("/_sim/requests")["rest"]
        told = self.told(coids, log)
        trace(f"fates told: {len(told)}")

        waits = report["waits"]
        since_ms = min(c["time_ms"] for c in taken)
        until_ms = max(told.values()) if done else None
        warns = self.warnings(log, coids, since_ms, until_ms)
        got = {
            "fates told": len(told),
            "requests sent into a wait": len(report["sent_into_wait"]),
            "requests sent into a wait the daemon knew of": len(common.sent_inside_known_wait(rest, daemon_log=log)),
            "questions beside the first refusal": waits[0]["questions_inside"] if waits else 0,
            "questions inside a later wait": sum(w["questions_inside"] for w in waits[1:]),
            "most questions in flight": report["most_in_flight"].get("questions", 0),
            "orders named in two WARNs within a minute": len(warns["too_often"]),
            "WARNs about asking, beyond one per order a minute": max(0, warns["asking"] - warns["budget"]),
        }
        figures("unknown fates behind 429s", dict(
            got, waits=len(waits), bans=len(report["bans"]), inside_wait=report["inside_wait"],
            inside_wait_by_kind=report["inside_wait_by_kind"], most_in_flight=report["most_in_flight"],
            requests=report["requests"], orders_looked_up=report["orders_looked_up"],
            most_lookups_of_one_order=report["most_lookups_of_one_order"],
            fates_told_s=round((until_ms - since_ms) / 1000, 1) if until_ms else None,
            warn_lines_about_asking=warns["asking"], warn_budget=warns["budget"], warn_texts=warns["texts"]))
        want = {
            "fates told": ORDERS, "requests sent into a wait": 0, "requests sent into a wait the daemon knew of": 0,
            # Already on their way when the first refusal came: at most the bound less the refused one.
            "questions beside the first refusal": min(got["questions beside the first refusal"], BOUND - 1),
            "questions inside a later wait": 0,
            "most questions in flight": min(got["most questions in flight"], BOUND),
            "orders named in two WARNs within a minute": 0,
            "WARNs about asking, beyond one per order a minute": 0,
        }
        self.assertEqual(got, want, f"waits {waits}\nWARNs {warns['too_often'][:5]}\n{self.daemon.log_tail(30)}")
        self.assertGreaterEqual(len(waits), 10, waits)

    def told(self, coids, log=None):
        """When the daemon found each of `coids` working (its fate told), in ms of its clock."""
        out = {}
        for stamp, text in FOUND_LINE.findall(self.daemon.log_text() if log is None else log):
            for c in coids:
                if c in text:
                    out.setdefault(c, log_ms(stamp))
        return out

    def warnings(self, log, coids, since_ms, until_ms):
        """The daemon's WARN lines about asking the venue between `since_ms` and `until_ms` (the log's
        end when None): how many, their texts, the budget of one per order a minute, and the orders
        named in two of them within a minute."""
        lines = [(log_ms(t), text) for t, text in WARN_LINE.findall(log)
                 if since_ms <= log_ms(t) and (until_ms is None or log_ms(t) <= until_ms)]
        end_ms = until_ms if until_ms is not None else max((ms for ms, _ in lines), default=since_ms)
        texts, by_order, asking = {}, {}, 0
        for ms, text in lines:
            if any(what in text for what in NOT_ASKING):
                continue
            asking += 1
            message = re.sub(r"\s+\w[\w.]*=.*$", "", text)
            texts[message] = texts.get(message, 0) + 1
            for c in coids:
                if c in text:
                    by_order.setdefault(c, []).append((ms, message))
        too_often = []
        for c, seen in by_order.items():
            for (a, what_a), (b, what_b) in zip(seen, seen[1:]):
                if b - a < WARN_GAP_S * 1000:
                    too_often.append((c, what_a, what_b, round((b - a) / 1000, 1)))
                    break
        minutes = max(1, math.ceil((end_ms - since_ms) / 60000))
        return {"asking": asking, "budget": len(coids) * minutes, "texts": texts, "too_often": too_often}


class FuturesReadBackKeepsWeightBudget(HostLoadCase):
    """Two hundred symbols of unknown fate on one host, the venue answering at once: the read-back of
    their trade lists keeps Binance's documented budget (2,400 request weight a minute, userTrades
    weighing 5). By the simulator's count, no second holds more userTrades weight than the budget's
    share of a second, and every symbol's trades are read."""

    symbols_n = 200

    def before_start(self):
        self.venue_args = ["--extra-futures", str(self.symbols_n)]

    def test_the_trade_lists_are_read_within_the_hosts_budget(self):
        self.ready()
        self.venue.post("/_sim/market", {"walk": False})
        symbols = [i["symbol"] for i in self.venue.get("/fapi/v1/exchangeInfo")["symbols"]
                   if i["symbol"] not in ("BTCUSDT", "ETHUSDT")]
        self.assertEqual(len(symbols), self.symbols_n)
        self.venue.post("/_sim/account", {"unanswered_placements": -1})
        self.load({"reset": True, "gateway_quiet_after": self.symbols_n})
        for symbol in symbols:
            got = self.daemon.call("ticket.place", {"exchange": self.entry, "symbol": symbol, "strategy": "maker",
                                                    "target_position": 1, "time_constraint_ms": 600000})
            self.assertIn("result", got, got)

        def reads():
            return [r for r in self.venue.get("/_sim/requests")["rest"] if r["path"] == TRADES]

        def symbols_read():
            return {m.group(1) for r in reads() for m in [re.search(r"(?:^|&)symbol=(\w+)", r["query"] or "")] if m}

        read_all = wait_for(lambda: len(symbols_read()) >= self.symbols_n, 300, step_s=1)
        got = reads()
        times = sorted(r["time_ms"] for r in got)
        per_second = [sum(1 for t in times[i:] if t < start + 1000) for i, start in enumerate(times)]
        by_clock_second = collections.Counter(t // 1000 for t in times)
        weight = 5
        share_of_a_second = 2400 / 60
        figures("read-back weight budget", {
            "userTrades reads": len(times), "symbols": self.symbols_n,
            "max weight in any 1 s window": max(per_second, default=0) * weight,
            "max weight in a clock second": max(by_clock_second.values(), default=0) * weight,
            "budget share of a second": share_of_a_second,
            "read span s": round((times[-1] - times[0]) / 1000, 1) if times else None})
        self.assertTrue(read_all, f"{len(got)} reads\n{self.daemon.log_tail(30)}")
        self.assertLessEqual(max(per_second) * weight, share_of_a_second, self.daemon.log_tail(20))


class FuturesOtherSymbolPlacesAfterHostWait(HostLoadCase):
    """The private stream drops while a BTCUSDT child rests, and the read-back of BTCUSDT's trades
    that follows the reconnect is refused 429 (Retry-After 5 s) four times running. A ticket on
    ETHUSDT, placed during the first wait, places its first order within a second of that wait's
    end (not before it); the read-back is asked again only its own pause after the wait's end, and
    no request goes out into a wait."""

    def test_the_other_symbol_places_once_the_wait_is_over(self):
        self.one_resting_child(constraint_ms=600000)
        self.load({"reset": True, "limit_first": {"count": 4, "retry_after": RETRY_AFTER_S, "kinds": ["trades"]}})
        self.venue.post("/_sim/drop", {"what": "user_stream", "abrupt": True})
        refused = wait_for(lambda: self.load()["waits"], common.PATIENCE_S, step_s=0.1)
        self.assertTrue(refused, f"the trade list was not read back\n{self.daemon.log_tail(30)}")
        wait = refused[0]
        self.assertEqual(wait["kind"], "trades", wait)
        eth = float(self.ledger()["positions"].get("ETHUSDT", "0"))
        got = self.daemon.call("ticket.place", {"exchange": self.entry, "symbol": "ETHUSDT", "strategy": "maker",
                                                "target_position": eth + 0.01, "time_constraint_ms": 600000})
        self.assertIn("result", got, got)
        asked_ms = self.venue.post("/_sim/clock", {})["now_ms"]
        self.assertLess(asked_ms, wait["ends_ms"], "the ticket came after the wait it was to be placed in")
        placed = wait_for(lambda: [c for c in self.placements() if c["params"].get("symbol") == "ETHUSDT"],
                          common.PATIENCE_S, step_s=0.05)
        self.assertTrue(placed, self.daemon.log_tail(30))
        late_ms = placed[0]["time_ms"] - wait["ends_ms"]
        answered = wait_for(lambda: [r for r in self.venue.get("/_sim/requests")["rest"]
                                     if r["path"] == TRADES and r["status"] == 200], common.PATIENCE_S,
                            step_s=0.2)
        log = self.daemon.log_text()
        rest = self.venue.get("/_sim/requests")["rest"]
        report = self.load()
        reads = [r for r in rest if r["path"] == TRADES and r["time_ms"] >= wait["opened_ms"]]
        again_ms = reads[1]["time_ms"] - wait["ends_ms"] if len(reads) > 1 else None
        got = {
            "ETHUSDT placed after the host's wait": late_ms >= 0,
            "ETHUSDT placed within 1 s of the wait's end": late_ms <= 1000,
            # Its own pause starts when the host's wait ends: 1 s, the first.
            "read-back asked again a pause after the wait's end": again_ms is not None and again_ms >= 990,
            "requests sent into a wait the daemon knew of": len(common.sent_inside_known_wait(rest, daemon_log=log)),
            "requests sent into a wait": len(report["sent_into_wait"]),
        }
        figures("other symbol behind a refused read-back", dict(
            got, placed_after_wait_ms=late_ms, asked_again_after_wait_ms=again_ms, waits=[(w["kind"], w["ends_ms"] - w["opened_ms"]) for w in
                                                      report["waits"]],
            first_wait_to_answer_ms=(answered[0]["time_ms"] - wait["opened_ms"]) if answered else None,
            ticket_placed_into_wait_ms=round(asked_ms - wait["opened_ms"])))
        want = {"ETHUSDT placed after the host's wait": True, "ETHUSDT placed within 1 s of the wait's end": True,
                "read-back asked again a pause after the wait's end": True,
                "requests sent into a wait the daemon knew of": 0, "requests sent into a wait": 0}
        self.assertEqual(got, want, f"placed {late_ms} ms after the wait's end\n{self.daemon.log_tail(40)}")
        self.assertTrue(answered, "the trade list was never read back")


if __name__ == "__main__":
    common.main()
