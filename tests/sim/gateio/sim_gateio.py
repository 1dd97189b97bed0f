"""The Gate.io v4 front-end of the simulated venue, written from Gate.io's public API pages:
REST (KEY/SIGN/Timestamp signing, the single-order cancel DELETE included), the WebSocket
order-entry API (login, order_place, order_cancel, order_amend), the private channels and the
public book ticker and candles, for USDT-settled futures ("/v4/ws/usdt", sizes in contracts) and
spot ("/ws/v4/") on the shared core. The /_sim/login switch refuses the order-entry login and the
private channels' subscriptions alike (Gate.io signs each private subscription in place of a login).

`/_sim/account {"push_lag_ms": N}`: the private pushes and the order-entry answers leave N ms after
what they report, in the order the venue made them (pushes first). A push frame carries the time it
leaves (`time`, `time_ms`), its rows the times of what they report, as in Gate.io's own examples.
`/_sim/account {"channel_delay_ms": {"futures.orders": N, …}}`: the pushes of the channels named
leave N ms late, in their order, while the other channels keep theirs (`{}` ends it).
"""

import asyncio
import collections
import hashlib
import hmac
import itertools
import json
import os
import sys
import time
from decimal import Decimal

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simcore import engine as E  # noqa: E402
from simcore import server as core  # noqa: E402
from simcore.clock import now_ms  # noqa: E402
from simcore.market import DERIVATIVE, SPOT, Instrument, fmt, plain  # noqa: E402

FUT, SPOT_M = "futures", "spot"
TRADING, USER, MARKET = core.TRADING, core.USER, core.MARKET
UID = 1666
TIF = {"gtc": E.GTC, "ioc": E.IOC, "poc": E.POST_ONLY, "fok": E.FOK}
PRIVATE = {FUT: ("futures.orders", "futures.usertrades", "futures.positions", "futures.balances"),
           SPOT_M: ("spot.orders", "spot.usertrades", "spot.balances")}


class Key:
    def __init__(self, api_key, secret):
        self.api_key, self.secret = api_key, secret

    def sign(self, text):
        return hmac.new(self.secret.encode(), text.encode(), hashlib.sha512).hexdigest()

    def verify(self, text, signature):
        return hmac.compare_digest(self.sign(text), signature or "")


class VenueError(Exception):
    def __init__(self, label, message, status=400):
        super().__init__(message)
        self.label, self.message, self.status = label, message, status


def default_instruments():
    def fut(name, base, tick, mult, price):
        return Instrument(FUT, DERIVATIVE, name, base, "USDT", tick, "1", "1", "0", price, settle="USDT",
                          multiplier=mult)

    def spot(name, base, quote, tick, step, min_qty, min_quote, price):
        return Instrument(SPOT_M, SPOT, name, base, quote, tick, step, min_qty, min_quote, price)

    return [fut("BTC_USDT", "BTC", "0.1", "0.0001", "60000"), fut("ETH_USDT", "ETH", "0.01", "0.01", "3000"),
            spot("BTC_USDT", "BTC", "USDT", "0.1", "0.00001", "0.00001", "3", "60000"),
            spot("ETH_BTC", "ETH", "BTC", "0.00001", "0.0001", "0.001", "0.0001", "0.05")]


def places(d):
    return max(0, -Decimal(d).normalize().as_tuple().exponent)


class Conn(core.Conn):
    @property
    def kind(self):
        if self.logon is not None:
            return TRADING
        if any(s.split("|")[0] in PRIVATE[self.market] for s in self.streams):
            return USER
        return MARKET


class Sim(core.Venue):
    name = "gateio"
    conn_class = Conn

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), fut_fees=("0.0002", "0.0005"),
                 spot_fees=("0.001", "0.002")):
        self.fut_fees, self.spot_fees = fut_fees, spot_fees
        self.ids = itertools.count(58828300000)
        self.push_lag_ms = 0
        self.channel_delay_ms = {}  # channel -> ms its pushes leave late
        self.outbox = collections.deque()  # (when due, connection, frame maker), oldest first
        self.pump = None
        super().__init__(seed=seed, tick_ms=tick_ms, vol=vol, minute_ms=minute_ms, keys=keys)

    def setup(self):
        self.instruments = default_instruments()
        self.engines = {
            FUT: E.Engine(FUT, self.instruments, None, *self.fut_fees, listener=self, derivative=True,
                          wallet={"USDT": "100000"}),
            SPOT_M: E.Engine(SPOT_M, self.instruments, None, *self.spot_fees, listener=self, derivative=False,
                             balances={"USDT": "100000", "BTC": "2", "ETH": "20"}),
        }

    def new_id(self):
        return next(self.ids)

    def account_switch(self, body):
        if "push_lag_ms" in body:
            self.push_lag_ms = max(0, int(body["push_lag_ms"]))
        if "channel_delay_ms" in body:
            self.channel_delay_ms = {str(c): max(0, int(ms)) for c, ms in (body["channel_delay_ms"] or {}).items()}
        return {"push_lag_ms": self.push_lag_ms, "channel_delay_ms": self.channel_delay_ms}

    def emit(self, conn, make):
        """Sends the frame `make()` builds now, or once the push lag has passed, after the frames
        queued before it."""
        if not self.push_lag_ms and not self.outbox:
            conn.send(make())
            return
        self.outbox.append((time.monotonic() + self.push_lag_ms / 1000, conn, make))
        if self.pump is None or self.pump.done():
            self.pump = asyncio.ensure_future(self.send_due())

    async def send_due(self):
        while self.outbox:
            due, conn, make = self.outbox[0]
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            self.outbox.popleft()
            conn.send(make())

    def routes(self, app):
        app.router.add_get("/v4/ws/usdt", self.ws_futures)
        app.router.add_get("/ws/v4/", self.ws_spot)

    def endpoints_toml(self, host="127.0.0.1"):
        http, ws = self.http_base(host), self.ws_base(host)
        return (f'# Gate.io simulator on loopback\ngateio.futures.rest = "{http}"\ngateio.spot.rest = "{http}"\n'
                f'gateio.futures.ws = "{ws}"\ngateio.spot.ws = "{ws}"\n')

    def rate_limit_response(self, request, retry_after):
        # Gate.io names the end of the window in a header of its own, in milliseconds.
        return core.json_response({"label": "TOO_MANY_REQUESTS", "message": "Request Rate limit Exceeded"}, 429,
                                  {"X-Gate-RateLimit-Reset-Timestamp": str(now_ms() + int(retry_after) * 1000)})

    # ---- records ---------------------------------------------------------------------------

    def signed_size(self, order, qty):
        return int(qty) if order.side == E.BUY else -int(qty)

    def fut_order_push(self, o):
        """A futures.orders row: its last change (`update_time`) in milliseconds, its end
        (`finish_time`, `finish_time_ms`) 0 while it is open, as the push documents them."""
        end = 0 if o.open else o.update_time
        return dict(self.fut_order(o), update_time=o.update_time, finish_time=end // 1000, finish_time_ms=end)

    def fut_order(self, o):
        finish_as = {"FILLED": "filled", "CANCELED": "cancelled", "EXPIRED": "cancelled"}.get(o.status, "")
        return {"id": o.id, "user": UID, "contract": o.inst.symbol, "create_time": o.time / 1000,
                "create_time_ms": o.time, "size": self.signed_size(o, o.qty),
                "left": self.signed_size(o, o.qty - o.filled), "price": o.inst.fp(o.price),
                "fill_price": plain(o.avg()) if o.filled else "0", "tif": o.tif_label or "gtc",
                "is_reduce_only": o.reduce_only, "text": o.client_id or "",
                "status": "open" if o.open else "finished", "finish_as": finish_as,
                "finish_time": o.update_time // 1000, "finish_time_ms": o.update_time, "iceberg": 0,
                "is_close": False, "is_liq": False, "mkfr": "-" + self.fut_fees[0], "tkfr": self.fut_fees[1]}

    def spot_order(self, o, event):
        finish_as = {"FILLED": "filled", "CANCELED": "cancelled", "EXPIRED": "ioc"}.get(o.status, "open")
        return {"id": str(o.id), "text": o.client_id or "", "create_time": str(o.time // 1000),
                "create_time_ms": str(o.time), "update_time": str(o.update_time // 1000),
                "update_time_ms": str(o.update_time), "currency_pair": o.inst.symbol, "type": "limit",
                "account": "spot", "side": o.side.lower(), "amount": plain(o.qty), "price": o.inst.fp(o.price),
                "time_in_force": o.tif_label or "gtc", "left": plain(o.qty - o.filled),
                "filled_total": plain(o.cum_quote), "avg_deal_price": plain(o.avg()) if o.filled else "",
                "fee": plain(o.cum_fee), "fee_currency": o.inst.base if o.side == E.BUY else o.inst.quote,
                "event": event, "finish_as": finish_as}

    def trade_row(self, f):
        o = f.order
        if o.inst.market == FUT:
            return {"id": str(f.trade_id), "create_time": f.time // 1000, "create_time_ms": f.time,
                    "contract": o.inst.symbol, "order_id": str(o.id), "size": self.signed_size(o, f.qty),
                    "price": o.inst.fp(f.price), "role": "maker" if f.maker else "taker", "text": o.client_id or "",
                    "fee": plain(f.fee), "point_fee": "0"}
        return {"id": f.trade_id, "user_id": UID, "order_id": str(o.id), "currency_pair": o.inst.symbol,
                "create_time": f.time // 1000, "create_time_ms": f"{f.time}.000", "side": o.side.lower(),
                "amount": plain(f.qty), "role": "maker" if f.maker else "taker", "price": o.inst.fp(f.price),
                "fee": plain(f.fee), "fee_currency": f.fee_asset, "point_fee": "0", "gt_fee": "0",
                "text": o.client_id or ""}

    def timerange_row(self, f):
        """A row of /futures/usdt/my_trades_timerange: the trade under "trade_id", its time in seconds."""
        o = f.order
        return {"trade_id": str(f.trade_id), "create_time": f.time / 1000, "contract": o.inst.symbol,
                "order_id": str(o.id), "size": self.signed_size(o, f.qty), "close_size": 0,
                "price": o.inst.fp(f.price), "role": "maker" if f.maker else "taker", "text": o.client_id or "",
                "fee": plain(f.fee), "point_fee": "0"}

    def fut_account(self):
        eng = self.engines[FUT]
        total = eng.wallet.get("USDT", Decimal(0))
        return {"user": UID, "currency": "USDT", "total": fmt(total, 8), "available": fmt(total, 8),
                "unrealised_pnl": "0", "position_margin": "0", "order_margin": "0", "point": "0", "bonus": "0",
                "in_dual_mode": False, "position_mode": "single", "margin_mode": 0, "enable_credit": False,
                "cross_available": fmt(total, 8), "cross_initial_margin": "0", "cross_order_margin": "0",
                "history": {"dnw": "100000", "pnl": "0", "fee": "0", "refr": "0", "fund": "0"}}

    def fut_positions(self, only=None, rest=False):
        """The positions channel's rows (time, time_ms), or with `rest` the position list's, whose
        update_time is the position's last change in whole seconds."""
        eng = self.engines[FUT]
        rows = []
        for sym, (amt, entry) in eng.positions.items():
            if only and sym not in only:
                continue
            row = {"user": UID, "contract": sym, "size": int(amt), "leverage": "10", "risk_limit": "1000000",
                   "entry_price": plain(entry) if amt else "0", "mark_price": self.books[FUT][sym].inst.fp(
                       self.books[FUT][sym].bid), "realised_pnl": "0", "mode": "single"}
            if rest:
                row.update({"update_time": eng.position_times.get(sym, 0) // 1000, "update_id": 1})
            else:
                # The position's last change, as the push's row states it.
                t = eng.position_times.get(sym) or now_ms()
                row.update({"time_ms": t, "time": t // 1000})
            rows.append(row)
        return rows

    def spot_accounts(self):
        # refresh_time: the account's last change, not the time of the read.
        eng = self.engines[SPOT_M]
        return [{"currency": a, "available": plain(free), "locked": plain(locked), "update_id": 1,
                 "refresh_time": eng.account_ms}
                for a, (free, locked) in sorted(eng.balances.items())]

    # ---- engine events ---------------------------------------------------------------------

    def push(self, market, channel, rows):
        def frame():
            t = now_ms()  # when it leaves; the rows keep the times of what they report
            return {"time": t // 1000, "time_ms": t, "channel": channel, "event": "update", "result": rows}
        delay = self.channel_delay_ms.get(channel, 0)
        for c in list(self.conns):
            if c.market == market and any(s.split("|")[0] == channel for s in c.streams):
                if delay:
                    asyncio.get_event_loop().call_later(delay / 1000, self.emit, c, frame)
                else:
                    self.emit(c, frame)

    def order_event(self, engine, order, event, fill=None):
        if engine.market == FUT:
            self.push(FUT, "futures.orders", [self.fut_order_push(order)])
        else:
            ev = {"NEW": "put", "CANCELED": "finish", "EXPIRED": "finish"}.get(event, "update")
            if not order.open:
                ev = "finish"
            self.push(SPOT_M, "spot.orders", [self.spot_order(order, ev)])
        if fill is not None:
            self.push(engine.market, f"{engine.market}.usertrades", [self.trade_row(fill)])

    def account_event(self, engine, symbols, assets):
        t = now_ms()
        if engine.market == FUT:
            rows = self.fut_positions(symbols)
            if rows:
                self.push(FUT, "futures.positions", rows)
            total = engine.wallet.get("USDT", Decimal(0))
            self.push(FUT, "futures.balances", [{"balance": float(total), "change": 0, "currency": "USDT",
                                                  "text": "", "time": t // 1000, "time_ms": t, "type": "fee",
                                                  "user": str(UID)}])
        else:
            rows = []
            for a in assets:
                free, locked = engine.balances.get(a, [Decimal(0), Decimal(0)])
                rows.append({"timestamp": str(t // 1000), "timestamp_ms": str(t), "user": str(UID), "currency": a,
                             "change": "0", "total": plain(free + locked), "available": plain(free),
                             "freeze": plain(locked), "freeze_change": "0", "change_type": "order-fill"})
            if rows:
                self.push(SPOT_M, "spot.balances", rows)

    # ---- REST --------------------------------------------------------------------------------

    PUBLIC_PATHS = ("/api/v4/futures/usdt/contracts", "/api/v4/futures/usdt/tickers", "/api/v4/spot/currency_pairs",
                    "/api/v4/spot/tickers")

    async def handle_rest(self, request, entry):
        body = await request.text() if request.can_read_body else ""
        try:
            if request.path not in self.PUBLIC_PATHS:
                self.authorize(request, body)
            if request.method == "DELETE":
                data = self.rest_cancel(request.path, dict(request.query))
            else:
                data = self.rest_call(request.method, request.path, dict(request.query))
            if data is None:
                self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
                entry["status"] = 404
                return core.json_response({"label": "NOT_FOUND", "message": "not found"}, 404)
            entry["status"] = 200
            return core.json_response(data)
        except VenueError as e:
            entry["status"], entry["code"] = e.status, e.label
            return core.json_response({"label": e.label, "message": e.message}, e.status)

    def authorize(self, request, body):
        h = request.headers
        key = self.keys.get(h.get("KEY", ""))
        if key is None:
            self.note_unhandled("rest", f"{request.method} {request.path}", "unknown or missing KEY")
            raise VenueError("INVALID_KEY", "Invalid key provided", 401)
        ts = h.get("Timestamp", "")
        if not ts.isdigit() or abs(int(ts) - now_ms() // 1000) > 60:
            self.note_unhandled("rest", f"{request.method} {request.path}", f"Timestamp {ts!r}")
            raise VenueError("REQUEST_EXPIRED", "gap between request Timestamp and server time exceeds 60", 401)
        text = "\n".join([request.method, request.path, request.query_string,
                          hashlib.sha512(body.encode()).hexdigest(), ts])
        if not key.verify(text, h.get("SIGN")):
            self.note_unhandled("rest", f"{request.method} {request.path}", "signature not valid")
            raise VenueError("INVALID_SIGNATURE", "Signature mismatch", 401)

    def rest_call(self, method, path, p):
        if method != "GET":
            return None
        fut, spot = self.engines[FUT], self.engines[SPOT_M]
        if path.startswith("/api/v4/futures/usdt/orders/") or path.startswith("/api/v4/spot/orders/"):
            return self.rest_order(path, p)
        if path == "/api/v4/futures/usdt/accounts":
            return self.fut_account()
        if path == "/api/v4/futures/usdt/contracts":
            return [{"name": i.symbol, "type": "direct", "quanto_multiplier": plain(i.multiplier),
                     "order_price_round": plain(i.tick), "order_size_min": 1, "order_size_max": 1000000,
                     "mark_price_round": plain(i.tick), "in_delisting": False, "status": "trading",
                     "maker_fee_rate": "-" + self.fut_fees[0], "taker_fee_rate": self.fut_fees[1]}
                    for i in fut.instruments.values()]
        if path in ("/api/v4/futures/usdt/tickers", "/api/v4/spot/tickers"):
            market = FUT if "futures" in path else SPOT_M
            key = "contract" if market == FUT else "currency_pair"
            return [{key: s, "last": b.inst.fp(b.bid), "highest_bid": b.inst.fp(b.bid), "lowest_ask": b.inst.fp(b.ask),
                     "highest_size": plain(b.bid_qty), "lowest_size": plain(b.ask_qty)}
                    for s, b in self.books[market].items()]
        if path == "/api/v4/futures/usdt/positions":
            return [r for r in self.fut_positions(rest=True) if r["size"] != 0]
        if path == "/api/v4/futures/usdt/orders":
            if p.get("status") != "open":
                self.note_unhandled("rest", f"orders status={p.get('status')}", "only open orders are listed")
                raise VenueError("INVALID_PARAM_VALUE", "status")
            rows = [self.fut_order(o) for o in sorted(fut.open_orders(), key=lambda o: o.time)]
            off, lim = int(p.get("offset", 0)), int(p.get("limit", 100))
            return rows[off:off + lim]
        if path == "/api/v4/futures/usdt/my_trades_timerange":
            start = int(p.get("from", 0)) * 1000
            rows = [self.timerange_row(f) for f in fut.fills
                    if f.order.inst.symbol == p.get("contract") and f.time >= start]
            off, lim = int(p.get("offset", 0)), int(p.get("limit", 100))
            return rows[off:off + lim]
        if path == "/api/v4/wallet/fee":
            return {"user_id": UID, "taker_fee": self.spot_fees[1], "maker_fee": self.spot_fees[0],
                    "futures_taker_fee": self.fut_fees[1], "futures_maker_fee": "-" + self.fut_fees[0],
                    "gt_discount": False}
        if path == "/api/v4/unified/unified_mode":
            return {"user_id": UID, "mode": "classic", "settings": {}}
        if path == "/api/v4/spot/currency_pairs":
            return [{"id": i.symbol, "base": i.base, "quote": i.quote, "fee": "0.2",
                     "min_base_amount": plain(i.min_qty), "min_quote_amount": plain(i.min_notional),
                     "amount_precision": places(i.step), "precision": places(i.tick), "trade_status": "tradable",
                     "sell_start": 0, "buy_start": 0} for i in spot.instruments.values()]
        if path == "/api/v4/spot/accounts":
            return self.spot_accounts()
        if path == "/api/v4/spot/open_orders":
            page, lim = int(p.get("page", 1)), int(p.get("limit", 100))
            groups = {}
            for o in sorted(spot.open_orders(), key=lambda o: o.time):
                groups.setdefault(o.inst.symbol, []).append(self.spot_order(o, "update"))
            out = []
            for sym, orders in groups.items():
                chunk = orders[(page - 1) * lim: page * lim]
                if chunk:
                    out.append({"currency_pair": sym, "total": len(orders), "orders": chunk})
            return out
        if path == "/api/v4/spot/my_trades":
            # Without `account` the venue lists the spot and margin accounts' trades together; this
            # account trades on its spot account only, so a margin account's list is empty.
            account = p.get("account", "spot")
            if account not in ("spot", "margin", "cross_margin", "unified"):
                raise VenueError("INVALID_PARAM_VALUE", f"account: {account}")
            start = int(p.get("from", 0)) * 1000
            rows = [self.trade_row(f) for f in spot.fills
                    if account in ("spot", "unified") and f.order.inst.symbol == p.get("currency_pair")
                    and f.time >= start]
            page, lim = int(p.get("page", 1)), int(p.get("limit", 100))
            return rows[(page - 1) * lim: page * lim]
        return None

    ORDER_PATHS = ((FUT, "/api/v4/futures/usdt/orders/"), (SPOT_M, "/api/v4/spot/orders/"))

    def one_order_path(self, method, path, p):
        """The market, the order named in the path and, on spot, the pair named in `currency_pair`,
        of a request on one order; None when the path names no single order."""
        for market, prefix in self.ORDER_PATHS:
            if path.startswith(prefix) and "/" not in path[len(prefix):] and len(path) > len(prefix):
                ref = path[len(prefix):]
                break
        else:
            return None
        sym = None
        if market == SPOT_M:
            sym = p.get("currency_pair")
            if not sym:
                self.note_unhandled("rest", f"{method} {path}", "no currency_pair")
                raise VenueError("MISSING_REQUIRED_PARAM", "currency_pair")
            if sym not in self.engines[market].instruments:
                raise VenueError("INVALID_CURRENCY_PAIR", sym)
        return market, ref, sym

    def rest_cancel(self, path, p):
        """DELETE of one order, named by the id the venue gave it or, while it is open, by its text;
        spot names the pair in `currency_pair` (and the account in `account`). The answer is the
        order as the cancel left it."""
        named = self.one_order_path("DELETE", path, p)
        if named is None:
            return None
        market, ref, sym = named
        eng = self.engines[market]
        if market == SPOT_M and p.get("account", "spot") != "spot":
            raise VenueError("INVALID_PARAM_VALUE", f"account: {p.get('account')}")
        order = None
        for o in eng.orders.values():
            if (str(o.id) == ref or (o.open and o.client_id == ref)) and (sym is None or o.inst.symbol == sym):
                order = o
        if order is None or not order.open:
            raise VenueError("ORDER_NOT_FOUND", "Order not found", 404)
        eng.cancel(order)
        if market == FUT:
            return self.fut_order(order)
        return dict(self.spot_order(order, "finish"), status="cancelled")

    def rest_order(self, path, p):
        """GET of one order, named by the id the venue gave it or by its text: the text finds the
        order while it is open and for 60 seconds after it ended."""
        named = self.one_order_path("GET", path, p)
        if named is None:
            return None
        market, ref, sym = named
        eng = self.engines[market]
        order = None
        for o in eng.orders.values():
            by_text = o.client_id == ref and (o.open or now_ms() - o.update_time <= 60000)
            if (str(o.id) == ref or by_text) and (sym is None or o.inst.symbol == sym):
                order = o
        if order is None:
            raise VenueError("ORDER_NOT_FOUND", "Order not found", 404)
        if market == FUT:
            return self.fut_order(order)
        status = "open" if order.open else ("closed" if order.status == "FILLED" else "cancelled")
        row = dict(self.spot_order(order, "update"), status=status)
        row.pop("event")
        return row

    # ---- WebSocket ---------------------------------------------------------------------------

    async def ws_futures(self, request):
        conn = await self.open_ws(request, FUT, MARKET)
        return await self.serve(conn, self.on_text)

    async def ws_spot(self, request):
        conn = await self.open_ws(request, SPOT_M, MARKET)
        return await self.serve(conn, self.on_text)

    async def on_text(self, conn, text):
        try:
            req = json.loads(text)
            channel, event = req.get("channel", ""), req.get("event")
        except (ValueError, AttributeError):
            self.note_unhandled("ws", text[:200], "not JSON")
            return
        prefix = "futures." if conn.market == FUT else "spot."
        if not channel.startswith(prefix):
            self.note_unhandled("ws", channel, f"not a channel of {conn.market}")
            return
        t = now_ms()
        if channel == prefix + "ping":
            conn.send({"time": t // 1000, "time_ms": t, "channel": prefix + "pong", "event": "", "result": None})
        elif event == "subscribe":
            self.subscribe(conn, req, channel)
        elif event == "api":
            self.api(conn, req, text, channel)
        else:
            self.note_unhandled("ws", f"{channel} {event}", "no such event")

    def subscribe(self, conn, req, channel):
        t = now_ms()
        answer = {"time": t // 1000, "time_ms": t, "channel": channel, "event": "subscribe"}
        if channel in PRIVATE[conn.market]:
            if self.login_refused():
                conn.send(dict(answer, error={"code": 2, "message": "invalid auth"}, result={"status": "fail"}))
                return
            auth = req.get("auth") or {}
            key = self.keys.get(auth.get("KEY", ""))
            signed = f"channel={channel}&event=subscribe&time={req.get('time')}"
            if key is None or auth.get("method") != "api_key" or not key.verify(signed, auth.get("SIGN")):
                self.note_unhandled("ws", f"subscribe {channel}", "signature not valid")
                conn.send(dict(answer, error={"code": 2, "message": "invalid auth"}, result={"status": "fail"}))
                return
        payload = req.get("payload") or []
        if channel.startswith("futures.") and channel in PRIVATE[FUT] and (not payload or payload[0] != str(UID)):
            self.note_unhandled("ws", f"subscribe {channel}", f"payload {payload!r} does not name the user")
        conn.streams.add(channel + "|" + json.dumps(payload))
        conn.send(dict(answer, error=None, result={"status": "success"}))

    def api(self, conn, req, text, channel):
        payload = req.get("payload") or {}
        rid = payload.get("req_id", "")
        header = {"response_time": str(now_ms()), "channel": channel, "event": "api", "client_id": "127.0.0.1-0x1"}
        # The text signed is the req_param exactly as it stands in the frame.
        start = text.find('"req_param":')
        param_text = text[start + len('"req_param":'):-2] if start >= 0 else ""
        key = self.keys.get(payload.get("api_key", ""))
        ts = payload.get("timestamp", "")
        signed = f"api\n{channel}\n{param_text}\n{ts}"
        if channel.endswith(".login"):
            if self.login_refused() or key is None or not key.verify(signed, payload.get("signature")):
                if key is not None and not self.login_refusals and not key.verify(signed, payload.get("signature")):
                    self.note_unhandled("ws", channel, "login signature not valid")
                conn.send({"request_id": rid, "header": dict(header, status="401"),
                           "data": {"errs": {"label": "INVALID_KEY", "message": "invalid key or signature"}}})
                return
            conn.logon = key
            conn.send({"request_id": rid, "header": dict(header, status="200"),
                       "data": {"result": {"api_key": key.api_key, "uid": str(UID)}}})
            return
        self.ws_log.append({"time_ms": now_ms(), "market": conn.market, "method": channel,
                            "params": payload.get("req_param")})
        if conn.logon is None or key is None or not key.verify(signed, payload.get("signature")):
            self.note_unhandled("ws", channel, "not logged in or signature not valid")
            conn.send({"request_id": rid, "header": dict(header, status="401"),
                       "data": {"errs": {"label": "INVALID_SIGNATURE", "message": "signature mismatch"}}})
            return
        if (payload.get("req_header") or {}).get("X-Gate-Channel-Id") is None:
            self.note_unhandled("ws", channel, "no X-Gate-Channel-Id")
        exptime = (payload.get("req_header") or {}).get("x-gate-exptime")
        if exptime is not None:
            # Judged where the request comes in: one received after its expiry is refused.
            if not str(exptime).isdigit():
                self.note_unhandled("ws", channel, "x-gate-exptime not a time in ms")
            elif now_ms() > int(exptime):
                conn.send({"request_id": rid, "header": dict(header, status="400"),
                           "data": {"errs": {"label": "REQUEST_EXPIRED", "message": "request expired"}}})
                return
        conn.send({"request_id": rid, "ack": True, "header": dict(header, status="200"),
                   "data": {"result": {"req_id": rid}}})
        conn.hold = []
        try:
            result = self.order_call(conn.market, channel.split(".", 1)[1], payload.get("req_param") or {})
            reply = {"request_id": rid, "ack": False, "header": dict(header, status="200"), "data": {"result": result}}
        except VenueError as e:
            reply = {"request_id": rid, "ack": False, "header": dict(header, status=str(e.status)),
                     "data": {"errs": {"label": e.label, "message": e.message}}}
        held, conn.hold = conn.hold, None
        for f in [reply] + held:
            self.emit(conn, lambda f=f: f)

    def order_call(self, market, op, a):
        eng = self.engines[market]
        sym = a.get("contract") if market == FUT else a.get("currency_pair")
        if op in ("order_place", "order_amend") or market == SPOT_M:
            if sym not in eng.instruments:
                if op != "order_cancel" or market == SPOT_M:
                    raise VenueError("INVALID_CONTRACT" if market == FUT else "INVALID_CURRENCY_PAIR", f"{sym}")
        if op == "order_place":
            return self.place(eng, market, a)
        order = None
        ref = a.get("order_id", "")
        for o in eng.orders.values():
            if (o.client_id == ref or str(o.id) == ref) and (sym is None or o.inst.symbol == sym):
                order = o
        if order is None or not order.open:
            raise VenueError("ORDER_NOT_FOUND", "Order not found")
        if op == "order_cancel":
            eng.cancel(order)
            return self.fut_order(order) if market == FUT else self.spot_order(order, "finish")
        if op == "order_amend":
            price = Decimal(a["price"]) if a.get("price") else order.price
            if market == FUT:
                qty = Decimal(abs(int(a["size"]))) if a.get("size") is not None else order.qty
            else:
                qty = Decimal(a["amount"]) if a.get("amount") else order.qty
            try:
                eng.amend(order, price, qty)
            except E.Reject as r:
                raise self.refusal(r.reason, market)
            return self.fut_order(order) if market == FUT else self.spot_order(order, "update")
        self.note_unhandled("ws", op, "no such order operation")
        raise VenueError("INVALID_PARAM_VALUE", op)

    def refusal(self, reason, market):
        if reason == E.POST_ONLY_CROSS:
            return VenueError("ORDER_POC_IMMEDIATE" if market == FUT else "POC_FILL_IMMEDIATELY",
                              "order would be filled immediately")
        if reason == E.INSUFFICIENT_BALANCE:
            return VenueError("INSUFFICIENT_AVAILABLE" if market == FUT else "BALANCE_NOT_ENOUGH", "not enough")
        if reason == E.NOT_FOUND:
            return VenueError("ORDER_NOT_FOUND", "Order not found")
        return VenueError("INVALID_PARAM_VALUE", reason)

    def place(self, eng, market, a):
        inst = eng.instruments[a.get("contract") if market == FUT else a.get("currency_pair")]
        tif_text = a.get("tif") if market == FUT else a.get("time_in_force")
        if tif_text not in TIF:
            raise VenueError("INVALID_PARAM_VALUE", f"tif {tif_text}")
        text = a.get("text", "")
        if not text.startswith("t-") or len(text) > 30:
            self.note_unhandled("ws", "order_place", f"text {text!r} is not a user text")
            raise VenueError("INVALID_PARAM_VALUE", "text")
        if market == FUT:
            size = a.get("size")
            if not isinstance(size, int) or size == 0:
                raise VenueError("INVALID_PARAM_VALUE", "size")
            side, qty = (E.BUY if size > 0 else E.SELL), Decimal(abs(size))
            reduce_only = a.get("reduce_only") is True
        else:
            side = {"buy": E.BUY, "sell": E.SELL}.get(a.get("side"))
            if side is None or a.get("type") != "limit" or a.get("account") != "spot":
                raise VenueError("INVALID_PARAM_VALUE", "side, type or account")
            qty, reduce_only = Decimal(a.get("amount", "0")), False
        price = Decimal(a.get("price", "0"))
        try:
            order = eng.place(inst, side, TIF[tif_text], price, qty, text, reduce_only, tif_label=tif_text,
                              new_id=self.new_id)
        except E.Reject as r:
            raise self.refusal(r.reason, market)
        return self.fut_order(order) if market == FUT else self.spot_order(order, "put")

    # ---- market pushes -----------------------------------------------------------------------

    def publish(self, market, book, ms, closed):
        inst = book.inst
        for c in self.conns:
            if c.market != market or not c.streams:
                continue
            for s in c.streams:
                channel, payload = s.split("|", 1)
                payload = json.loads(payload)
                if inst.symbol not in payload:
                    continue
                if channel.endswith(".book_ticker"):
                    c.send({"time": ms // 1000, "time_ms": ms, "channel": channel, "event": "update",
                            "result": {"t": ms, "u": book.update_id, "s": inst.symbol, "b": inst.fp(book.bid),
                                       "B": plain(book.bid_qty) if market == SPOT_M else int(book.bid_qty),
                                       "a": inst.fp(book.ask),
                                       "A": plain(book.ask_qty) if market == SPOT_M else int(book.ask_qty)}})
                elif channel.endswith(".candlesticks"):
                    for cndl, done in ((closed, True), (book.candle, False)):
                        if cndl is None:
                            continue
                        v, q = Decimal(cndl["v"]), Decimal(cndl["q"])
                        row = {"t": str(cndl["t"] // 1000), "o": inst.fp(Decimal(cndl["o"])),
                               "h": inst.fp(Decimal(cndl["h"])), "l": inst.fp(Decimal(cndl["l"])),
                               "c": inst.fp(Decimal(cndl["c"])), "n": f"1m_{inst.symbol}", "w": done}
                        if market == SPOT_M:
                            row.update({"v": fmt(q, 8), "a": plain(v)})
                        else:
                            row.update({"v": int(v), "a": plain(v * inst.multiplier)})
                        c.send({"time": ms // 1000, "time_ms": ms, "channel": channel, "event": "update",
                                "result": [row] if market == FUT else row})


def make_keys(specs):
    """Keys from "KEY:SECRET" texts."""
    return [Key(*s.split(":", 1)) for s in specs]
