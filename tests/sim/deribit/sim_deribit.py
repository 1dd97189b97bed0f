"""The Deribit v2 front-end of the simulated venue: JSON-RPC over HTTP (GET /api/v2/<method>?…,
POST /api/v2/<method> and POST /api/v2 with a JSON-RPC body) and the JSON-RPC WebSocket
/ws/api/v2 (login, heartbeats, order entry, public and private subscriptions), for the USDC
linear perpetual and spot pairs on the shared core.

A WebSocket is one path for everything: what a connection did tells its kind (private channels:
user stream; public channels: market; otherwise order entry).

Front-end switches of `/_sim/account`: `cross_collateral`, `order_refusals`, `cancel_refusals`,
`late_reads` (`simcore/late_reads.py`: the account reads named by their JSON-RPC method,
"private/get_positions" or "private/get_account_summaries", answered late with the account as it
stood when they came) and `positions_late_ms` (each "user.changes" goes out as its orders and
trades, and the positions that change left follow that many ms later in a "user.changes" of their
own, listing no order and no trade; 0 sends them together again), and `lose_order_pushes` (the
next N WebSocket placements are answered, with their order and trades, while every private push
they cause is lost). `POST /_sim/trade {"market": M, "symbol": S, "side": "buy"|"sell", "qty": Q}`
is a market order of the account placed elsewhere (the web site): it fills at the touch and the
private channels push it like any other. `/_sim/late_bookings` leaves a WebSocket private/buy or
private/sell unanswered (answer "none") or answers it at once with 11094 "internal_server_error"
(answer "error"), and books it later; until then private/get_order_state_by_label lists nothing for
its label.

`valid_until` on private/buy, private/sell and private/edit is honoured as the venue documents it:
the matching engine takes a request up only before that time, otherwise the request is answered
13888 "timed_out" and nothing is placed or changed (a late booking past it is refused so).
"""

import itertools
import json
import os
import secrets
import sys
import time
from decimal import Decimal

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.late_reads import LateReads  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument  # noqa: E402

PERP_M, SPOT_M = "perp", "spot"
TRADING, USER, MARKET = core.TRADING, core.USER, core.MARKET
TOKEN_LIFE_S = 900

# The venue's refusals: code, message.
UNAUTHORIZED = (13009, "unauthorized")
INVALID_CREDENTIALS = (13004, "invalid_credentials")
NOT_ENOUGH_FUNDS = (10009, "not_enough_funds")
NOT_OPEN_ORDER = (11044, "not_open_order")
TOO_MANY_REQUESTS = (10028, "too_many_requests")
POST_ONLY_REJECT = (11054, "post_only_reject")
INVALID_ARGUMENTS = (11029, "invalid_arguments")
BAD_ARGUMENT = (11050, "bad_argument")
METHOD_NOT_FOUND = (-32601, "Method not found")
# A request whose valid_until passed before the matching engine took it up.
TIMED_OUT = (13888, "timed_out")
# The gateway's failure: whether the request reached the matching engine is not known.
INTERNAL_SERVER_ERROR = (11094, "internal_server_error")
# Trading pauses for a few seconds while the daily settlement runs.
SETTLEMENT_IN_PROGRESS = (10041, "settlement_in_progress")
REJECT = {
    E.PRICE_NOT_POSITIVE: (10012, "price_too_low"),
    E.PRICE_OFF_TICK: (10043, "price_wrong_tick"),
    E.QTY_NOT_POSITIVE: (10002, "qty_too_low"),
    E.QTY_OFF_STEP: (11050, "bad_argument"),
    E.QTY_BELOW_MIN: (10002, "qty_too_low"),
    E.NOTIONAL_BELOW_MIN: (10002, "qty_too_low"),
    E.REDUCE_ONLY: (11098, "reduce_only_reject"),
    E.DUPLICATE_CLIENT_ID: (11029, "invalid_arguments"),
    E.POST_ONLY_CROSS: POST_ONLY_REJECT,
    E.INSUFFICIENT_BALANCE: NOT_ENOUGH_FUNDS,
    E.NOT_FOUND: NOT_OPEN_ORDER,
    E.NO_CHANGE: (11029, "invalid_arguments"),
    E.QTY_BELOW_FILLED: (11029, "invalid_arguments"),
}
TIF = {"good_til_cancelled": E.GTC, "immediate_or_cancel": E.IOC, "fill_or_kill": E.FOK}
TIF_TEXT = {E.GTC: "good_til_cancelled", E.IOC: "immediate_or_cancel", E.FOK: "fill_or_kill",
            E.POST_ONLY: "good_til_cancelled"}
STATE = {"NEW": "open", "PARTIALLY_FILLED": "open", "FILLED": "filled", "CANCELED": "cancelled",
         "EXPIRED": "cancelled"}


class Key:
    def __init__(self, api_key, secret):
        self.api_key, self.secret = api_key, secret


def make_keys(specs):
    return [Key(*s.split(":", 1)) for s in specs]


class RpcError(Exception):
    def __init__(self, err, data=None, status=400):
        super().__init__(err[1])
        self.code, self.msg, self.data, self.status = err[0], err[1], data, status


def num(d):
    """A decimal as the venue's JSON number."""
    d = Decimal(d)
    return int(d) if d == d.to_integral_value() and abs(d) < 10 ** 15 else float(d)


def dec(v, what):
    try:
        d = Decimal(str(v))
    except Exception:
        raise RpcError(INVALID_ARGUMENTS, {"param": what, "reason": "must be a number"})
    if not d.is_finite():
        raise RpcError(INVALID_ARGUMENTS, {"param": what, "reason": "must be a number"})
    return d


def flag(v):
    return v is True or v == "true"


def default_instruments():
    return [
        Instrument(PERP_M, DERIVATIVE, "BTC_USDC-PERPETUAL", "BTC", "USDC", "0.5", "0.001", "0.001", "0", "60000",
                   settle="USDC"),
        Instrument(PERP_M, DERIVATIVE, "ETH_USDC-PERPETUAL", "ETH", "USDC", "0.05", "0.01", "0.01", "0", "3000",
                   settle="USDC"),
        Instrument(SPOT_M, SPOT, "BTC_USDC", "BTC", "USDC", "0.5", "0.0001", "0.0001", "0", "60000"),
        Instrument(SPOT_M, SPOT, "ETH_USDC", "ETH", "USDC", "0.05", "0.001", "0.001", "0", "3000"),
        Instrument(SPOT_M, SPOT, "ETH_BTC", "ETH", "BTC", "0.00001", "0.001", "0.001", "0", "0.05"),
    ]


class Conn(core.Conn):
    def __init__(self, venue, request, ws, market, role):
        super().__init__(venue, request, ws, market, role)
        self.heartbeat = None
        self.hb_task = None
        self.hb_pending = False

    @property
    def kind(self):
        if any(s.startswith("user.") for s in self.streams):
            return USER
        if self.streams:
            return MARKET
        return TRADING


def channel_matches(channel, prefix, inst):
    """Whether a private channel such as user.orders.BTC_USDC-PERPETUAL.raw or
    user.trades.future.USDC.100ms covers `inst`; also gives whether its data come one by one."""
    if not channel.startswith(prefix + "."):
        return False, False
    parts = channel[len(prefix) + 1:].split(".")
    interval = parts[-1]
    sel = parts[:-1]
    kind = "future" if inst.derivative else "spot"
    currency = inst.settle if inst.derivative else inst.quote
    if len(sel) == 1:
        ok = sel[0] == inst.symbol
    elif len(sel) == 2:
        ok = sel[0] in ("any", kind) and sel[1] in ("any", currency, inst.base)
    else:
        ok = False
    return ok, interval == "raw"


class Sim(core.Venue):
    name = "deribit"
    conn_class = Conn
    late_answers = ("none", "error")

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), perp_fees=("0.0001", "0.0005"),
                 spot_fees=("0.0002", "0.0005"), **options):
        self.perp_fees, self.spot_fees = perp_fees, spot_fees
        self.tokens = {}  # access token -> (key, expiry monotonic)
        self.refresh = {}  # refresh token -> key
        self.ids = itertools.count(70000001)
        self.trade_seq = itertools.count(1)
        self.cross_collateral = False
        self.order_refusals = 0  # the next N order-entry calls are refused as over the limit
        self.cancel_refusals = 0  # the next N cancels are refused while a settlement runs
        self.min_heartbeat_s = 10  # the venue's floor; the simulator's own tests lower it
        self.late = LateReads()
        self.positions_late_ms = 0
        self.lose_order_pushes = 0  # the next N placements' private pushes are lost, their answers not
        super().__init__(seed, tick_ms, vol, minute_ms, keys, **options)

    def setup(self):
        self.instruments = default_instruments()
        self.engines = {
            PERP_M: E.Engine(PERP_M, self.instruments, None, *self.perp_fees, listener=self, derivative=True,
                             wallet={"USDC": "100000"}),
            SPOT_M: E.Engine(SPOT_M, self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDC": "100000", "BTC": "2", "ETH": "20"}),
        }

    def inst(self, name):
        for i in self.instruments:
            if i.symbol == name:
                return i
        raise RpcError(BAD_ARGUMENT, {"param": "instrument_name", "reason": "wrong format"})

    def engine_of(self, inst):
        return self.engines[inst.market]

    # ---- endpoints ------------------------------------------------------------------------

    def endpoints_toml(self, host="127.0.0.1"):
        return (f'"deribit.live.rest" = "{self.http_base(host)}"\n"deribit.live.ws" = "{self.ws_base(host)}"\n'
                f'"deribit.testnet.rest" = "{self.http_base(host)}"\n"deribit.testnet.ws" = "{self.ws_base(host)}"\n')

    def routes(self, app):
        app.router.add_get("/ws/api/v2", self.ws_handler)
        app.router.add_get("/ws/api/v2/", self.ws_handler)

    def rate_limit_response(self, request, retry_after):
        return self.rpc_reply(None, error=RpcError(TOO_MANY_REQUESTS), status=429,
                              headers={"Retry-After": str(retry_after)})

    def control_extra(self, op, body, request):
        if op == "expire_tokens":
            self.tokens.clear()
            return core.json_response({"ok": True})
        if op == "trade":
            side = body.get("side", "buy")
            try:
                got = self.place(side, {"instrument_name": body["symbol"], "type": "market", "amount": body["qty"]})
            except RpcError as e:
                return core.json_response({"error": {"code": e.code, "message": e.msg}}, 400)
            order = got["order"]
            return core.json_response({"order_id": order["order_id"], "filled": str(order["filled_amount"]),
                                       "trades": got["trades"]})
        return None

    def account_switch(self, body):
        if "cross_collateral" in body:
            self.cross_collateral = core.truthy(body["cross_collateral"])
        if "order_refusals" in body:
            self.order_refusals = int(body["order_refusals"])
        if "cancel_refusals" in body:
            self.cancel_refusals = int(body["cancel_refusals"])
        if "late_reads" in body:
            self.late.switch(body["late_reads"])
        if "positions_late_ms" in body:
            self.positions_late_ms = max(0, int(body["positions_late_ms"]))
        if "lose_order_pushes" in body:
            self.lose_order_pushes = int(body["lose_order_pushes"])
        return {"cross_collateral": self.cross_collateral, "order_refusals": self.order_refusals,
                "cancel_refusals": self.cancel_refusals, "late_reads": self.late.status(),
                "positions_late_ms": self.positions_late_ms, "lose_order_pushes": self.lose_order_pushes}

    # ---- JSON-RPC framing -----------------------------------------------------------------

    @staticmethod
    def envelope(rid, result=None, error=None):
        us = now_ms() * 1000
        out = {"jsonrpc": "2.0"}
        if rid is not None:
            out["id"] = rid
        if error is not None:
            e = {"code": error.code, "message": error.msg}
            if error.data is not None:
                e["data"] = error.data
            out["error"] = e
        else:
            out["result"] = result
        out.update({"usIn": us, "usOut": us + 40, "usDiff": 40, "testnet": False})
        return out

    def rpc_reply(self, rid, result=None, error=None, status=200, headers=None):
        if error is not None and status == 200:
            status = error.status
        return core.json_response(self.envelope(rid, result, error), status, headers)

    # ---- REST -----------------------------------------------------------------------------

    async def handle_rest(self, request, entry):
        path = request.path
        if not path.startswith("/api/v2"):
            return await super().handle_rest(request, entry)
        rid, method, params = None, path[len("/api/v2/"):], dict(request.query)
        if request.method == "POST" and request.can_read_body:
            text = await request.text()
            if text.strip():
                try:
                    body = json.loads(text)
                except ValueError:
                    self.note_unhandled("rest", path, "body is not JSON")
                    entry["status"] = 400
                    return self.rpc_reply(None, error=RpcError(INVALID_ARGUMENTS))
                if "method" in body:
                    method, rid = body["method"], body.get("id")
                params.update(body.get("params", body) if "method" in body else body)
        elif request.method != "GET":
            self.note_unhandled("rest", f"{request.method} {path}", "method not allowed")
            entry["status"] = 405
            return self.rpc_reply(None, error=RpcError(METHOD_NOT_FOUND))
        method = method.strip("/")
        entry["rpc"] = method
        auth = None
        if method.startswith("private/"):
            header = request.headers.get("Authorization", "")
            token = header[len("Bearer "):] if header.startswith("Bearer ") else None
            auth = self.check_token(token)
            if auth is None:
                entry["status"], entry["code"] = 400, UNAUTHORIZED[0]
                return self.rpc_reply(rid, error=RpcError(UNAUTHORIZED))
        try:
            result = self.call(method, params, auth, None)
        except RpcError as e:
            entry["status"], entry["code"] = e.status, e.code
            return self.rpc_reply(rid, error=e)
        entry["status"] = 200
        reply = self.rpc_reply(rid, result)
        await self.late.answer(method, entry)
        return reply

    def check_token(self, token):
        got = self.tokens.get(token) if token else None
        if got is None or got[1] < time.monotonic():
            return None
        return got[0]

    # ---- methods shared by REST and WebSocket ----------------------------------------------

    def call(self, method, params, auth, conn):
        if method == "public/auth":
            return self.auth(params)
        if method == "public/test":
            return {"version": "1.2.26"}
        if method == "public/get_time":
            return now_ms()
        if method == "public/get_instruments":
            return self.get_instruments(params)
        if method in ("public/ticker",):
            return self.ticker(self.inst(params.get("instrument_name", "")))
        if method == "public/get_book_summary_by_currency":
            return self.book_summaries(params)
        if method == "public/get_book_summary_by_instrument":
            return [self.book_summary(self.inst(params.get("instrument_name", "")))]
        if method == "public/get_tradingview_chart_data":
            return self.chart_data(params)
        if method.startswith("private/") and auth is None:
            raise RpcError(UNAUTHORIZED)
        if method == "private/get_account_summary":
            return self.account_summary(params.get("currency", "USDC"))
        if method == "private/get_account_summaries":
            return {"summaries": [self.account_summary(c) for c in ("USDC", "BTC", "ETH")]}
        if method == "private/get_positions":
            return self.positions(params)
        if method in ("private/get_open_orders", "private/get_open_orders_by_currency",
                      "private/get_open_orders_by_instrument"):
            return self.open_orders(params)
        if method in ("private/get_user_trades_by_currency", "private/get_user_trades_by_instrument",
                      "private/get_user_trades_by_currency_and_time",
                      "private/get_user_trades_by_instrument_and_time"):
            return self.user_trades(params)
        if method == "private/get_order_state":
            o = self.find_order(params.get("order_id"))
            if o is None:
                raise RpcError((11000, "order_not_found"))
            return self.order_obj(o)
        if method == "private/get_order_state_by_label":
            return self.orders_by_label(params)
        if method in ("private/buy", "private/sell"):
            return self.place(method[len("private/"):], params)
        if method == "private/edit":
            return self.edit(params)
        if method == "private/cancel":
            return self.cancel(params)
        if method == "private/cancel_by_label":
            return self.cancel_by_label(params)
        if method in ("private/cancel_all_by_instrument", "private/cancel_all_by_currency", "private/cancel_all"):
            return self.cancel_all(params)
        self.note_unhandled("rpc", method, "no such method")
        raise RpcError(METHOD_NOT_FOUND)

    def auth(self, params):
        grant = params.get("grant_type")
        if grant == "client_credentials":
            key = self.keys.get(params.get("client_id"))
            if key is None or key.secret != params.get("client_secret") or self.login_refused():
                if key is None or key.secret != params.get("client_secret"):
                    self.note_unhandled("auth", str(params.get("client_id")), "bad client credentials")
                raise RpcError(INVALID_CREDENTIALS)
        elif grant == "refresh_token":
            key = self.refresh.get(params.get("refresh_token"))
            if key is None or self.login_refused():
                raise RpcError(INVALID_CREDENTIALS)
        else:
            self.note_unhandled("auth", str(grant), "unsupported grant type")
            raise RpcError(INVALID_ARGUMENTS, {"param": "grant_type", "reason": "wrong value"})
        access = f"{now_ms()}.{secrets.token_hex(8)}"
        refresh = f"{now_ms()}.{secrets.token_hex(10)}"
        self.tokens[access] = (key, time.monotonic() + TOKEN_LIFE_S)
        self.refresh[refresh] = key
        return {"access_token": access, "expires_in": TOKEN_LIFE_S, "refresh_token": refresh,
                "scope": "account:read_write connection mainaccount trade:read_write wallet:read",
                "token_type": "bearer", "enabled_features": []}

    # ---- public data ------------------------------------------------------------------------

    def instrument_obj(self, i):
        common = {"instrument_name": i.symbol, "tick_size": num(i.tick), "min_trade_amount": num(i.min_qty),
                  "contract_size": num(i.step), "base_currency": i.base, "quote_currency": i.quote,
                  "counter_currency": i.quote, "is_active": True, "creation_timestamp": 1680000000000,
                  "rfq": False, "price_index": f"{i.base.lower()}_{i.quote.lower()}", "tick_size_steps": [],
                  "block_trade_commission": 0.00025, "block_trade_min_trade_amount": 200,
                  "block_trade_tick_size": 0.01, "instrument_id": 100000 + self.instruments.index(i)}
        e = self.engines[i.market]
        common["maker_commission"], common["taker_commission"] = float(e.maker_fee), float(e.taker_fee)
        if i.derivative:
            common.update({"kind": "future", "settlement_period": "perpetual", "settlement_currency": i.settle,
                           "instrument_type": "linear", "expiration_timestamp": 32503708800000,
                           "max_leverage": 50, "max_liquidation_commission": 0.0075, "future_type": "linear"})
        else:
            common.update({"kind": "spot", "settlement_period": "perpetual", "expiration_timestamp": 32503708800000,
                           "instrument_type": "linear"})
        return common

    def get_instruments(self, params):
        kind = params.get("kind")
        currency = params.get("currency", "any")
        out = []
        for i in self.instruments:
            k = "future" if i.derivative else "spot"
            if kind not in (None, "", k):
                continue
            if currency not in ("any", "", i.base, i.quote, i.settle):
                continue
            out.append(self.instrument_obj(i))
        return out

    def ticker(self, inst):
        book = self.books[inst.market][inst.symbol]
        mark = (book.bid + book.ask) / 2
        last = book.candle["c"] if book.candle else mark
        out = {"timestamp": now_ms(), "state": "open", "instrument_name": inst.symbol,
               "best_bid_price": num(book.bid), "best_bid_amount": num(book.bid_qty),
               "best_ask_price": num(book.ask), "best_ask_amount": num(book.ask_qty),
               "last_price": num(last), "mark_price": num(mark), "index_price": num(mark),
               "min_price": num(mark * Decimal("0.95")), "max_price": num(mark * Decimal("1.05")),
               "stats": {"volume": 1234.5, "price_change": 0.5, "low": num(mark * Decimal("0.98")),
                         "high": num(mark * Decimal("1.02")), "volume_usd": 74000000.0}}
        if inst.derivative:
            out.update({"open_interest": 1500.2, "funding_8h": 0.00002, "current_funding": 0.0,
                        "settlement_price": num(mark), "estimated_delivery_price": num(mark)})
        return out

    def book_summary(self, inst):
        t = self.ticker(inst)
        return {"instrument_name": inst.symbol, "bid_price": t["best_bid_price"], "ask_price": t["best_ask_price"],
                "mid_price": num((Decimal(str(t["best_bid_price"])) + Decimal(str(t["best_ask_price"]))) / 2),
                "mark_price": t["mark_price"], "last": t["last_price"], "volume": 1234.5, "volume_usd": 74000000.0,
                "base_currency": inst.base, "quote_currency": inst.quote, "creation_timestamp": t["timestamp"],
                "estimated_delivery_price": t["mark_price"], "price_change": 0.5, "low": t["stats"]["low"],
                "high": t["stats"]["high"], "open_interest": 1500.2 if inst.derivative else 0}

    def book_summaries(self, params):
        kind = params.get("kind")
        currency = params.get("currency", "any")
        return [self.book_summary(i) for i in self.instruments
                if kind in (None, "", "future" if i.derivative else "spot")
                and currency in ("any", "", i.base, i.quote, i.settle)]

    def chart_data(self, params):
        inst = self.inst(params.get("instrument_name", ""))
        book = self.books[inst.market][inst.symbol]
        start, end = int(params.get("start_timestamp", 0)), int(params.get("end_timestamp", now_ms()))
        if str(params.get("resolution", "1")) != "1":
            self.note_unhandled("rpc", "public/get_tradingview_chart_data", f"resolution {params.get('resolution')}")
        ticks, o, h, l_, c, v, cost = [], [], [], [], [], [], []
        t = max(start // 60000 * 60000, book.candle_t - 60000 * 500)
        mid = (book.bid + book.ask) / 2
        while t <= min(end, book.candle_t - 60000):
            ticks.append(t)
            for lst in (o, c):
                lst.append(num(mid))
            h.append(num(mid + inst.tick))
            l_.append(num(mid - inst.tick))
            v.append(1.5)
            cost.append(num(mid * Decimal("1.5")))
            t += 60000
        return {"status": "ok" if ticks else "no_data", "ticks": ticks, "open": o, "high": h, "low": l_,
                "close": c, "volume": v, "cost": cost}

    # ---- account ------------------------------------------------------------------------------

    def account_summary(self, currency):
        perp, spot = self.engines[PERP_M], self.engines[SPOT_M]
        wallet = perp.wallet.get(currency, Decimal(0)) if currency == "USDC" else Decimal(0)
        bal = spot.balances.get(currency, [Decimal(0), Decimal(0)])
        balance = wallet + bal[0] + bal[1]
        upnl = Decimal(0)
        for sym, (amt, entry) in perp.positions.items():
            inst = perp.instruments[sym]
            if inst.settle == currency and amt != 0:
                book = self.books[PERP_M][sym]
                upnl += amt * ((book.bid + book.ask) / 2 - entry)
        equity = balance + upnl
        locked = bal[1]
        return {"currency": currency, "balance": num(balance), "equity": num(equity),
                "margin_balance": num(equity), "available_funds": num(equity - locked),
                "available_withdrawal_funds": num(equity - locked), "initial_margin": 0, "maintenance_margin": 0,
                "total_pl": num(upnl), "session_upl": num(upnl), "session_rpl": 0, "futures_pl": num(upnl),
                "options_pl": 0, "delta_total": 0, "projected_initial_margin": 0,
                "projected_maintenance_margin": 0, "spot_reserve": num(locked),
                "cross_collateral_enabled": self.cross_collateral, "margin_model": "segregated_sm",
                "portfolio_margining_enabled": False, "fee_balance": 0, "limits": {}, "fees": [],
                "estimated_liquidation_ratio": 0, "deposit_address": "", "id": 71234}

    def positions(self, params):
        currency, kind = params.get("currency", "any"), params.get("kind")
        if kind not in (None, "", "future", "any"):
            return []
        perp = self.engines[PERP_M]
        out = []
        for sym, inst in perp.instruments.items():
            if currency not in ("any", "", inst.settle, inst.base):
                continue
            amt, entry = perp.positions.get(sym, [Decimal(0), Decimal(0)])
            book = self.books[PERP_M][sym]
            mark = (book.bid + book.ask) / 2
            out.append({"instrument_name": sym, "kind": "future", "size": num(amt), "size_currency": num(amt),
                        "direction": "buy" if amt > 0 else "sell" if amt < 0 else "zero",
                        "average_price": num(entry), "mark_price": num(mark), "index_price": num(mark),
                        "floating_profit_loss": num(amt * (mark - entry)), "realized_profit_loss": 0,
                        "total_profit_loss": num(amt * (mark - entry)), "leverage": 50,
                        "initial_margin": 0, "maintenance_margin": 0, "settlement_price": num(mark),
                        "delta": num(amt), "open_orders_margin": 0})
        return out

    def all_orders(self):
        for eng in self.engines.values():
            yield from eng.orders.values()

    def orders_by_label(self, params):
        """The account's orders of that label (open and ended) on instruments of the currency."""
        currency, label = params.get("currency"), params.get("label", "")
        if not currency:
            self.note_unhandled("rpc", "private/get_order_state_by_label", "no currency")
            raise RpcError((-32602, "Invalid params"))
        out = []
        for o in self.all_orders():
            inst = o.inst
            listed = inst.settle if inst.derivative else inst.quote
            if label and o.client_id == label and currency in (listed, inst.base):
                out.append(self.order_obj(o))
        return out

    def find_order(self, order_id):
        for o in self.all_orders():
            if o.id == order_id:
                return o
        return None

    def selected(self, inst, params):
        name = params.get("instrument_name")
        if name:
            return inst.symbol == name
        kind, currency = params.get("kind"), params.get("currency", "any")
        k = "future" if inst.derivative else "spot"
        return kind in (None, "", "any", k) and currency in ("any", "", inst.base, inst.quote, inst.settle)

    def open_orders(self, params):
        return [self.order_obj(o) for eng in self.engines.values() for o in eng.open_orders()
                if self.selected(o.inst, params)]

    def user_trades(self, params):
        fills = [f for eng in self.engines.values() for f in eng.fills if self.selected(f.order.inst, params)]
        start = params.get("start_timestamp")
        if start is not None:
            fills = [f for f in fills if f.time >= int(start)]
        end = params.get("end_timestamp")
        if end is not None:
            fills = [f for f in fills if f.time <= int(end)]
        fills.sort(key=lambda f: f.time, reverse=params.get("sorting", "desc") != "asc")
        count = int(params.get("count", 10))
        return {"trades": [self.trade_obj(f) for f in fills[:count]], "has_more": len(fills) > count}

    # ---- order entry ------------------------------------------------------------------------------

    def order_obj(self, o):
        obj = self.order_fields(o)
        if o.status == "CANCELED":
            obj["cancel_reason"] = "user_request"
        return obj

    def order_fields(self, o):
        return {"order_id": o.id, "order_state": STATE[o.status], "instrument_name": o.inst.symbol,
                "direction": "buy" if o.side == E.BUY else "sell", "amount": num(o.qty),
                "filled_amount": num(o.filled), "price": num(o.price), "average_price": num(o.avg()),
                "order_type": "limit", "time_in_force": TIF_TEXT[o.tif], "post_only": o.tif == E.POST_ONLY,
                "reject_post_only": o.tif == E.POST_ONLY, "reduce_only": o.reduce_only, "label": o.client_id or "",
                "creation_timestamp": o.time, "last_update_timestamp": o.update_time, "api": True, "web": False,
                "replaced": o.amended > 0, "is_liquidation": False, "max_show": num(o.qty), "mmp": False,
                "risk_reducing": False, "contracts": num(o.qty / o.inst.step),
                "commission": num(o.cum_fee)}

    def trade_obj(self, f):
        o = f.order
        book = self.books[o.inst.market][o.inst.symbol]
        mark = (book.bid + book.ask) / 2
        return {"trade_id": f"USDC-{f.trade_id}", "trade_seq": f.trade_id, "timestamp": f.time,
                "tick_direction": 1, "state": STATE[o.status], "reduce_only": o.reduce_only,
                "price": num(f.price), "post_only": o.tif == E.POST_ONLY, "order_type": "limit",
                "order_id": o.id, "matching_id": None, "mark_price": num(mark), "index_price": num(mark),
                "liquidity": "M" if f.maker else "T", "label": o.client_id or "", "instrument_name": o.inst.symbol,
                "fee_currency": f.fee_asset, "fee": num(f.fee), "direction": "buy" if o.side == E.BUY else "sell",
                "api": True, "amount": num(f.qty), "contracts": num(f.qty / o.inst.step)}

    def new_id(self):
        return f"USDC-{next(self.ids)}"

    @staticmethod
    def check_valid_until(params):
        """The matching engine takes a request up only before its valid_until (ms)."""
        until = params.get("valid_until")
        if until is None:
            return
        if not isinstance(until, int) or isinstance(until, bool):
            raise RpcError(INVALID_ARGUMENTS, {"param": "valid_until", "reason": "must be an integer"})
        if now_ms() >= until:
            raise RpcError(TIMED_OUT)

    def place(self, direction, params):
        self.check_valid_until(params)
        inst = self.inst(params.get("instrument_name", ""))
        eng = self.engine_of(inst)
        otype = params.get("type", "limit")
        if otype not in ("limit", "market"):
            self.note_unhandled("rpc", f"private/{direction}", f"order type {otype}")
            raise RpcError(INVALID_ARGUMENTS, {"param": "type", "reason": "not supported"})
        amount = dec(params.get("amount"), "amount")
        book = self.books[inst.market][inst.symbol]
        if otype == "market":
            price = book.ask * 2 if direction == "buy" else inst.tick
            tif = E.IOC
        else:
            if params.get("price") is None:
                raise RpcError(INVALID_ARGUMENTS, {"param": "price", "reason": "must be present"})
            price = dec(params.get("price"), "price")
            tif = TIF.get(params.get("time_in_force", "good_til_cancelled"))
            if tif is None:
                raise RpcError(INVALID_ARGUMENTS, {"param": "time_in_force", "reason": "wrong value"})
        post_only = flag(params.get("post_only"))
        if post_only:
            if tif != E.GTC:
                raise RpcError(INVALID_ARGUMENTS, {"param": "post_only", "reason": "only with good_til_cancelled"})
            if not flag(params.get("reject_post_only")):
                # Without it the venue would reprice the order silently: a client that relies on a
                # refusal would never learn of it.
                self.note_unhandled("rpc", f"private/{direction}", "post_only without reject_post_only")
            tif = E.POST_ONLY
        reduce_only = flag(params.get("reduce_only"))
        if reduce_only and not inst.derivative:
            self.note_unhandled("rpc", f"private/{direction}", "reduce_only on a spot pair")
        label = params.get("label") or None
        if label is not None and len(label) > 64:
            raise RpcError(INVALID_ARGUMENTS, {"param": "label", "reason": "too long"})
        side = E.BUY if direction == "buy" else E.SELL
        try:
            order = eng.place(inst, side, tif, price, amount, label, reduce_only and inst.derivative,
                              tag="post_only" if post_only else otype, tif_label=TIF_TEXT[tif], new_id=self.new_id)
        except E.Reject as r:
            eng.reject(f"private/{direction}", r.reason, label, REJECT[r.reason][0])
            raise RpcError(REJECT[r.reason], {"reason": r.reason})
        return {"order": self.order_obj(order), "trades": [self.trade_obj(f) for f in eng.fills if f.order is order]}

    def edit(self, params):
        self.check_valid_until(params)
        order = self.find_order(params.get("order_id"))
        if order is None or not order.open:
            raise RpcError(NOT_OPEN_ORDER)
        if order.tif == E.POST_ONLY and not flag(params.get("reject_post_only")):
            self.note_unhandled("rpc", "private/edit", "post_only edit without reject_post_only")
        eng = self.engine_of(order.inst)
        price = dec(params.get("price", order.price), "price")
        amount = dec(params.get("amount", order.qty), "amount")
        try:
            eng.amend(order, price, amount)
        except E.Reject as r:
            eng.reject("private/edit", r.reason, order.client_id, REJECT[r.reason][0])
            raise RpcError(REJECT[r.reason], {"reason": r.reason})
        return {"order": self.order_obj(order), "trades": [self.trade_obj(f) for f in eng.fills if f.order is order]}

    def cancel(self, params):
        order = self.find_order(params.get("order_id"))
        if order is None or not order.open:
            raise RpcError(NOT_OPEN_ORDER)
        self.engine_of(order.inst).cancel(order)
        return self.order_obj(order)

    def cancel_by_label(self, params):
        label = params.get("label")
        n = 0
        for eng in self.engines.values():
            for o in eng.open_orders():
                if o.client_id == label and self.selected(o.inst, {"instrument_name": params.get("instrument_name")}
                                                          if params.get("instrument_name") else params):
                    eng.cancel(o)
                    n += 1
        return n

    def cancel_all(self, params):
        n = 0
        for eng in self.engines.values():
            for o in eng.open_orders():
                if self.selected(o.inst, params):
                    eng.cancel(o)
                    n += 1
        return n

    # ---- WebSocket ----------------------------------------------------------------------------------

    async def ws_handler(self, request):
        conn = await self.open_ws(request, "ws", TRADING)
        try:
            return await self.serve(conn, self.on_text)
        finally:
            if conn.hb_task:
                conn.hb_task.cancel()

    def ws_log_entry(self, conn, method, params, rid):
        shown = {k: v for k, v in params.items() if k not in ("client_secret", "refresh_token")}
        self.ws_log.append({"time_ms": now_ms(), "method": method, "id": rid, "params": shown, "kind": conn.kind})

    async def on_text(self, conn, text):
        try:
            msg = json.loads(text)
        except ValueError:
            self.note_unhandled("ws", text[:200], "not JSON")
            return
        if not isinstance(msg, dict) or msg.get("jsonrpc") != "2.0" or "method" not in msg:
            self.note_unhandled("ws", text[:200], "not a JSON-RPC 2.0 request")
            conn.send(self.envelope(msg.get("id") if isinstance(msg, dict) else None,
                                    error=RpcError(INVALID_ARGUMENTS)))
            return
        method, rid, params = msg["method"], msg.get("id"), msg.get("params") or {}
        self.ws_log_entry(conn, method, params, rid)
        if method in ("private/buy", "private/sell") and self.late_placement(conn, method, params, rid):
            return
        placing = method in ("private/buy", "private/sell")
        lose = placing and self.lose_order_pushes != 0
        if lose and self.lose_order_pushes > 0:
            self.lose_order_pushes -= 1
        self.losing_frames = lose
        try:
            result = self.ws_call(conn, method, params)
        except RpcError as e:
            self.losing_frames = False
            conn.send(self.envelope(rid, error=e))
            return
        finally:
            self.losing_frames = False
        conn.send(self.envelope(rid, result))

    def ws_call(self, conn, method, params):
        if method == "public/auth":
            result = self.auth(params)
            conn.logon = self.tokens[result["access_token"]][0]
            return result
        if method == "public/set_heartbeat":
            interval = int(params.get("interval", 0))
            if interval < self.min_heartbeat_s:
                raise RpcError(INVALID_ARGUMENTS, {"param": "interval", "reason": "must be at least 10"})
            conn.heartbeat = interval
            if conn.hb_task:
                conn.hb_task.cancel()
            conn.hb_task = core.asyncio.ensure_future(self.heartbeats(conn))
            return "ok"
        if method == "public/disable_heartbeat":
            if conn.hb_task:
                conn.hb_task.cancel()
            conn.heartbeat = None
            return "ok"
        if method == "public/test":
            conn.hb_pending = False
            return {"version": "1.2.26"}
        if method in ("public/subscribe", "private/subscribe"):
            return self.subscribe(conn, method, params)
        if method in ("public/unsubscribe", "private/unsubscribe"):
            chans = [c for c in params.get("channels", []) if c in conn.streams]
            conn.streams.difference_update(chans)
            return chans
        if method == "private/logout":
            conn.logon = None
            return "ok"
        if method in ("private/buy", "private/sell", "private/edit") and self.order_refusals > 0:
            self.order_refusals -= 1
            raise RpcError(TOO_MANY_REQUESTS, status=429)
        if method.startswith("private/cancel") and self.cancel_refusals > 0:
            self.cancel_refusals -= 1
            raise RpcError(SETTLEMENT_IN_PROGRESS)
        auth = None
        if method.startswith("private/"):
            token = params.get("access_token")
            auth = self.check_token(token) if token else conn.logon
            if auth is None:
                raise RpcError(UNAUTHORIZED)
        return self.call(method, params, auth, conn)

    def late_placement(self, conn, method, params, rid):
        """Whether `/_sim/late_bookings` takes this placement: never answered (or answered with the
        gateway's failure), booked later."""
        token = params.get("access_token")
        if (self.check_token(token) if token else conn.logon) is None:
            return False
        try:
            inst = self.inst(params.get("instrument_name", ""))
        except RpcError:
            return False
        booking = self.late_bookings.take(params.get("label") or None)
        if booking is None:
            return False
        self.ws_log[-1]["late"] = True
        if booking["answer"] == "error":
            conn.send(self.envelope(rid, error=RpcError(INTERNAL_SERVER_ERROR)))
        self.late_bookings.later(booking, self.engine_of(inst), lambda: self.place(method[len("private/"):], params))
        return True

    def subscribe(self, conn, method, params):
        chans = params.get("channels")
        if not isinstance(chans, list) or not chans:
            raise RpcError(INVALID_ARGUMENTS, {"param": "channels", "reason": "must be a non-empty list"})
        private = [c for c in chans if c.startswith("user.")]
        if private:
            if method != "private/subscribe":
                # The venue gives no order events on a public subscription to a private channel.
                self.note_unhandled("ws", f"{method} {private}", "private channel on public/subscribe")
                return [c for c in chans if not c.startswith("user.")]
            if conn.logon is None and self.check_token(params.get("access_token")) is None:
                raise RpcError(UNAUTHORIZED)
        ok = []
        for c in chans:
            if self.known_channel(c):
                ok.append(c)
            else:
                self.note_unhandled("ws", c, "unknown channel")
        conn.streams.update(ok)
        return ok

    def known_channel(self, c):
        parts = c.split(".")
        names = {i.symbol for i in self.instruments}
        if parts[0] == "ticker" and len(parts) == 3:
            return parts[1] in names and parts[2] in ("raw", "100ms", "agg2")
        if parts[0] == "chart" and len(parts) == 4 and parts[1] == "trades":
            return parts[2] in names and parts[3] == "1"
        if parts[0] == "user" and len(parts) >= 3:
            if parts[1] == "portfolio":
                return len(parts) == 3
            if parts[1] in ("orders", "trades", "changes"):
                return parts[-1] in ("raw", "100ms", "agg2") and len(parts) in (4, 5)
        return False

    async def heartbeats(self, conn):
        try:
            while True:
                await core.asyncio.sleep(conn.heartbeat)
                if conn.hb_pending:
                    # No answer to the last test_request: the venue closes the connection.
                    await conn.drop(False)
                    return
                conn.hb_pending = True
                conn.send({"jsonrpc": "2.0", "method": "heartbeat", "params": {"type": "test_request"}})
        except core.asyncio.CancelledError:
            pass

    def push(self, conn, channel, data):
        conn.send({"jsonrpc": "2.0", "method": "subscription", "params": {"channel": channel, "data": data}})

    # ---- engine events to pushes ------------------------------------------------------------------

    def order_event(self, engine, order, event, fill=None):
        inst = order.inst
        obj = self.order_obj(order)
        trade = self.trade_obj(fill) if fill is not None else None
        for conn in list(self.conns):
            if conn.logon is None:
                continue
            for ch in conn.streams:
                ok, raw = channel_matches(ch, "user.orders", inst)
                if ok:
                    self.push(conn, ch, obj if raw else [obj])
                ok, _ = channel_matches(ch, "user.trades", inst)
                if ok and trade is not None:
                    self.push(conn, ch, [trade])
                ok, _ = channel_matches(ch, "user.changes", inst)
                if ok:
                    positions = []
                    if inst.derivative and trade is not None:
                        positions = [p for p in self.positions({"currency": inst.settle})
                                     if p["instrument_name"] == inst.symbol]
                    late = self.positions_late_ms > 0 and positions
                    self.push(conn, ch, {"instrument_name": inst.symbol, "orders": [obj],
                                         "trades": [trade] if trade else [], "positions": [] if late else positions})
                    if late:
                        # The positions as this change left them, sent on their own later.
                        later = {"instrument_name": inst.symbol, "orders": [], "trades": [], "positions": positions}
                        core.asyncio.get_event_loop().call_later(self.positions_late_ms / 1000.0, self.push,
                                                                 conn, ch, later)

    def account_event(self, engine, symbols, assets):
        currencies = set(assets or [])
        for sym in symbols or []:
            inst = engine.instruments.get(sym)
            if inst is not None:
                currencies.add(inst.settle if inst.derivative else inst.quote)
        for conn in list(self.conns):
            if conn.logon is None:
                continue
            for ch in conn.streams:
                if ch.startswith("user.portfolio."):
                    cur = ch.split(".")[2]
                    if cur == "any":
                        for c in sorted(currencies):
                            self.push(conn, ch, self.account_summary(c))
                    elif cur.upper() in currencies:
                        self.push(conn, ch, self.account_summary(cur.upper()))

    def publish(self, market, book, ms, closed):
        inst = book.inst
        ticker = None
        for conn in list(self.conns):
            for ch in conn.streams:
                parts = ch.split(".")
                if parts[0] == "ticker" and parts[1] == inst.symbol:
                    if ticker is None:
                        ticker = self.ticker(inst)
                    self.push(conn, ch, ticker)
                elif parts[0] == "chart" and parts[2] == inst.symbol:
                    c = closed or book.candle
                    if c is None:
                        continue
                    self.push(conn, ch, {"tick": c["t"], "open": num(c["o"]), "high": num(c["h"]),
                                         "low": num(c["l"]), "close": num(c["c"]), "volume": num(c["v"]),
                                         "cost": num(c["q"])})
