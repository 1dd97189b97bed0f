"""A client's load on the venue's REST side: what the simulator counts of it, and the switches
that put it under pressure.

Counts: the most requests in flight at once (from arrival to answer), by kind of request and for
the questions about orders together (lookups, trade lists, open-order lists); the asks of each
order; the requests that arrived inside a Retry-After wait the venue had announced, told apart
into those already on their way when it was announced and those sent into it; and each wait.

Switches (`POST /_sim/load`, the counts at `GET /_sim/load`):
- `slow_ms`: {kind: ms}: answers to requests of that kind leave that late (a busy backend);
- `limit_first`: {"count": N, "retry_after": S, "kinds": [...]}: the next N requests of those
  kinds that come while no wait runs are refused 429 with Retry-After S, the venue's IP-wide wait,
  which holds every request (as /_sim/rate_limit);
- `ban_s`: S: a request sent into a running wait (signed well after the refusal that opened it
  was answered, see WAY_MS) is answered 418, the venue's IP ban for a client that goes on after a 429, with
  Retry-After S, the ban holding every request that long (null: 429 again, as without it);
- `gateway_quiet_after`: N: once N placements have been booked unanswered
  (`unanswered_placements`), the order gateway falls silent, so that no cancel acts on them: the
  trading API neither answers nor acts, and a REST cancel is answered 503 -1007, the venue's
  "execution status unknown";
- `reset`: true forgets the counts.
"""

import collections
import time

from simcore import server as core
from simcore.clock import now_ms

LOOKUP, TRADES, OPEN_ORDERS = "lookup", "trades", "open_orders"
ACCOUNT, LISTEN_KEY, CANCEL, OTHER = "account", "listen_key", "cancel", "other"
QUESTIONS = (LOOKUP, TRADES, OPEN_ORDERS)
KINDS = QUESTIONS + (ACCOUNT, LISTEN_KEY, CANCEL, OTHER)

_BY_ROUTE = {
    ("GET", "/fapi/v1/order"): LOOKUP, ("GET", "/api/v3/order"): LOOKUP,
    ("GET", "/fapi/v1/userTrades"): TRADES, ("GET", "/api/v3/myTrades"): TRADES,
    ("GET", "/fapi/v1/openOrders"): OPEN_ORDERS, ("GET", "/api/v3/openOrders"): OPEN_ORDERS,
    ("DELETE", "/fapi/v1/order"): CANCEL, ("DELETE", "/api/v3/order"): CANCEL,
}
_ACCOUNT_PATHS = ("/fapi/v2/balance", "/fapi/v3/balance", "/fapi/v3/positionRisk", "/fapi/v3/account",
                  "/fapi/v1/commissionRate", "/fapi/v1/income", "/fapi/v1/positionSide/dual", "/api/v3/account",
                  "/sapi/v1/asset/getUserAsset")

# A request sent this long after the refusal that opened a wait was answered was sent into the
# wait: the answer has had the time to reach the client and be read. Within it a request may have
# left before the client read the refusal. An unsigned request is judged by its arrival.
WAY_MS = 500


def kind_of(method, path):
    kind = _BY_ROUTE.get((method, path))
    if kind is not None:
        return kind
    if path.endswith("/listenKey"):
        return LISTEN_KEY
    if path in _ACCOUNT_PATHS:
        return ACCOUNT
    return OTHER


def order_named(query):
    """The order a lookup asks about: its client id, else the venue's id."""
    if query.get("origClientOrderId"):
        return query["origClientOrderId"]
    return "id:" + query.get("orderId", "")


def sent_into_wait(signed_ms, arrived_ms, opened_ms):
    """Whether a request that arrived inside a wait was sent after the client had the refusal that
    opened it."""
    sent = signed_ms if signed_ms is not None else arrived_ms
    return sent - opened_ms > WAY_MS


class Load:
    def __init__(self):
        self.slow_ms = {}
        self.limit_left = 0
        self.limit_kinds = set()
        self.limit_retry_after = 5
        self.ban_s = None
        self.quiet_after = None
        self.unanswered_booked = 0
        self.reset()

    def reset(self):
        self.in_flight = collections.Counter()
        self.most = collections.Counter()
        self.lookups = collections.Counter()
        self.waits = []  # every wait the venue announced: its 429, or a 418's ban
        self.bans = 0

    # ---- switches ----------------------------------------------------------------------------

    def control(self, body):
        if body.get("reset"):
            self.reset()
        if "slow_ms" in body:
            self.slow_ms = {k: int(v) for k, v in (body["slow_ms"] or {}).items()}
        if "limit_first" in body:
            lim = body["limit_first"] or {}
            self.limit_left = int(lim.get("count", 0))
            self.limit_retry_after = int(lim.get("retry_after", 5))
            self.limit_kinds = set(lim.get("kinds", QUESTIONS))
        if "ban_s" in body:
            self.ban_s = None if body["ban_s"] is None else int(body["ban_s"])
        if "gateway_quiet_after" in body:
            self.quiet_after = None if body["gateway_quiet_after"] is None else int(body["gateway_quiet_after"])
            self.unanswered_booked = 0

    def booked_unanswered(self, venue):
        """A placement was booked without a word: the gateway may fall silent now."""
        self.unanswered_booked += 1
        if self.quiet_after is not None and self.unanswered_booked >= self.quiet_after:
            venue.silent.add(core.TRADING)

    def gateway_answer(self, request, entry):
        """While the gateway is silent, a REST cancel reaches no order: the venue's answer for a
        request whose fate its backend did not report; None otherwise."""
        quiet = self.quiet_after is not None and self.unanswered_booked >= self.quiet_after
        if not quiet or request.get("load_kind") != CANCEL:
            return None
        entry["status"], entry["code"] = 503, -1007
        return core.json_response({"code": -1007, "msg": "Timeout waiting for response from backend server. Send "
                                                         "status unknown; execution status unknown."}, 503)

    # ---- one REST request ----------------------------------------------------------------------

    async def serve(self, venue, request, answer):
        """Counts one REST request around `answer(request)`, the core's handling (its rate-limit
        storm, its log, the front-end's answer), and arms the refusal it is due."""
        kind = kind_of(request.method, request.path)
        request["load_kind"] = kind
        inside = time.monotonic() < venue.ban_until
        request["inside_wait"] = inside
        if inside:
            if self.ban_s is not None and venue.wait_opened_ms is not None:
                signed = core.signed_time_ms(request.headers, request.query, "", now_ms())
                request["ban"] = sent_into_wait(signed, now_ms(), venue.wait_opened_ms)
        elif self.limit_left != 0 and kind in self.limit_kinds:
            if self.limit_left > 0:
                self.limit_left -= 1
            venue.storm(1, self.limit_retry_after)  # the core refuses it and opens the wait
        if kind == LOOKUP:
            self.lookups[order_named(request.query)] += 1
        self.in_flight[kind] += 1
        self.note_most(kind)
        try:
            return await answer(request)
        finally:
            self.in_flight[kind] -= 1

    def note_most(self, kind):
        self.most[kind] = max(self.most[kind], self.in_flight[kind])
        self.most["questions"] = max(self.most["questions"], sum(self.in_flight[k] for k in QUESTIONS))
        self.most["all"] = max(self.most["all"], sum(self.in_flight.values()))

    def delay_s(self, request):
        return self.slow_ms.get(request.get("load_kind"), 0) / 1000.0

    def refusal(self, venue, request, retry_after, body):
        """The venue's over-limit answer: 418 and a ban for a request sent into a running wait
        (with `ban_s`), else 429 with the wait left; a refusal that opens a wait is recorded."""
        kind = request.get("load_kind", OTHER)
        if request.get("ban"):
            venue.ban_until = max(venue.ban_until, time.monotonic() + self.ban_s)
            until = now_ms() + self.ban_s * 1000
            self.bans += 1
            self.waits.append({"opened_ms": now_ms(), "ends_ms": until, "kind": kind, "path": request.path,
                               "ban": True})
            return core.json_response({"code": -1003, "msg": f"Way too much request weight used; IP banned until "
                                                             f"{until}. Please use the websocket for live updates "
                                                             f"to avoid bans."}, 418, {"Retry-After": str(self.ban_s)})
        if not request.get("inside_wait"):
            opened = venue.wait_opened_ms
            self.waits.append({"opened_ms": opened, "ends_ms": opened + retry_after * 1000, "kind": kind,
                               "path": request.path, "ban": False})
        return core.json_response(body, 429, {"Retry-After": str(retry_after)})

    # ---- the counts ----------------------------------------------------------------------------

    def report(self, rest_log):
        inside = [r for r in rest_log if r.get("early")]
        per_wait = collections.OrderedDict((w["opened_ms"], dict(w, inside=0, questions_inside=0, sent_into=0))
                                           for w in self.waits if not w["ban"])
        by_kind = collections.Counter()
        sent_into = []
        for r in inside:
            kind = kind_of(r["method"], r["path"])
            by_kind[kind] += 1
            into = sent_into_wait(r.get("signed_ms"), r["time_ms"], r["wait_opened_ms"])
            if into:
                sent_into.append({"time_ms": r["time_ms"], "path": r["path"], "signed_ms": r.get("signed_ms"),
                                  "wait_opened_ms": r["wait_opened_ms"], "status": r.get("status")})
            w = per_wait.get(r["wait_opened_ms"])
            if w is not None:
                w["inside"] += 1
                w["questions_inside"] += kind in QUESTIONS
                w["sent_into"] += into
        asks = sorted(self.lookups.values())
        return {
            "requests": dict(collections.Counter(kind_of(r["method"], r["path"]) for r in rest_log)),
            "most_in_flight": dict(self.most),
            "in_flight": {k: v for k, v in self.in_flight.items() if v},
            "inside_wait": len(inside),
            "inside_wait_by_kind": dict(by_kind),
            "sent_into_wait": sent_into,
            "waits": list(per_wait.values()),
            "bans": [w for w in self.waits if w["ban"]],
            "lookups_per_order": dict(self.lookups),
            "most_lookups_of_one_order": asks[-1] if asks else 0,
            "orders_looked_up": len(asks),
        }

    def settings(self):
        return {"slow_ms": self.slow_ms, "limit_first": {"count": self.limit_left, "retry_after": self.limit_retry_after,
                                                         "kinds": sorted(self.limit_kinds)},
                "ban_s": self.ban_s, "gateway_quiet_after": self.quiet_after}
