"""The simulated venue's process: one aiohttp application on one port (plus an optional TLS port
for WebSockets), the market loop, the fault switches and the /_sim/ control surface.

A front-end subclasses `Venue` and supplies its instruments, its engines, its routes, the pushes
of its streams and its endpoint block (see tests/sim/README.md).
"""

import argparse
import asyncio
import json
import math
import os
import random
import signal
import ssl
import sys
import time
import traceback
from datetime import datetime
from decimal import Decimal
from urllib.parse import parse_qsl

from aiohttp import WSMsgType, web

from simcore import clock
from simcore.clock import now_ms
from simcore.late_bookings import LateBookings
from simcore.market import Book

TRADING, USER, MARKET = "trading", "user_stream", "market"
# Queued in place of a frame: the connection is closed once everything queued before it has been
# written (a close frame follows those frames, so none of them is lost on the way).
BREAK = object()


def json_response(obj, status=200, headers=None):
    return web.Response(text=json.dumps(obj, separators=(",", ":")), status=status,
                        content_type="application/json", headers=headers)


def truthy(v):
    return v is True or (isinstance(v, str) and v.lower() in ("true", "1", "on")) or (type(v) is int and v != 0)


class Conn:
    """One WebSocket peer; frames leave through a queue so that their order is kept. `kind` names
    the connection for the fault switches (a front-end may derive it from its own state)."""

    def __init__(self, venue, request, ws, market, role):
        self.venue = venue
        self.request = request
        self.ws = ws
        self.market = market
        self.role = role
        self.streams = set()
        self.logon = None  # what a login on this connection authenticated
        self.hold = None
        self.queue = asyncio.Queue()
        self.writer = asyncio.ensure_future(self._write())

    @property
    def kind(self):
        return self.role

    def send(self, obj):
        """Queues a JSON frame; while `hold` is a list (a request being answered) frames wait there."""
        if self.venue.losing_frames and obj is not BREAK:
            return  # sent while the venue loses its pushes: never written
        if self.hold is not None:
            self.hold.append(obj)
            return
        if obj is BREAK:
            self.queue.put_nowait(BREAK)
            return
        self.queue.put_nowait(obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":")))

    def break_after_queued(self):
        """The connection breaks off right after the frames sent so far: whatever the venue
        would send next is lost with it."""
        self.send(BREAK)

    async def _write(self):
        while True:
            text = await self.queue.get()
            if text is None:
                return
            # A lagging venue: the frames wait, in order, until the hold ends.
            while self.kind in self.venue.held:
                await self.venue.released.wait()
            if text is BREAK:
                await self.drop(abrupt=False)
                return
            if self.kind in self.venue.silent:
                continue
            try:
                await self.ws.send_str(text)
            except (ConnectionError, RuntimeError):
                return

    async def drop(self, abrupt):
        if abrupt and self.request.transport is not None:
            self.request.transport.abort()
        else:
            await self.ws.close(code=1001, message=b"simulated drop")


class Venue:
    """The core of one simulated venue. Subclasses set `name`, build `self.instruments` and
    `self.engines` (market name -> Engine) in `setup()`, and override the hooks below."""

    name = "venue"
    conn_class = Conn
    kinds = (TRADING, USER, MARKET)
    late_answers = ()  # how the front-end answers a placement it books late ("none", "error")

    def __init__(self, seed=1, tick_ms=200, vol=0.0004, minute_ms=0, keys=(), **options):
        self.seed = seed
        self.rng = random.Random(seed)
        self.tick_ms = tick_ms
        self.vol = vol
        self.minute_ms = minute_ms  # real milliseconds per candle; 0: candles close on real minutes
        self.walking = True
        self.options = options
        self.keys = {k.api_key: k for k in keys}
        self.instruments = []
        self.engines = {}
        self.conns = set()
        self.silent = set()
        self.held = set()
        self.released = asyncio.Event()
        self.rest_log = []
        self.ws_log = []
        self.unhandled = []
        self.storm_left = 0
        self.storm_skip = 0
        self.storm_retry_after = 1
        self.storm_path = None
        self.ban_until = 0.0
        self.wait_opened_ms = None
        self.login_refusals = 0
        self.late_bookings = LateBookings(self)
        self.losing_frames = False  # while set, every frame sent is lost
        self.last_close = time.monotonic()
        self.runner = None
        self.tls_port = None
        self.port = None
        self._ticker = None
        self.setup()
        self.books = {}
        for inst in self.instruments:
            self.books.setdefault(inst.market, {})[inst.symbol] = Book(
                inst, random.Random(f"{seed}/{inst.market}/{inst.symbol}"))
        for market, eng in self.engines.items():
            eng.books = self.books.setdefault(market, {})

    # ---- hooks for a front-end -----------------------------------------------------------

    def setup(self):
        """Builds self.instruments and self.engines (each engine's books are filled in after)."""

    def routes(self, app):
        """Adds the venue's WebSocket routes; every other path reaches `handle_rest`."""

    async def handle_rest(self, request, entry):
        """Answers one venue REST request; sets entry["status"] (and "code")."""
        self.note_unhandled("rest", f"{request.method} {request.path}", "no such endpoint")
        entry["status"] = 404
        return json_response({"error": "not found"}, 404)

    def rate_limit_response(self, request, retry_after):
        """The venue's answer to a request refused by a rate-limit storm."""
        return json_response({"error": "too many requests"}, 429, {"Retry-After": str(retry_after)})

    def publish(self, market, book, ms, closed):
        """Pushes one market step of `book` to the market streams (`closed`: a candle just closed)."""

    def endpoints_toml(self, host="127.0.0.1"):
        return ""

    def control_extra(self, op, body, request):
        """A front-end's own /_sim/ operations; None when `op` is not one of them."""
        return None

    def account_switch(self, body):
        """A front-end's own account switches of /_sim/account; gives what it reports."""
        return {}

    def connection_record(self, conn):
        return {"market": conn.market, "kind": conn.kind, "streams": sorted(conn.streams),
                "logged_on": conn.logon is not None}

    # ---- life ----------------------------------------------------------------------------

    def app(self):
        app = web.Application()
        self.routes(app)
        app.router.add_route("*", "/{tail:.*}", self.rest)
        return app

    async def start(self, host="127.0.0.1", port=0, tls=None):
        """Listens on `port`; with an `ssl.SSLContext` also on a second port whose WebSocket
        endpoints (wss) the endpoint block then names, REST staying plain."""
        self.runner = web.AppRunner(self.app(), handle_signals=False)
        await self.runner.setup()
        site = web.TCPSite(self.runner, host, port)
        await site.start()
        self.port = site._server.sockets[0].getsockname()[1]
        if tls is not None:
            tls_site = web.TCPSite(self.runner, host, 0, ssl_context=tls)
            await tls_site.start()
            self.tls_port = tls_site._server.sockets[0].getsockname()[1]
        self._ticker = asyncio.ensure_future(self._tick_loop())
        return self.port

    async def stop(self):
        if self._ticker:
            self._ticker.cancel()
        for c in list(self.conns):
            c.queue.put_nowait(None)
            await c.ws.close()
        if self.runner:
            await self.runner.cleanup()

    def http_base(self, host="127.0.0.1"):
        return f"http://{host}:{self.port}"

    def ws_base(self, host="127.0.0.1"):
        return f"wss://{host}:{self.tls_port}" if self.tls_port else f"ws://{host}:{self.port}"

    # ---- market ---------------------------------------------------------------------------

    async def _tick_loop(self):
        while True:
            await asyncio.sleep(self.tick_ms / 1000.0)
            try:
                self.tick()
            except Exception:  # keep the market alive; a test sees the trace on stderr
                traceback.print_exc()

    def tick(self):
        ms = now_ms()
        close_due = False
        if self.minute_ms > 0:
            close_due = time.monotonic() - self.last_close >= self.minute_ms / 1000.0
            if close_due:
                self.last_close = time.monotonic()
        for market, books in self.books.items():
            for sym, book in books.items():
                if self.walking:
                    book.step_walk(self.vol)
                    price = book.ask if self.rng.random() < 0.5 else book.bid
                    book.note_trade(price, book.inst.step * self.rng.randint(1, 20))
                self.engines[market].match(sym)
                closed = None
                if self.minute_ms > 0 and close_due:
                    closed = book.roll(book.candle_t + 60000)
                elif self.minute_ms <= 0 and ms // 60000 * 60000 > book.candle_t:
                    closed = book.roll(ms // 60000 * 60000)
                self.publish(market, book, ms, closed)

    def set_market(self, market, symbol, bid=None, ask=None, jump=None):
        """Sets a book (or moves every book of the market by `jump`, a fraction) and matches at once."""
        books = self.books[market]
        targets = [books[symbol]] if symbol else list(books.values())
        for book in targets:
            if jump is not None:
                book.jump(Decimal(str(jump)))
            else:
                book.set_quote(Decimal(str(bid)), Decimal(str(ask)))
            self.engines[market].match(book.inst.symbol)

    # ---- WebSocket plumbing ----------------------------------------------------------------

    async def open_ws(self, request, market, role, heartbeat=None):
        # A short close wait: a peer that no longer answers must not hold up a drop or the stop.
        ws = web.WebSocketResponse(autoping=False, timeout=2.0, heartbeat=heartbeat)
        await ws.prepare(request)
        conn = self.conn_class(self, request, ws, market, role)
        self.conns.add(conn)
        return conn

    async def serve(self, conn, on_text):
        """Reads a connection until it ends; a silenced connection neither answers nor acts."""
        try:
            async for msg in conn.ws:
                if conn.kind in self.silent:
                    continue
                if msg.type == WSMsgType.TEXT:
                    try:
                        await on_text(conn, msg.data)
                    except Exception:  # a fault of the simulator: shown, and the peer listed
                        traceback.print_exc()
                        self.note_unhandled("ws", msg.data[:200], "simulator fault")
                elif msg.type == WSMsgType.PING:
                    await conn.ws.pong(msg.data)
                elif msg.type in (WSMsgType.CLOSE, WSMsgType.ERROR):
                    break
        finally:
            self.conns.discard(conn)
            conn.queue.put_nowait(None)
        return conn.ws

    # ---- REST ------------------------------------------------------------------------------

    async def rest(self, request):
        if request.path.startswith("/_sim/"):
            return await self.control(request)
        entry = {"time_ms": now_ms(), "method": request.method, "path": request.path,
                 "query": request.query_string}
        self.rest_log.append(entry)
        retry_after, early = self.rate_limited(request.path)
        entry["early"] = early
        if early:
            # When the refusal that opened the wait was answered, and when the client signed this
            # request: one signed before that answer was already on its way.
            entry["wait_opened_ms"] = self.wait_opened_ms
            entry["signed_ms"] = signed_time_ms(request.headers, request.query,
                                                await request.text() if request.can_read_body else "", now_ms())
        if retry_after is not None:
            response = self.rate_limit_response(request, retry_after)
            entry["status"], entry["limited"] = response.status, True
            return response
        try:
            return await self.handle_rest(request, entry)
        except Exception:
            traceback.print_exc()
            self.note_unhandled("rest", f"{request.method} {request.path}", "simulator fault")
            entry["status"] = 500
            return json_response({"error": "simulator fault"}, 500)

    # ---- faults ----------------------------------------------------------------------------

    def note_unhandled(self, where, what, why):
        """Lists a request the venue could not handle or whose signature failed."""
        self.unhandled.append({"time_ms": now_ms(), "where": where, "what": what, "why": why})

    def storm(self, count, retry_after, after=0, path=None):
        """The next `count` REST requests (-1: all) are refused, once `after` more have passed; 0
        ends a storm and its wait. With `path`, only requests to that path count and are refused;
        the wait a refusal names still holds every request, as a venue's IP limit does."""
        self.storm_left = count
        self.storm_skip = after
        self.storm_retry_after = retry_after
        self.storm_path = path
        if count == 0:
            self.ban_until = 0.0

    def rate_limited(self, path=None):
        """Retry-After seconds when this REST request is to be refused, else None; and whether the
        request came while an earlier Retry-After was still running."""
        now = time.monotonic()
        early = now < self.ban_until
        if early:
            return max(1, math.ceil(self.ban_until - now)), True
        if self.storm_path is not None and path != self.storm_path:
            return None, False
        if self.storm_left != 0 and self.storm_skip > 0:
            self.storm_skip -= 1
            return None, False
        if self.storm_left != 0:
            if self.storm_left > 0:
                self.storm_left -= 1
            self.ban_until = now + self.storm_retry_after
            self.wait_opened_ms = now_ms()  # the refusal is answered at once
            return self.storm_retry_after, False
        return None, False

    def login_refused(self):
        """True when a login is to be refused (the /_sim/login switch); uses up one refusal."""
        if self.login_refusals == 0:
            return False
        if self.login_refusals > 0:
            self.login_refusals -= 1
        return True

    async def drop(self, kind, abrupt=False):
        victims = [c for c in self.conns if kind in ("all", c.kind)]
        for c in victims:
            await c.drop(abrupt)
        return len(victims)

    # ---- control surface -------------------------------------------------------------------

    async def control(self, request):
        op = request.path[len("/_sim/"):]
        # Settings come as a JSON body or as query parameters (for clients that send no body).
        body = dict(request.query)
        if request.can_read_body:
            text = await request.text()
            body.update(json.loads(text) if text.strip() else {})
        if op == "ledger":
            market = request.query.get("market")
            if market:
                return json_response(self.engines[market].ledger())
            return json_response({m: e.ledger() for m, e in self.engines.items()})
        if op == "requests":
            return json_response({"rest": self.rest_log, "ws_api": self.ws_log, "unhandled": self.unhandled})
        if op == "unhandled":
            return json_response(self.unhandled)
        if op == "connections":
            return json_response([self.connection_record(c) for c in self.conns])
        if op == "endpoints":
            return web.Response(text=self.endpoints_toml())
        if op == "rate_limit":
            self.storm(int(body.get("count", 1)), int(body.get("retry_after", 1)), int(body.get("after", 0)),
                       body.get("path"))
            return json_response({"ok": True})
        if op == "drop":
            n = await self.drop(body.get("what", "all"), truthy(body.get("abrupt", False)))
            return json_response({"dropped": n})
        if op == "silence":
            what, on = body.get("what", "all"), truthy(body.get("on", True))
            kinds = set(self.kinds) if what == "all" else {what}
            self.silent = (self.silent | kinds) if on else (self.silent - kinds)
            return json_response({"silent": sorted(self.silent)})
        if op == "hold":
            what, on = body.get("what", "all"), truthy(body.get("on", True))
            kinds = set(self.kinds) if what == "all" else {what}
            if on:
                self.held |= kinds
            else:
                self.held -= kinds
                released, self.released = self.released, asyncio.Event()
                released.set()
            return json_response({"held": sorted(self.held)})
        if op == "clock":
            if "offset_ms" in body:
                clock.set_offset_ms(int(body["offset_ms"]))
            return json_response({"offset_ms": clock.offset_ms(), "now_ms": now_ms()})
        if op == "late_bookings":
            if not self.late_answers:
                return json_response({"error": f"{self.name} books every placement at once"}, 400)
            try:
                return json_response(self.late_bookings.switch(body, self.late_answers))
            except ValueError as e:
                return json_response({"error": str(e)}, 400)
        if op == "login":
            self.login_refusals = int(body.get("refuse", 1))
            return json_response({"refuse": self.login_refusals})
        if op == "market":
            if "walk" in body:
                self.walking = truthy(body["walk"])
            if "symbol" in body or "jump" in body:
                self.set_market(body.get("market", self.default_market()), body.get("symbol"),
                                body.get("bid"), body.get("ask"), body.get("jump"))
            return json_response({"walk": self.walking})
        if op == "fill":
            # Another client's order takes part of a resting one at its own price: the book stays.
            eng = self.engines[body.get("market", self.default_market())]
            order = eng.find(order_id=body.get("order_id"))
            if order is None or not order.open:
                return json_response({"error": "no such open order"}, 404)
            qty = min(Decimal(str(body["qty"])), order.remaining)
            eng.fill(order, qty, order.price, maker=True)
            return json_response({"filled": str(qty), "remaining": str(order.remaining)})
        if op == "account":
            out = self.account_switch(body)
            if "partial_fills" in body:
                for e in self.engines.values():
                    e.partial_fills = truthy(body["partial_fills"])
            if "taker_piece" in body:  # crossing orders fill in trades of this size; null: in one
                for e in self.engines.values():
                    e.taker_piece = Decimal(str(body["taker_piece"])) if body["taker_piece"] else None
            if "tie_trades" in body:  # trades share one venue millisecond until switched off
                for e in self.engines.values():
                    e.tie_trades, e.tie_ms = truthy(body["tie_trades"]), None
            if "fees" in body:  # {"market": M, "maker": rate, "taker": rate}; a negative rate is a rebate
                f = body["fees"]
                e = self.engines[f.get("market", self.default_market())]
                e.maker_fee = Decimal(str(f.get("maker", e.maker_fee)))
                e.taker_fee = Decimal(str(f.get("taker", e.taker_fee)))
                out = dict(out, fees={"maker": str(e.maker_fee), "taker": str(e.taker_fee)})
            return json_response(out)
        got = self.control_extra(op, body, request)
        if got is not None:
            return got
        if op == "position":
            eng = self.engines[body.get("market", self.default_market())]
            positions = eng.hold_position(body["symbol"], body["size"], body.get("price"))
            return json_response({"positions": {s: str(p[0]) for s, p in positions.items()}})
        if op == "balance":
            eng = self.engines[body.get("market", self.default_market())]
            balances = eng.hold_balance(body["asset"], body["amount"])
            return json_response({"balances": {a: str(b[0] + b[1]) for a, b in balances.items()}})
        return json_response({"error": f"unknown control {op}"}, 404)

    def default_market(self):
        return next(iter(self.engines))


# ---- when a client signed a request ------------------------------------------------------------

# Where the venues carry the time a request was signed: a header of its own (Bitget, Bybit, KuCoin,
# Orderly, OKX in ISO form, Gate.io in seconds, Kraken Futures' nonce), the "ts" of Deribit's
# Authorization, or a "timestamp" or "nonce" parameter in the query or the body (Binance, Aster,
# Kraken spot, Hyperliquid).
SIGNED_TIME_HEADERS = ("ACCESS-TIMESTAMP", "X-BAPI-TIMESTAMP", "KC-API-TIMESTAMP", "orderly-timestamp",
                       "OK-ACCESS-TIMESTAMP", "Timestamp", "Nonce")
SIGNED_TIME_PARAMS = ("timestamp", "nonce")
DAY_MS = 86400000


def time_ms_of(text, now):
    """Milliseconds of a signed time: ISO 8601, or a number of seconds, milliseconds, microseconds or
    nanoseconds, whichever lies within a day of `now`; None when it is no time."""
    text = str(text).strip()
    if "T" in text and text[:4].isdigit():
        try:
            return int(datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp() * 1000)
        except ValueError:
            return None
    try:
        value = float(text)
    except ValueError:
        return None
    for scale in (1000, 1, 1e-3, 1e-6):
        ms = value * scale
        if abs(ms - now) < DAY_MS:
            return int(ms)
    return None


def signed_time_ms(headers, query, body, now):
    """The time the client put in a request it signed (see SIGNED_TIME_HEADERS); None when the
    request carries none (an unsigned read)."""
    for name in SIGNED_TIME_HEADERS:
        if headers.get(name):
            return time_ms_of(headers[name], now)
    auth = headers.get("Authorization", "")
    for part in auth.replace(" ", ",").split(","):
        if part.startswith("ts="):
            return time_ms_of(part[3:], now)
    params = dict(query)
    text = body.strip() if body else ""
    if text.startswith("{"):
        try:
            obj = json.loads(text)
            if isinstance(obj, dict):
                params.update({k: v for k, v in obj.items() if k in SIGNED_TIME_PARAMS})
        except ValueError:
            pass
    elif text:
        params.update({k: v for k, v in parse_qsl(text) if k in SIGNED_TIME_PARAMS})
    for name in SIGNED_TIME_PARAMS:
        if name in params:
            return time_ms_of(params[name], now)
    return None


# ---- the command line shared by every front-end ----------------------------------------------

def common_args(description):
    ap = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--endpoints-out", help="file to write the endpoint overrides to")
    ap.add_argument("--tick-ms", type=int, default=200, help="market step and push period")
    ap.add_argument("--vol", type=float, default=0.0004, help="log-volatility per step")
    ap.add_argument("--minute-ms", type=int, default=0,
                    help="close a candle every N real milliseconds (a short minute); 0 closes on real minutes")
    ap.add_argument("--clock-offset-ms", type=int, default=None,
                    help="the venue's clock runs this far ahead of the real one (default SIM_CLOCK_OFFSET_MS)")
    ap.add_argument("--tls-cert", help="PEM certificate (with --tls-key): WebSocket endpoints on a TLS port")
    ap.add_argument("--tls-key", help="PEM private key of --tls-cert")
    ap.add_argument("--balance", action="append", default=[], metavar="ASSET=AMOUNT",
                    help="the spot account starts with AMOUNT of ASSET instead of the front-end's funding "
                         "(0: the account holds none of it); repeatable")
    return ap


def start_balances(venue, specs):
    """Sets the spot accounts' opening balances from ASSET=AMOUNT texts; an asset at 0 is not held."""
    for spec in specs:
        asset, _, amount = spec.partition("=")
        amount = Decimal(amount)
        for eng in venue.engines.values():
            if eng.derivative:
                continue
            if amount:
                eng.balances[asset] = [amount, Decimal(0)]
            else:
                eng.balances.pop(asset, None)


def serve_main(venue_factory, args):
    """Starts a venue built by `venue_factory(args)`, writes its endpoint block, prints
    "READY <port>" and runs until SIGTERM or SIGINT."""
    if args.clock_offset_ms is not None:
        clock.set_offset_ms(args.clock_offset_ms)

    async def main():
        venue = venue_factory(args)
        start_balances(venue, getattr(args, "balance", []))
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for s in (signal.SIGTERM, signal.SIGINT):
            loop.add_signal_handler(s, stop.set)
        tls = None
        if args.tls_cert:
            tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            tls.load_cert_chain(args.tls_cert, args.tls_key)
        port = await venue.start(args.host, args.port, tls)
        if args.endpoints_out:
            tmp = args.endpoints_out + ".tmp"
            with open(tmp, "w") as f:
                f.write(venue.endpoints_toml(args.host))
            os.replace(tmp, args.endpoints_out)
        print(f"READY {port}", flush=True)
        await stop.wait()
        await venue.stop()

    asyncio.run(main())
    sys.stdout.flush()
